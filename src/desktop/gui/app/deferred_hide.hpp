#pragma once

#include <QPointer>
#include <QThread>
#include <QWindow>

namespace korva::desktop {

// Hides the main window from the event loop once the current handler has
// returned, so a handler that ends the desktop never hides the window it is
// running in. Logged as "deferred window action queued: Hide".
void queue_deferred_window_action(QWindow& main);

// The queued job's body: on `thread` with the window still there, hides it
// and logs its visibility before and after; otherwise logs that it was
// dropped.
void run_deferred_hide(const QThread* thread, const QPointer<QWindow>& main);

}  // namespace korva::desktop
