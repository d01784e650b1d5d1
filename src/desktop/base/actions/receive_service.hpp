#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "desktop/base/jobs/service_restart.hpp"

namespace korva::desktop {

struct AppState;
class DesktopShell;

// The switch of the service: a running one is stopped, a stopped one started.
void toggle_lan_receive_service(AppState& state);

// Stores the receive folder the settings page shows; false, storing nothing,
// for a folder that cannot take files. The next receive goes to the new
// folder: a running service restarts with it once idle, keeping its ticket.
bool set_receive_folder(AppState& state, const std::string& folder);
// "Open" on the settings page: the receive folder it shows, found where the
// children find it, handed to `open`. Never creates it: a folder that is
// missing or no folder says so in the notice, and nothing opens.
void open_receive_folder(AppState& state, std::string_view shown,
                         const std::function<void(const std::string&)>& open);
// Poll tick: asks for the restart a new launch wants (the rule of
// follow_receive_service_launch), carries out a wanted restart once the
// service is idle (its child is stopped first), and starts the service once
// a child stopped to restart has ended.
void restart_receive_service_when_due(AppState& state, DesktopShell& shell);

}  // namespace korva::desktop
