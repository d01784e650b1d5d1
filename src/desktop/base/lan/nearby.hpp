#pragma once

#include <cstdint>

#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/jobs/job_records.hpp"
#include "desktop/base/lan/datagrams.hpp"

namespace korva::desktop {

// An announced device goes after this long without being heard.
inline constexpr uint64_t kNearbySilentMs = 35000;

// What the listener and a refresh post for a valid announcement.
LanDeviceSeen lan_device_seen(LanAnnouncement announcement, std::string source_address);

// Files the device under its id, replacing the earlier record completely.
// Anyone on the network can claim an id, so while a record is fresh only an
// announcement of the same endpoint replaces it. Whether it was stored.
bool record_lan_device_seen(SendTargetMap& targets, LanDeviceSeen seen, uint64_t now_ms);

// Removes the device when the goodbye came from the address (port aside) it
// was last seen at; whether it was removed.
bool record_lan_device_gone(SendTargetMap& targets, const LanDeviceGone& gone);

}  // namespace korva::desktop
