#pragma once

#include <memory>
#include <string>

#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/lan/datagrams.hpp"
#include "desktop/base/lan/lan_state.hpp"

namespace korva::desktop {

// Starts the listener and the announcer once (the running flag goes from
// false to true); a thread that cannot start is left out.
void start_lan_threads(const LanState& lan, const UiEventQueueHandle& queue,
                       std::shared_ptr<LanDropCounters> drops = nullptr);

// Clears the running flag and wakes the listener, which lets go of its port
// at once; the announcer ends after its current pause.
void stop_lan_threads(const LanState& lan);

// Stores this device's id and name for the threads.
void set_lan_identity(LanState& lan, std::string device_id, std::string device_name);

// Empties the ticket and, when there was one, says goodbye once.
void stop_lan_announcer(LanState& lan);

// "KORVALINE_BYE2" TAB id to all destinations, once each; nothing without an id.
void send_lan_bye(const LanState& lan);

// One nearby-device search on its own thread; whether the thread started.
bool spawn_lan_refresh_thread(const LanState& lan, const UiEventQueueHandle& queue,
                              std::shared_ptr<LanDropCounters> drops = nullptr);

}  // namespace korva::desktop
