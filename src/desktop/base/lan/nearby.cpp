#include "desktop/base/lan/nearby.hpp"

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

bool is_silent(const NearbyTarget& target, uint64_t now_ms) {
  return target.ticket && now_ms > target.last_seen_ms &&
         now_ms - target.last_seen_ms > kNearbySilentMs;
}

}  // namespace

bool record_lan_device_seen(NearbyTargetMap& targets, const LanDeviceSeen& seen,
                            uint64_t now_ms) {
  const LanAnnouncement& a = seen.announcement;
  if (const auto it = targets.find(a.id); it != targets.end()) {
    const NearbyTarget& known = it->second;
    if (!known.endpoint_id.empty() && known.endpoint_id != a.endpoint_id &&
        !is_silent(known, now_ms)) {
      return false;
    }
  }
  NearbyTarget target;
  target.id = a.id;
  target.name = display_device_name(a.name, a.id);
  target.platform = a.platform;
  target.model = a.model;
  target.source_address = seen.source_address;
  target.ticket = a.ticket;
  target.endpoint_id = a.endpoint_id;
  target.last_seen_ms = now_ms;
  targets.insert_or_assign(a.id, std::move(target));
  return true;
}

bool record_lan_device_gone(NearbyTargetMap& targets, const LanDeviceGone& gone) {
  const auto it = targets.find(gone.device_id);
  if (it == targets.end() || host_of(it->second.source_address) != host_of(gone.source_address)) {
    return false;
  }
  targets.erase(it);
  return true;
}

std::vector<std::string> forget_silent_lan_devices(NearbyTargetMap& targets, uint64_t now_ms) {
  std::vector<std::string> removed;
  for (auto it = targets.begin(); it != targets.end();) {
    if (is_silent(it->second, now_ms)) {
      removed.push_back(it->first);
      it = targets.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace korva::desktop
