#pragma once

#include <functional>

#include "desktop/base/events/ui_events.hpp"

namespace korva::desktop {

// The desktop: runs the Qt application on the calling thread, which must be
// the process's main thread, until the application quits. Throws
// korva::Error when start-up fails.
void run_ui();

// For tests: called with the event queue once start-up has handed the queue
// its waker, before the tray icon and the first refresh; what it throws ends
// the start there, as a failure of those would.
void set_startup_probe_for_tests(std::function<void(const UiEventQueueHandle&)> probe);

}  // namespace korva::desktop
