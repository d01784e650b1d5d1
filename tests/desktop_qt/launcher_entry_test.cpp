// Taskbar progress through the launcher-entry signal, heard on a private
// session bus as a dock would hear it.

#include "desktop/gui/app/launcher_entry.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/process.hpp"

using namespace korva::desktop;
using State = refresh::TaskbarProgress::State;

namespace {

// Keeps whole messages so that the path and the arguments can be checked later. It is a QObject
// with a slot because the bus connection delivers signals to a slot given by name.
class Dock : public QObject {
  Q_OBJECT
 public:
  std::vector<QDBusMessage> heard;
 public Q_SLOTS:
  void update(const QDBusMessage& message) { heard.push_back(message); }
};

// Starts a bus daemon for each test and opens two connections to it, so signals really cross a bus
// without touching the user's session. Where no daemon can be started, the test is skipped.
class LauncherEntryTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* binary = "/usr/bin/dbus-daemon";
    if (!std::filesystem::exists(binary)) GTEST_SKIP() << "no dbus-daemon";
    daemon = std::make_unique<korva::test::ChildProcess>(
        binary, std::vector<std::string>{"--session", "--nofork", "--print-address"});
    // The daemon prints its address once it can be reached, so reading the line also serves as the
    // wait for its start.
    const auto address = daemon->read_stdout_line(std::chrono::seconds(10));
    if (!address) GTEST_SKIP() << "no dbus-daemon: " << daemon->stderr_text();
    const QString bus = QString::fromStdString(*address);
    sender = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus, "sender"));
    listener = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus, "listener"));
    ASSERT_TRUE(sender->isConnected());
    ASSERT_TRUE(listener->isConnected());
    // The empty service and path match any sender and any object. Only the interface and the
    // signal name filter, so the test has to check the path itself.
    ASSERT_TRUE(listener->connect(QString(), QString(), QLatin1String(kLauncherEntryInterface),
                                  QStringLiteral("Update"), &dock,
                                  SLOT(update(QDBusMessage))));
  }
  void TearDown() override {
    // The handles are released before the names are disconnected, because a connection stays open
    // as long as a copy refers to it.
    listener.reset();
    sender.reset();
    QDBusConnection::disconnectFromBus("sender");
    QDBusConnection::disconnectFromBus("listener");
  }
  // Lets the bus deliver for a while; true once `n` signals were heard.
  bool hear(size_t n) {
    QElapsedTimer t;
    t.start();
    while (dock.heard.size() < n && t.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Anything more would arrive by now.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return dock.heard.size() >= n;
  }

  std::unique_ptr<korva::test::ChildProcess> daemon;
  std::unique_ptr<QDBusConnection> sender;
  std::unique_ptr<QDBusConnection> listener;
  Dock dock;
};

TEST_F(LauncherEntryTest, ProgressReachesTheDockOncePerChange) {
  LauncherEntry entry(*sender, QStringLiteral("application://korva-line.desktop"));
  // Four updates make three signals, as the second equals the first. Progress is given in
  // thousandths, so 250 arrives as 0.25.
  entry.update({State::normal, 250});
  entry.update({State::normal, 250});
  entry.update({State::indeterminate, 0});
  entry.update({State::none, 0});
  ASSERT_TRUE(hear(3));
  ASSERT_EQ(dock.heard.size(), 3u) << "an unchanged progress is not sent again";

  struct Want {
    bool visible;
    double progress;
  };
  const Want want[] = {{true, 0.25}, {true, 0.0}, {false, 0.0}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QDBusMessage& m = dock.heard[i];
    EXPECT_EQ(m.path(), QStringLiteral("/com/korvaline/LauncherEntry"));
    ASSERT_EQ(m.arguments().size(), 2);
    EXPECT_EQ(m.arguments()[0].toString(), QStringLiteral("application://korva-line.desktop"));
    // The nested map arrives as a D-Bus argument still to be unpacked, so it needs qdbus_cast.
    const QVariantMap properties = qdbus_cast<QVariantMap>(m.arguments()[1]);
    EXPECT_EQ(properties.value(QStringLiteral("progress-visible")).toBool(), want[i].visible);
    EXPECT_DOUBLE_EQ(properties.value(QStringLiteral("progress")).toDouble(), want[i].progress);
  }
}

}  // namespace

#include "launcher_entry_test.moc"
