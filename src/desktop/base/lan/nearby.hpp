#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/lan/datagrams.hpp"
#include "desktop/base/lan/nearby_recall.hpp"
#include "desktop/base/records/send_list.hpp"

namespace korva::desktop {

// An announced device goes after this long without being heard.
inline constexpr uint64_t kNearbySilentMs = 35000;
// At most this many announced devices are listed. A network rarely holds
// more than a few dozen; the bound keeps a flood of made-up devices from
// filling memory. Beyond it, a device heard only once gives way first (the
// one heard longest ago), and a device with standing (a favourite, or one
// heard again from the address it announced from before) only to another
// with standing: a flood of ids that each announce once cannot push out a
// neighbour that keeps announcing.
inline constexpr size_t kNearbyLimit = 256;
// What the listener and a refresh post for a valid announcement.
LanDeviceSeen lan_device_seen(LanAnnouncement announcement, std::string source_address);

// Files the device under its id, replacing the earlier record completely.
// Anyone on the network can claim an id, so while a record is fresh only an
// announcement of the same endpoint replaces it. Whether it was stored; the
// key of a device it pushed out of a full list goes to `evicted`.
// With `recall`, a full list keeps the devices with standing (see
// kNearbyLimit; `favorite` tells favourites by endpoint id) and counts what
// it drops there.
bool record_lan_device_seen(SendTargetMap& targets, LanDeviceSeen seen, uint64_t now_ms,
                            std::string* evicted = nullptr, NearbyRecall* recall = nullptr,
                            const std::function<bool(std::string_view)>& favorite = {});

// Removes the device when the goodbye came from the address (port aside) it
// was last seen at; whether it was removed.
bool record_lan_device_gone(SendTargetMap& targets, const LanDeviceGone& gone);

}  // namespace korva::desktop
