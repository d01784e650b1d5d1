// Desktop notifications as a notification server on a private session bus
// receives them: the texts are plain, a name's direction controls are shown,
// and a transfer's notification names neither the peer nor its files.

#include "desktop/gui/app/notifications.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <vector>

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/state/app_state.hpp"
#include "private_bus.hpp"

using namespace korva::desktop;

namespace {

class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Shown {
    QString summary;
    QString body;
  };
  std::vector<Shown> shown;
 public Q_SLOTS:
  // QtDBus picks the slot by its name and argument types, so the unused parameters must stay, with
  // their types and order, for the calls to arrive.
  uint Notify(const QString& /*app*/, uint /*replaces*/, const QString& /*icon*/,
              const QString& summary, const QString& body, const QStringList& /*actions*/,
              const QVariantMap& /*hints*/, int /*timeout*/) {
    shown.push_back({summary, body});
    // Counted after the push, so the first id is 1; the notification protocol does not allow 0 as
    // an id.
    return static_cast<uint>(shown.size());
  }
};

class DesktopNotifications : public testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and keeps the test body from running on a machine without a bus.
    if (const std::string why = bus.start("desktop", "service"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(bus.first->isConnected());
    // Name and object must both be in place before the first notification, or the call finds
    // nobody to answer it.
    ASSERT_TRUE(bus.second->registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(bus.second->registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                           &server, QDBusConnection::ExportAllSlots));
  }
  bool hear(size_t n) {
    return test::PrivateBus::deliver_until([&] { return server.shown.size() >= n; });
  }

  // Declared before `bus`, so it is destroyed after the connection it is registered on.
  NotificationServer server;
  test::PrivateBus bus;
};

TEST_F(DesktopNotifications, TextsArePlainAndNamesCannotTurnTheirSurroundings) {
  const struct {
    std::string name;
    QString title;
    QString body;
  } cases[] = {
      {"Desk", "KorvaLine · Desk", "来自 Desk 的文件"},
      {"<b>x</b> &amp; $& %1 🐱", "KorvaLine · <b>x</b> &amp; $& %1 🐱",
       "来自 &lt;b&gt;x&lt;/b&gt; &amp;amp; $&amp; %1 🐱 的文件"},
      {"invoice\u202Etxt.exe", QString::fromUtf8("KorvaLine · invoice\\u{202e}txt.exe"),
       QString::fromUtf8("来自 invoice\\u{202e}txt.exe 的文件")},
      {isolated_peer_text("שלום\u202E"), QString::fromUtf8("KorvaLine · \u2068שלום\\u{202e}\u2069"),
       QString::fromUtf8("来自 \u2068שלום\\u{202e}\u2069 的文件")},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(show_desktop_notification(*bus.first, "KorvaLine · " + c.name, "来自 " + c.name + " 的文件"));
    // The server keeps the calls of earlier cases, so the wait is for the running total; the
    // newest entry then belongs to this case.
    ASSERT_TRUE(hear(++sent));
    EXPECT_EQ(server.shown.back().summary, c.title);
    EXPECT_EQ(server.shown.back().body, c.body);
  }
}

// A finished transfer's notification tells what and how, never who or which
// file: a hostile peer's or file's name has no way into it.
TEST(TransferNotification, NamesNoPeerAndNoFile) {
  // One name carries markup, a direction control and replacement patterns, and serves as both peer
  // name and file name.
  const std::string name = "<b>Eve</b> \u202Etxt.exe $& %1";
  AppState state;
  state.settings.language.set_text("en");
  TransferJob job;
  job.peer_name = name;
  job.requested_names = {name, "文本消息"};
  job.batch.total.files = 1;
  job.method_known = true;
  job.outcome = JobOutcome::Succeeded;
  for (const auto kind : {JobKind::Send, JobKind::ReceiveService}) {
    job.kind = kind;
    const auto n = transfer_notification(state, job);
    ASSERT_TRUE(n.has_value());
    // Looks for the bare word, so the name would be found even if its markup had been escaped.
    EXPECT_EQ(n->title.find("Eve"), std::string::npos) << n->title;
    EXPECT_EQ(n->body.find("Eve"), std::string::npos) << n->body;
    EXPECT_FALSE(has_stray_direction_controls(n->title + n->body));
  }
}

}  // namespace

#include "notifications_test.moc"
