/*
 * Broadcasts taskbar progress over D-Bus as an Update signal carrying the application's URI and a
 * property map. The factories build the URI from the desktop file name, and update() drops repeats
 * by comparing with the last progress given.
 */
#include "desktop/gui/app/launcher_entry.hpp"

#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

namespace korva::desktop {

namespace {

constexpr char kObjectPath[] = "/com/korvaline/LauncherEntry";

}  // namespace

LauncherEntry::LauncherEntry(QDBusConnection bus, QString app_uri)
    : bus_(std::move(bus)), app_uri_(std::move(app_uri)) {}

LauncherEntry LauncherEntry::session() { return for_application(QDBusConnection::sessionBus()); }

LauncherEntry LauncherEntry::for_application(QDBusConnection bus) {
  QString id = QGuiApplication::desktopFileName();
  if (!id.endsWith(QLatin1String(".desktop"))) id += QLatin1String(".desktop");
  return LauncherEntry(std::move(bus), QStringLiteral("application://") + id);
}

void LauncherEntry::update(const refresh::TaskbarProgress& progress) {
  if (last_ == progress) return;
  last_ = progress;
  if (!bus_.isConnected()) return;
  using State = refresh::TaskbarProgress::State;
  QVariantMap properties;
  // The signal knows no "indeterminate": an empty bar stands for it.
  properties.insert(QStringLiteral("progress-visible"), progress.state != State::none);
  // The value counts thousandths, so 250 goes out as 0.25; any state but normal sends 0.
  properties.insert(QStringLiteral("progress"),
                    progress.state == State::normal ? progress.value / 1000.0 : 0.0);
  QDBusMessage signal = QDBusMessage::createSignal(
      QLatin1String(kObjectPath), QLatin1String(kLauncherEntryInterface), QStringLiteral("Update"));
  signal << app_uri_ << properties;
  (void)bus_.send(signal);
}

}  // namespace korva::desktop
