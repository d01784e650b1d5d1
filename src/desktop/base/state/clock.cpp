/*
 * Supplies wall-clock milliseconds and one shared system clock, created on the first call and
 * returned by every later one.
 */
#include "desktop/base/state/clock.hpp"

#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/util/unique_id.hpp"

namespace korva::desktop {

uint64_t SystemClock::unix_millis() const { return desktop::unix_time_millis(); }

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace korva::desktop
