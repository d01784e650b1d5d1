/*
 * Trims what the state has piled up, in one pass over task rows, nearby devices and the status
 * message. Device age is measured in Unix milliseconds, while row deadlines and the status message
 * use the clock's now(). Both come from state.clock.
 */
#include "desktop/base/jobs/wind_down.hpp"

#include <algorithm>

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

namespace {

void cap_rows(std::vector<TaskRow>& rows) {
  if (rows.size() > kTaskRowCap) {
    // Rows go from the front: with three more than the cap, the first three are erased.
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - kTaskRowCap));
  }
}

void drop_silent_devices(AppState& state) {
  const uint64_t now = state.clock->unix_millis();
  for (auto it = state.nearby_targets.begin(); it != state.nearby_targets.end();) {
    const auto& target = it->second;
    // A timestamp ahead of the clock counts as age 0; the unsigned subtraction would otherwise
    // wrap to a huge age and drop the device.
    const uint64_t age = now > target.updated_at_ms ? now - target.updated_at_ms : 0;
    if (target.ticket && age > static_cast<uint64_t>(kSilentDeviceExpiry.count())) {
      // The selection is compared before the erase, which destroys the key.
      if (state.selected_target_key == it->first) state.selected_target_key.clear();
      it = state.nearby_targets.erase(it);
    } else {
      ++it;
    }
  }
}

void remove_due_rows(AppState& state) {
  const auto now = state.clock->now();
  for (auto it = state.row_removal_deadlines.begin(); it != state.row_removal_deadlines.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    // The key is looked for in both lists, and the deadline entry goes last because it->first is
    // still read until then.
    remove_matching_keys(state.outgoing_tasks, it->first);
    remove_matching_keys(state.incoming_tasks, it->first);
    state.expanded_outgoing_jobs.erase(it->first);
    state.expanded_incoming_jobs.erase(it->first);
    it = state.row_removal_deadlines.erase(it);
  }
}

}  // namespace

void remove_matching_keys(std::vector<TaskRow>& rows, std::string_view key) {
  std::erase_if(rows, [&](const TaskRow& row) { return row.row_key == key; });
}

void wind_down_jobs(AppState& state, DesktopShell&) {
  cap_rows(state.outgoing_tasks);
  cap_rows(state.incoming_tasks);
  drop_silent_devices(state);
  clear_expired_status_message(state.status_message, state.clock->now());
  remove_due_rows(state);
}

}  // namespace korva::desktop
