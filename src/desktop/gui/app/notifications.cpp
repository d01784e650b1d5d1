#include "desktop/gui/app/notifications.hpp"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace korva::desktop {

bool show_desktop_notification(std::string_view title, std::string_view body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusInterface service(QStringLiteral("org.freedesktop.Notifications"),
                         QStringLiteral("/org/freedesktop/Notifications"),
                         QStringLiteral("org.freedesktop.Notifications"), bus);
  if (!service.isValid()) return false;
  // Plain text: the body carries peer and file names.
  const QString summary = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  QString text =
      QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())).toHtmlEscaped();
  const QDBusReply<uint> reply =
      service.call(QStringLiteral("Notify"), QStringLiteral("KorvaLine"), 0U, QString(), summary,
                   text, QStringList(), QVariantMap(), 7000);
  return reply.isValid();
}

}  // namespace korva::desktop
