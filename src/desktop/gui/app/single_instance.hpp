#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <memory>
#include <variant>

#include "desktop/base/events/ui_events.hpp"

namespace korva::desktop {

inline constexpr const char* kInstanceLockName = "korva-line-desktop.lock";
inline constexpr const char* kActivationSocketName = "korva-line-desktop-activate";

// Held by the first desktop for as long as it runs: the lock file keeps other
// starts out, the local server turns their knock into an Activate event.
class SingleInstanceGuard {
 public:
  SingleInstanceGuard(std::unique_ptr<QLockFile> lock, std::unique_ptr<QLocalServer> server);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

 private:
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

// Another desktop holds the lock. `answered`: it took the knock and shows
// itself; otherwise it did not answer in time (it is ending, or hangs).
struct ActivationForwarded {
  bool answered = true;
};

using SingleInstanceResult = std::variant<std::unique_ptr<SingleInstanceGuard>, ActivationForwarded>;

// Where the lock and the socket live: the user's runtime folder, or without
// XDG_RUNTIME_DIR a folder of this user's own (0700) in the application data
// folder; never a folder other users can write to. Throws korva::Error when
// that folder belongs to someone else or cannot be made.
QString instance_dir();

// Takes the single-instance lock in `dir`, or knocks on the running desktop's
// socket. A lock left by a desktop that died is taken over. While the running
// desktop is ending (lock held, socket gone) this waits up to about a second
// for the lock and starts cleanly when it comes free. Throws korva::Error when
// the lock or the socket cannot be made. Activations arrive on `queue` through
// the Qt event loop of the calling thread. Once that loop runs, a desktop
// started by the update installer tells it that it has started.
SingleInstanceResult ensure_single_instance(const QString& dir, UiEventQueueHandle queue);

}  // namespace korva::desktop
