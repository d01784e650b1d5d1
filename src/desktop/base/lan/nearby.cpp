#include "desktop/base/lan/nearby.hpp"

#include <algorithm>

#include "desktop/base/devices/device_text.hpp"

namespace korva::desktop {

namespace {

// The address without a port ("1.2.3.4:5" and "[::1]:5" forms), so a goodbye
// sent from another socket of the same device still matches.
std::string_view host_of(std::string_view address) {
  if (address.starts_with('[')) return address.substr(1, address.find(']') - 1);
  const size_t colon = address.find(':');
  if (colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos) {
    return address.substr(0, colon);
  }
  return address;
}

Platform platform_of_key(std::string_view key) {
  if (key == "windows_pc") return Platform::Windows;
  if (key == "macos") return Platform::MacOs;
  if (key == "linux") return Platform::Linux;
  if (key == "iphone" || key == "ipad") return Platform::Ios;
  if (key == "android") return Platform::Android;
  return Platform::Other;
}

}  // namespace

LanDeviceSeen lan_device_seen(LanAnnouncement a, std::string source_address) {
  LanDeviceSeen seen;
  seen.device_id = std::move(a.id);
  seen.device_name = std::move(a.name);
  seen.ticket = std::move(a.ticket);
  seen.platform = platform_of_key(a.platform);
  seen.extra = std::move(a.model);
  seen.source_address = std::move(source_address);
  seen.endpoint_id = std::move(a.endpoint_id);
  return seen;
}

namespace {

bool heard_within(uint64_t then_ms, uint64_t now_ms, uint64_t window_ms) {
  return now_ms <= then_ms || now_ms - then_ms <= window_ms;
}

// Counts one more announcement of `id` from `host`; a change of address
// starts the count again. Ids not heard for a while go first when the
// memory is full, then those heard only once; a listed device's id stays.
const NearbyRecall::Heard& remember_heard(NearbyRecall& recall, const SendTargetMap& listed,
                                          const std::string& id, std::string_view host,
                                          uint64_t now_ms) {
  if (recall.heard.size() >= kNearbyRecallLimit && !recall.heard.contains(id)) {
    std::erase_if(recall.heard, [now_ms](const auto& entry) {
      return !heard_within(entry.second.last_ms, now_ms, kNearbySilentMs);
    });
    if (recall.heard.size() >= kNearbyRecallLimit) {
      std::erase_if(recall.heard, [&](const auto& entry) {
        return entry.second.times < 2 && !listed.contains(entry.first);
      });
    }
    // Every id repeats and was heard lately (a flood that repeats its ids):
    // the one heard longest ago makes room, so the memory stays bounded.
    // The list is far smaller than the memory, so one always can.
    if (recall.heard.size() >= kNearbyRecallLimit) {
      auto oldest = recall.heard.end();
      for (auto it = recall.heard.begin(); it != recall.heard.end(); ++it) {
        if (listed.contains(it->first)) continue;
        if (oldest == recall.heard.end() || it->second.last_ms < oldest->second.last_ms) oldest = it;
      }
      if (oldest != recall.heard.end()) recall.heard.erase(oldest);
    }
  }
  const auto [entry, added] = recall.heard.try_emplace(id);
  NearbyRecall::Heard& heard = entry->second;
  if (added || !heard_within(heard.last_ms, now_ms, kNearbyRhythmMs)) heard.since_ms = now_ms;
  if (heard.host != host) {
    heard.host = std::string(host);
    heard.times = 0;
  }
  if (heard.times == 0 || now_ms < heard.counted_ms || now_ms - heard.counted_ms >= kNearbyRepeatMs) {
    ++heard.times;
    heard.counted_ms = now_ms;
  }
  heard.last_ms = now_ms;
  return heard;
}

// How readily a listed device gives way when the list is full.
struct NearbyPlace {
  // 0: no standing; 1: standing, but out of its rhythm; 2: standing, in rhythm.
  int rank = 0;
  bool newcomer = false;
  uint64_t heard_ms = 0;
  uint64_t since_ms = 0;
};

// Whether `a` goes before `b`. Without standing or out of rhythm, the one
// heard longest ago goes first and the newcomer last; in rhythm, the one
// that joined last goes first, the newcomer before any other, so a device
// that keeps its rhythm keeps its place against any number of newcomers.
bool goes_before(const NearbyPlace& a, const NearbyPlace& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.newcomer != b.newcomer) return a.rank == 2 ? a.newcomer : b.newcomer;
  if (a.rank == 2) return a.since_ms > b.since_ms;
  return a.heard_ms < b.heard_ms;
}

}  // namespace

bool record_lan_device_seen(SendTargetMap& targets, LanDeviceSeen seen, uint64_t now_ms,
                            std::string* evicted, NearbyRecall* recall,
                            const std::function<bool(std::string_view)>& favorite) {
  if (const auto it = targets.find(seen.device_id); it != targets.end()) {
    const SendTarget& known = it->second;
    if (heard_within(known.updated_at_ms, now_ms, kNearbySilentMs)) {
      if (!known.endpoint_id.empty() && known.endpoint_id != seen.endpoint_id) return false;
      // Anyone can repeat a device's announcement from elsewhere: the device
      // counts as moved only once its address has fallen silent.
      if (host_of(known.source_address) != host_of(seen.source_address) &&
          heard_within(known.updated_at_ms, now_ms, kNearbyRhythmMs)) {
        return false;
      }
    }
  }
  if (recall != nullptr) {
    remember_heard(*recall, targets, seen.device_id, host_of(seen.source_address), now_ms);
  }
  SendTarget target;
  target.key = seen.device_id;
  target.name = display_device_name(seen.device_name, seen.device_id);
  target.platform = seen.platform;
  target.detail = std::move(seen.extra);
  target.source_address = std::move(seen.source_address);
  target.endpoint_id = std::move(seen.endpoint_id);
  target.ticket = std::move(seen.ticket);
  target.updated_at_ms = now_ms;
  const std::string key = seen.device_id;
  targets.insert_or_assign(std::move(seen.device_id), std::move(target));

  const auto place_of = [&](const SendTarget& t) {
    NearbyPlace place;
    place.newcomer = t.key == key;
    place.heard_ms = t.updated_at_ms;
    place.since_ms = t.updated_at_ms;
    if (recall == nullptr) return place;
    const auto heard = recall->heard.find(t.key);
    const bool repeated = heard != recall->heard.end() && heard->second.times >= 2 &&
                          heard->second.host == host_of(t.source_address);
    if (heard != recall->heard.end()) place.since_ms = heard->second.since_ms;
    if (repeated || (favorite && !t.endpoint_id.empty() && favorite(t.endpoint_id))) {
      place.rank = heard_within(t.updated_at_ms, now_ms, kNearbyRhythmMs) ? 2 : 1;
    }
    return place;
  };
  // Only announced devices count and go; pairing targets stay.
  size_t announced = 0;
  auto victim = targets.end();
  NearbyPlace victim_place;
  for (auto it = targets.begin(); it != targets.end(); ++it) {
    if (!it->second.ticket) continue;
    ++announced;
    const NearbyPlace place = place_of(it->second);
    if (victim == targets.end() || goes_before(place, victim_place)) {
      victim = it;
      victim_place = place;
    }
  }
  if (announced <= kNearbyLimit || victim == targets.end()) return true;
  if (recall != nullptr) {
    ++recall->dropped;
    recall->dropped_at_ms = now_ms;
  }
  const bool stored = victim->first != key;
  if (stored && evicted != nullptr) *evicted = victim->first;
  targets.erase(victim);
  return stored;
}

bool record_lan_device_gone(SendTargetMap& targets, const LanDeviceGone& gone) {
  const auto it = targets.find(gone.device_id);
  if (it == targets.end() || host_of(it->second.source_address) != host_of(gone.source_address)) {
    return false;
  }
  targets.erase(it);
  return true;
}

}  // namespace korva::desktop
