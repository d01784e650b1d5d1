/*
 * Runs the favourites check, if one was given, before the receive service restart, and skips both
 * once shutdown is requested.
 */
#include "desktop/base/lifecycle/background_upkeep.hpp"

#include "desktop/base/actions/receive_service.hpp"

namespace korva::desktop {

void background_upkeep(AppState& state, DesktopShell& shell,
                       const std::function<void(AppState&)>& check_favorites) {
  if (state.shutdown_requested) return;
  if (check_favorites) check_favorites(state);
  restart_receive_service_when_due(state, shell);
}

}  // namespace korva::desktop
