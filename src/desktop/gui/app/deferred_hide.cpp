/*
 * Puts off hiding a window to a later turn of the event loop: a zero timer carries a guarded
 * window pointer and the caller's thread, and the job checks both before it touches the window.
 */
#include "desktop/gui/app/deferred_hide.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <string>

#include "desktop/base/files/logs.hpp"

namespace korva::desktop {

void queue_deferred_window_action(QWindow& main) {
  write_lifecycle_log("deferred window action queued: Hide");
  QPointer<QWindow> window(&main);
  const QThread* thread = QThread::currentThread();
  // Queued on the application object: the job still runs (and says it was
  // dropped) when the window goes first.
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [thread, window] { run_deferred_hide(thread, window); });
}

void run_deferred_hide(const QThread* thread, const QPointer<QWindow>& main) {
  // QPointer turns null when its window is destroyed, so this test has to come before the
  // dereference below. A job on another thread ends here too, with the same log text.
  if (QThread::currentThread() != thread || main.isNull()) {
    write_lifecycle_log("deferred window action dropped: Hide; window handle expired");
    return;
  }
  QWindow& window = *main;
  write_lifecycle_log(
      std::string("deferred window action executing: Hide; framework_visible_before=") +
      log_flag(window.isVisible()));
  window.hide();
  write_lifecycle_log(std::string("deferred hide completed; hide_result=ok; visible_after=") +
                      log_flag(window.isVisible()));
}

}  // namespace korva::desktop
