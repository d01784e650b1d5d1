#pragma once

#include <functional>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {


// The poll tick's background work, none of it once a shutdown runs: a due
// favourite-status check, then a pending restart of the receive service,
// which waits while the service is busy (a running service is stopped first
// and started again once it has ended).
void background_upkeep(AppState& state, DesktopShell& shell,
                       const std::function<void(AppState&)>& check_favorites);

}  // namespace korva::desktop
