#pragma once

#include "desktop/base/state/receive_service_life.hpp"

namespace korva::desktop {

struct AppState;

// Starts the always-on receive child ("lan-recv"): nothing when it runs
// already; a notice and no child when the receive folder is blank.
void start_receive_service(AppState& state);

// A request of the service waits for its answer, or a receive it accepted
// is under way. Restarts for a changed setting wait while it is busy.
bool lan_receive_service_busy(const AppState& state);

// The one way to ask the service to start again: at once or once idle, on
// its ticket or not, as the reason says (ServiceRestartReason).
void restart_receive_service(AppState& state, ServiceRestartReason reason);

// Stops the service's child for the restart its life asked for, noting the
// ticket's ports first when that restart keeps them.
void stop_receive_service_to_restart(AppState& state);

// The one rule for a running service: once it is idle, it restarts when
// what it would be started with now (receive_service_launch) differs from
// what its child was started with; on its ticket, unless the port it asks
// for changed. Nothing runs while it is busy.
void follow_receive_service_launch(AppState& state);

}  // namespace korva::desktop
