#pragma once

#include <optional>

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

// When the poll tick has to run again if nothing arrives before: an idle
// desktop sleeps until an event, an input or its next deadline.
struct TickPlan {
  // Something moves (a transfer, a shutdown, a child being reaped, a restart
  // waiting for its moment): every tick.
  bool every_tick = false;
  // The earliest moment a timed rule acts; none: only an arrival wakes it.
  std::optional<Clock::TimePoint> at;

  void meet(Clock::TimePoint when) {
    if (!at || when < *at) at = when;
  }
};

// What the state itself asks of the tick: the work of dispatch_ui_events'
// wind-down and of the background upkeep.
TickPlan plan_next_tick(const AppState& state);

}  // namespace korva::desktop
