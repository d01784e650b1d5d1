#pragma once

#include <chrono>
#include <memory>

#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/lan/datagrams.hpp"
#include "desktop/base/lan/lan_state.hpp"

namespace korva::desktop {

inline constexpr auto kLanAnnounceEvery = std::chrono::seconds(2);
inline constexpr auto kLanTargetRefreshEvery = std::chrono::seconds(10);
inline constexpr auto kLanRefreshWindow = std::chrono::seconds(6);
inline constexpr auto kLanProbeEvery = std::chrono::milliseconds(600);

// Owns port 47777 while the running flag is set: answers probes of local
// senders with this device's announcements (while discovery is allowed and a
// ticket is set) and posts LanDeviceSeen / LanDeviceGone for other devices.
void lan_listener(LanState lan, UiEventQueueHandle queue,
                  std::shared_ptr<LanDropCounters> drops = nullptr);

// Sends this device's two announcements to all destinations every 2 s while
// the running flag is set, discovery is allowed and a ticket is set. Sees a
// cleared running flag within 2 s and sends nothing after it.
void lan_announcer(LanState lan);

// One 6-second search: probes every 600 ms, posts each valid answer as
// LanDeviceSeen, then LanRefreshFinished.
void lan_refresh(std::shared_ptr<LanSharedCell> identity, UiEventQueueHandle queue,
                 std::shared_ptr<LanDropCounters> drops = nullptr);

}  // namespace korva::desktop
