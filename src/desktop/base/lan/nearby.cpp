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

// Counts one more announcement of `id` from `host`; a change of address
// starts the count again. Ids not heard for a while go first when the
// memory is full, then those heard only once.
const NearbyRecall::Heard& remember_heard(NearbyRecall& recall, const std::string& id,
                                          std::string_view host, uint64_t now_ms) {
  if (recall.heard.size() >= kNearbyRecallLimit && !recall.heard.contains(id)) {
    std::erase_if(recall.heard, [now_ms](const auto& entry) {
      return now_ms > entry.second.last_ms && now_ms - entry.second.last_ms > kNearbySilentMs;
    });
    if (recall.heard.size() >= kNearbyRecallLimit) {
      std::erase_if(recall.heard, [](const auto& entry) { return entry.second.times < 2; });
    }
    // Every id repeats and was heard lately (a flood that repeats its ids):
    // the one heard longest ago makes room, so the memory stays bounded.
    if (recall.heard.size() >= kNearbyRecallLimit) {
      recall.heard.erase(std::min_element(
          recall.heard.begin(), recall.heard.end(),
          [](const auto& a, const auto& b) { return a.second.last_ms < b.second.last_ms; }));
    }
  }
  NearbyRecall::Heard& heard = recall.heard[id];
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

}  // namespace

bool record_lan_device_seen(SendTargetMap& targets, LanDeviceSeen seen, uint64_t now_ms,
                            std::string* evicted, NearbyRecall* recall,
                            const std::function<bool(std::string_view)>& favorite) {
  if (const auto it = targets.find(seen.device_id); it != targets.end()) {
    const SendTarget& known = it->second;
    const bool fresh = now_ms <= known.updated_at_ms || now_ms - known.updated_at_ms <= kNearbySilentMs;
    if (!known.endpoint_id.empty() && known.endpoint_id != seen.endpoint_id && fresh) return false;
  }
  if (recall != nullptr) {
    remember_heard(*recall, seen.device_id, host_of(seen.source_address), now_ms);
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

  const auto standing = [&](const SendTarget& t) {
    if (recall == nullptr) return false;
    if (favorite && !t.endpoint_id.empty() && favorite(t.endpoint_id)) return true;
    const auto heard = recall->heard.find(t.key);
    return heard != recall->heard.end() && heard->second.times >= 2 &&
           heard->second.host == host_of(t.source_address);
  };
  // Only announced devices count and go; pairing targets stay. The one to
  // go: without standing before with, then the one heard longest ago (the
  // newcomer, just heard, goes last among its kind).
  size_t announced = 0;
  auto victim = targets.end();
  bool victim_stands = true;
  for (auto it = targets.begin(); it != targets.end(); ++it) {
    if (!it->second.ticket) continue;
    ++announced;
    const bool stands = standing(it->second);
    const bool newcomer = it->first == key;
    if (victim == targets.end() || (!stands && victim_stands) ||
        (stands == victim_stands &&
         (victim->first == key ||
          (!newcomer && it->second.updated_at_ms < victim->second.updated_at_ms)))) {
      victim = it;
      victim_stands = stands;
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
