#pragma once

#include <chrono>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/events/ui_events.hpp"

namespace korva::desktop {

struct AppState;

// The one place where other threads' results enter the state: takes every
// queued event, handles them in order, then winds down ended jobs. The poll
// tick calls it; the refresh follows.
void dispatch_ui_events(AppState& state, DesktopShell& shell);

// The same within a time budget, so the windows keep drawing however much
// came in: events are handled in order until the queue is empty or `budget`
// has passed (at least one is handled), the rest stay queued in front; then
// ended jobs wind down. True when events were left for the next call.
bool dispatch_ui_events_for(AppState& state, DesktopShell& shell,
                            std::chrono::steady_clock::duration budget);

// One event's handler (the loop above calls it for each).
void handle_ui_event(AppState& state, DesktopShell& shell, UiEvent event);

// Running and waiting transfer work: unfinished task rows and pending requests.
size_t count_transfer_tasks(const AppState& state);
// What of it the tasks window lists: the unfinished task rows (a request is
// answered in the main window).
size_t count_listed_tasks(const AppState& state);

}  // namespace korva::desktop
