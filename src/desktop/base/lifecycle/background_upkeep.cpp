#include "desktop/base/lifecycle/background_upkeep.hpp"

#include <algorithm>

#include "desktop/base/jobs/child_process.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kServiceKey = "lan-recv";

}  // namespace

bool lan_receive_service_busy(const AppState& state) {
  const bool waiting = std::ranges::any_of(state.pending_requests, [](const IncomingRequest& r) {
    return r.job_key == kServiceKey;
  });
  const bool receiving = std::ranges::any_of(state.incoming_tasks, [](const TaskRow& row) {
    return row.row_key == kServiceKey && !is_final(row.status);
  });
  return waiting || receiving;
}

void background_upkeep(AppState& state, DesktopShell& shell,
                       const std::function<void(AppState&)>& check_favorites) {
  if (state.shutdown_requested) return;
  if (check_favorites) check_favorites(state);
  if (!state.lan_restart_pending || lan_receive_service_busy(state)) return;
  state.lan_restart_pending = false;
  if (state.children.contains(kServiceKey)) {
    state.lan_start_after_stop = true;
    stop_child_job(state, std::string(kServiceKey));
  } else {
    shell.start_receive_service(state);
  }
}

}  // namespace korva::desktop
