// The notification server of a desktop session, for journeys: it owns
// org.freedesktop.Notifications on the session bus that
// DBUS_SESSION_BUS_ADDRESS names and prints each notification it is asked
// to show as one line, "<summary>\t<body>". "ready" comes first, once the
// name is owned.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

class Notifications final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QStringLiteral("Notify") || message.arguments().size() < 5) {
      return false;
    }
    const QList<QVariant> args = message.arguments();
    const QByteArray line =
        args[3].toString().toUtf8() + '\t' + args[4].toString().toUtf8() + '\n';
    std::fwrite(line.data(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
    connection.send(message.createReply(QVariant::fromValue(++shown_)));
    return true;
  }

 private:
  uint shown_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Notifications server;
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "cannot serve notifications: %s\n",
                 bus.lastError().message().toUtf8().constData());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  return QCoreApplication::exec();
}
