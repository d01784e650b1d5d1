// Taskbar progress through the launcher-entry signal, heard on a private
// session bus as a dock would hear it.

#include "desktop/gui/app/launcher_entry.hpp"
#include "desktop/gui/app/ui_setup.hpp"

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

#include "private_bus.hpp"

using namespace korva::desktop;
using State = refresh::TaskbarProgress::State;

namespace {

class Dock : public QObject {
  Q_OBJECT
 public:
  std::vector<QDBusMessage> heard;
 public Q_SLOTS:
  void update(const QDBusMessage& message) { heard.push_back(message); }
};

class LauncherEntryTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = bus.start("sender", "listener"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(bus.first->isConnected());
    ASSERT_TRUE(bus.second->isConnected());
    ASSERT_TRUE(bus.second->connect(QString(), QString(), QLatin1String(kLauncherEntryInterface),
                                    QStringLiteral("Update"), &dock,
                                    SLOT(update(QDBusMessage))));
  }
  // Lets the bus deliver for a while; true once `n` signals were heard.
  bool hear(size_t n) {
    test::PrivateBus::deliver_until([&] { return dock.heard.size() >= n; });
    // Anything more would arrive by now.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return dock.heard.size() >= n;
  }

  test::PrivateBus bus;
  Dock dock;
};

TEST_F(LauncherEntryTest, ProgressReachesTheDockOncePerChange) {
  LauncherEntry entry(*bus.first, QStringLiteral("application://korva-line.desktop"));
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
    const QVariantMap properties = qdbus_cast<QVariantMap>(m.arguments()[1]);
    EXPECT_EQ(properties.value(QStringLiteral("progress-visible")).toBool(), want[i].visible);
    EXPECT_DOUBLE_EQ(properties.value(QStringLiteral("progress")).toDouble(), want[i].progress);
  }
}

// A dock finds the program's button by the desktop entry the signal names:
// it must be the entry the install puts into the applications folder.
TEST_F(LauncherEntryTest, NamesTheInstalledDesktopEntry) {
  const std::filesystem::path installed = KORVA_DESKTOP_ENTRY;
  ASSERT_TRUE(std::filesystem::exists(installed));
  set_application_identity();
  LauncherEntry entry = LauncherEntry::for_application(*bus.first);
  entry.update({State::normal, 500});
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(dock.heard[0].arguments()[0].toString(),
            QStringLiteral("application://") + QString::fromStdString(installed.filename().string()));
}

}  // namespace

#include "launcher_entry_test.moc"
