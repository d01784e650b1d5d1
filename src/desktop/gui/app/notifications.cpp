#include "desktop/gui/app/notifications.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace korva::desktop {

bool show_desktop_notification(std::string_view title, std::string_view body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // Plain text: the body carries peer and file names.
  const QString summary = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  const QString text =
      QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())).toHtmlEscaped();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QStringLiteral("KorvaLine") << 0U << QString() << summary << text << QStringList()
       << QVariantMap() << 7000;
  // Sent without waiting for the answer: the UI thread never blocks on the bus.
  return bus.send(call);
}

}  // namespace korva::desktop
