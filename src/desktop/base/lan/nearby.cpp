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

bool record_lan_device_seen(SendTargetMap& targets, LanDeviceSeen seen, uint64_t now_ms,
                            std::string* evicted) {
  if (const auto it = targets.find(seen.device_id); it != targets.end()) {
    const SendTarget& known = it->second;
    const bool fresh = now_ms <= known.updated_at_ms || now_ms - known.updated_at_ms <= kNearbySilentMs;
    if (!known.endpoint_id.empty() && known.endpoint_id != seen.endpoint_id && fresh) return false;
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

  // Only announced devices count and go; pairing targets stay.
  size_t announced = 0;
  auto stalest = targets.end();
  for (auto it = targets.begin(); it != targets.end(); ++it) {
    if (!it->second.ticket) continue;
    ++announced;
    if (it->first != key &&
        (stalest == targets.end() || it->second.updated_at_ms < stalest->second.updated_at_ms)) {
      stalest = it;
    }
  }
  if (announced > kNearbyLimit && stalest != targets.end()) {
    if (evicted != nullptr) *evicted = stalest->first;
    targets.erase(stalest);
  }
  return true;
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
