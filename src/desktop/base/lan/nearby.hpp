#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/base/lan/lan_events.hpp"

namespace korva::desktop {

// An announced device goes after this long without being heard.
inline constexpr uint64_t kNearbySilentMs = 35000;

// A device on the send page's nearby list.
struct NearbyTarget {
  std::string id;
  std::string name;
  std::string platform;
  std::string model;
  std::string source_address;
  // Absent for devices not found on the local network.
  std::optional<std::string> ticket;
  // The endpoint the ticket leads to; the device is this endpoint.
  std::string endpoint_id;
  std::optional<std::string> display_text;
  std::optional<std::string> job_key;
  uint64_t last_seen_ms = 0;
};
using NearbyTargetMap = std::map<std::string, NearbyTarget, std::less<>>;

// Files the announcement under its device id, replacing the earlier record
// completely. Anyone on the network can claim an id, so while a record is
// fresh only an announcement of the same endpoint replaces it. Returns
// whether the record was stored.
bool record_lan_device_seen(NearbyTargetMap& targets, const LanDeviceSeen& seen,
                            uint64_t now_ms);

// Removes the device when the goodbye came from the address it was last seen
// at; whether it was removed.
bool record_lan_device_gone(NearbyTargetMap& targets, const LanDeviceGone& gone);

// Removes announced devices not heard for more than 35 s (a last-seen time
// after now counts as just heard); the removed ids.
std::vector<std::string> forget_silent_lan_devices(NearbyTargetMap& targets, uint64_t now_ms);

}  // namespace korva::desktop
