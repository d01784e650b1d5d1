#pragma once

// Taskbar progress on Linux: the launcher-entry signal that docks and
// Plasma's task manager read to draw progress on the program's button. It is
// a broadcast: without a listener nothing happens and nothing is lost.

#include <QDBusConnection>
#include <QString>
#include <optional>

#include "desktop/base/refresh/taskbar_progress.hpp"

namespace korva::desktop {

inline constexpr char kLauncherEntryInterface[] = "com.canonical.Unity.LauncherEntry";
// The name of the desktop entry the program installs (without ".desktop"),
// which the application gives as its desktop file name.
inline constexpr char kDesktopEntryId[] = "korva-line";

class LauncherEntry {
 public:
  // `app_uri` names the program's desktop entry: "application://<id>.desktop".
  LauncherEntry(QDBusConnection bus, QString app_uri);
  // The session bus and the application's desktop entry.
  static LauncherEntry session();
  // That bus and the application's desktop entry.
  static LauncherEntry for_application(QDBusConnection bus);

  // Signals the progress when it differs from the last one given; a bus
  // that is not connected is skipped, the progress remembered all the same.
  void update(const refresh::TaskbarProgress& progress);

 private:
  QDBusConnection bus_;
  QString app_uri_;
  std::optional<refresh::TaskbarProgress> last_;
};

}  // namespace korva::desktop
