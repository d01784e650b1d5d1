#pragma once

#include <functional>

#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

// The update check of start-up: marks it running and starts it through
// `start`, which throws when its thread cannot start; then the update row
// says the check failed and start-up does not try again.
void start_startup_update_check(AppState& state,
                                const std::function<void(UiEventQueueHandle)>& start);

}  // namespace korva::desktop
