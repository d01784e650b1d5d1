#include "desktop/gui/app/notifications.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <string>

#include "desktop/base/devices/device_text.hpp"

namespace korva::desktop {

namespace {

QString plain(std::string_view text) {
  const std::string shown = shown_sentence(text);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace

bool show_desktop_notification(std::string_view title, std::string_view body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return show_desktop_notification(bus, title, body);
}

bool show_desktop_notification(QDBusConnection& bus, std::string_view title,
                               std::string_view body) {
  if (!bus.isConnected()) return false;
  // Servers may read the body as markup; it carries names.
  const QString summary = plain(title);
  const QString text = plain(body).toHtmlEscaped();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QStringLiteral("KorvaLine") << 0U << QString() << summary << text << QStringList()
       << QVariantMap() << 7000;
  // Sent without waiting for the answer: the UI thread never blocks on the bus.
  return bus.send(call);
}

}  // namespace korva::desktop
