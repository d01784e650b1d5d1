#include "desktop/base/lifecycle/tick_plan.hpp"

#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/lifecycle/wind_down.hpp"
#include "desktop/base/records/job_state.hpp"

namespace korva::desktop {

namespace {

bool moving(const AppState& state) {
  if (state.shutdown_requested || state.receive_service.restarting()) {
    return true;
  }
  if (!state.pending_requests.empty() || !state.pairing_receives().empty()) return true;
  // A transfer child (the receive service idles between requests), and any
  // child whose output has ended until it is reaped.
  for (const auto& [key, child] : state.children) {
    if (child.output_closed || state.job_kind(key) != JobKind::ReceiveService) return true;
  }
  // A transfer under way, or a cancel.
  for (const auto& [key, job] : state.jobs) {
    if (under_way(job) || stopping(job)) return true;
  }
  return false;
}

}  // namespace

TickPlan plan_next_tick(const AppState& state) {
  TickPlan plan;
  if (moving(state)) {
    plan.every_tick = true;
    return plan;
  }
  const Clock::TimePoint now = state.clock->now();
  for (const auto& [key, when] : state.row_removal_deadlines) plan.meet(when);
  for (const auto& [key, when] : state.kill_deadlines()) plan.meet(when);
  if (state.status_message.expiry) plan.meet(*state.status_message.expiry);
  // Devices that stop announcing leave the list; the clock of the datagrams
  // is the wall clock.
  const uint64_t now_ms = state.clock->unix_millis();
  for (const auto& [key, target] : state.nearby_targets) {
    if (!target.ticket) continue;
    const uint64_t leaves = target.updated_at_ms + static_cast<uint64_t>(kSilentDeviceExpiry.count());
    // Removed once strictly older than the expiry.
    const uint64_t wait = leaves >= now_ms ? leaves - now_ms + 1 : 0;
    plan.meet(now + std::chrono::milliseconds(wait));
  }
  if (!state.favorites.empty() && !state.favorite_check.running) {
    plan.meet(state.favorite_check.next);
  }
  return plan;
}

}  // namespace korva::desktop
