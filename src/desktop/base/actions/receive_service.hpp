#pragma once

#include <string>
#include <string_view>

namespace korva::desktop {

struct AppState;
class DesktopShell;

// Starts the always-on receive child ("lan-recv"): nothing when it runs
// already; a notice and no child when the receive folder is blank.
void start_receive_service(AppState& state);

// A request of the service waits for its answer, or it moves a transfer.
bool lan_receive_service_busy(const AppState& state);

// The switch of the service: a running one is stopped, a stopped one started.
void toggle_lan_receive_service(AppState& state);

// Asks for a restart once the service is idle (a setting it reads changed).
void request_receive_service_restart(AppState& state);
// Stores the receive folder the settings page shows; false, storing nothing,
// for a folder that cannot take files. The next receive goes to the new
// folder: a running service restarts with it once idle, keeping its ticket.
bool set_receive_folder(AppState& state, const std::string& folder);
// Poll tick: carries out a requested restart once the service is idle. A
// running child is stopped first and started again after it has ended.
void restart_receive_service_on_request(AppState& state, DesktopShell& shell);

}  // namespace korva::desktop
