/*
 * Marks the update check as running, then hands the event queue to the supplied starter, and takes
 * both marks back if that throws.
 */
#include "desktop/base/lifecycle/startup_update_check.hpp"

#include "core/error.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/i18n/message.hpp"

namespace korva::desktop {

void start_startup_update_check(AppState& state,
                                const std::function<void(UiEventQueueHandle)>& start) {
  // Both flags go up before the call, so nothing inside start sees the check as idle.
  state.update_view.update_check_busy = true;
  state.update_check_running = true;
  try {
    // An empty function takes the same failure path as a start that throws.
    if (!start) throw Error("no update check");
    start(state.ui_event_queue);
  } catch (const std::exception& e) {
    state.update_check_running = false;
    append_transfer_log_line(state.transfer_log, "could not start startup update check: " +
                                                     Error::from(e).full_text());
    state.update_view.update_check_busy = false;
    state.update_view.update_status = ui_message("检查更新失败，请稍后重试。");
  }
}

}  // namespace korva::desktop
