// A transfer asked for from the command line and accepted in the request
// window: the desktop's local-network receive service with acceptance by
// hand, a `korva-line send` process on 127.0.0.1, the real refresh showing
// the request window's QML, and a click on its accept button.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/records/job_records.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/presenters/window_views.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop_base/job_harness.hpp"
#include "desktop_qt/qml_scene.hpp"
#include "desktop_qt/quick_items.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"

namespace korva::desktop::gui {
namespace {

using test::find_item;

namespace fs = std::filesystem;

// Joins both ends of one transfer. The desktop state, facades and window live on the test's thread
// and move forward only through tick(), while the sending process is run and awaited on a second
// thread. The two threads meet in sent and sender_done.
struct RequestWindowFlow : ::testing::Test {
  void SetUp() override {
    // A skip here leaves window null and sender not started; TearDown still runs and copes with
    // both.
    if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    use_loopback_transfers(desk, "Receiver Box");
    // With automatic acceptance off, the request stays pending until the window answers it.
    desk.state.settings.auto_accept_requests.set_text("false");
    payload = desk.dir / "outbox" / "report.txt";
    test::write_text(payload, std::string(200000, 'r'));

    window.reset(create_window(scene.engine, QStringLiteral("windows/IncomingRequestWindow.qml"),
                               &request, "test"));
  }
  void TearDown() override {
    // The window goes first, while the engine and the facade it shows are still alive. The join is
    // needed even after a failed assertion, because destroying a joinable thread ends the program;
    // the process timeout of 120 seconds bounds the wait.
    window.reset();
    if (sender.joinable()) sender.join();
  }

  // One poll tick: the state's events, then the refresh and what it asks of
  // the request window.
  void tick() {
    // Events are applied before the refresh, so the facades show the state those events just
    // changed.
    dispatch_ui_events(desk.state, desk.shell);
    SecondaryWindows windows;
    windows.request = &request;
    // The refresh is told the window's real visibility on each tick and answers with the change to
    // make, if there is one.
    windows.request_visible = window->isVisible();
    switch (views.refresh(desk.state, main, windows)) {
      case RequestWindowAction::show:
        window->show();
        ++shows;
        break;
      case RequestWindowAction::hide:
        window->hide();
        break;
      case RequestWindowAction::none:
        break;
    }
    QCoreApplication::processEvents();
  }
  // Ticks first and then asks, so done() sees fresh state. The deadline is checked only between
  // rounds, and a limit of zero returns false without a single tick.
  bool tick_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      tick();
      if (done()) return true;
      QTest::qWait(20);
    }
    return false;
  }

  // Members are destroyed in reverse order, so window goes before scene's engine, and the facades
  // before the image store they point to. sent and sender_done go before sender, which is one more
  // reason to join the thread in TearDown.
  test::JobDesk desk{korva::test::korva_line_binary()};
  std::shared_ptr<models::ImageStore> images = std::make_shared<models::ImageStore>();
  facades::MainWindow main{images.get()};
  facades::IncomingRequestWindow request{images.get()};
  ThemeIconSource icons;
  WindowViews views{icons, false};
  test::QmlScene scene{images};
  std::unique_ptr<QQuickWindow> window;
  fs::path payload;
  int shows = 0;
  std::thread sender;
  std::atomic<bool> sender_done{false};
  korva::test::ProcessResult sent;
};

TEST_F(RequestWindowFlow, CommandLineSendAcceptedInTheRequestWindowFinishes) {
  // The window's answers go to the desktop's request handler.
  QObject::connect(&request, &facades::IncomingRequestWindow::accept_clicked, &request,
                   [this](const QString& id) {
                     // An id that does not parse is ignored. The local request is the parsed id
                     // and hides the fixture's facade of the same name.
                     if (const auto request = parse_request_id(id.toStdString())) {
                       answer_incoming_request(desk.state, *request, true);
                     }
                   });

  ASSERT_TRUE(start_lan_receive_service(desk.state)) << render_message(kSourceLanguage, desk.state.notice);
  // A started service does not have its ticket at once, so the test ticks until the snapshot
  // carries one.
  ASSERT_TRUE(tick_until([&] { return !lan_shared_snapshot(desk.state.lan).ticket.empty(); },
                         std::chrono::seconds(30)))
      << desk.log_text();
  // The ticket is copied out and captured by value, so the sender thread does not read desk.state
  // while ticks change it.
  const std::string ticket = lan_shared_snapshot(desk.state.lan).ticket;

  const fs::path appdata = desk.dir / "sender-appdata";
  sender = std::thread([this, ticket, appdata] {
    korva::test::ProcessOptions o;
    o.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET", "USERPROFILE", "APPDATA"};
    o.env["KORVA_DEVICE_NAME"] = "Command Line";
    // The sender gets a data directory of its own below the test's directory, and the variables
    // unset above keep the caller's environment out of the run.
    o.env["LOCALAPPDATA"] = appdata.string();
    o.timeout = std::chrono::seconds(120);
    sent = korva::test::run_process(korva::test::korva_line_binary(),
                                    {"send", ticket, payload.string(), "--no-relay"}, o);
    // Set after sent is filled in, so a reader that sees true can use the whole result.
    sender_done = true;
  });

  // The request reaches the desktop and its window shows who asks.
  ASSERT_TRUE(tick_until([&] { return window->isVisible(); }, std::chrono::seconds(60)))
      << desk.log_text();
  EXPECT_EQ(shows, 1);
  // It names the request shown, not merely the service's job.
  ASSERT_EQ(desk.state.pending_requests.size(), 1u);
  EXPECT_EQ(request.request_id(),
            QString::fromStdString(request_id_text(desk.state.pending_requests[0].id)));
  EXPECT_EQ(request.sender_name(), QStringLiteral("Command Line"));
  // The click below needs a window that is on screen and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QQuickItem* sentence = find_item(window->contentItem(), QStringLiteral("sentence"));
  ASSERT_NE(sentence, nullptr);
  EXPECT_TRUE(sentence->property("text").toString().contains(QStringLiteral("Command Line")));

  QQuickItem* accept = find_item(window->contentItem(), QStringLiteral("acceptButton"));
  ASSERT_NE(accept, nullptr);
  // The centre is taken in the button's own coordinates and moved to the scene's, which are the
  // window's. A button 100 by 40 placed at (300, 200) is clicked at (350, 220).
  const QPointF at = accept->mapToScene(QPointF(accept->width() / 2, accept->height() / 2));
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, at.toPoint());

  // The transfer finishes on both sides and the window goes away.
  ASSERT_TRUE(tick_until([&] { return sender_done && !desk.state.history.empty(); },
                         std::chrono::seconds(90)))
      << desk.log_text() << sent.err;
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_FALSE(window->isVisible());
  ASSERT_EQ(desk.state.history.size(), 1u);
  EXPECT_TRUE(desk.state.history[0].succeeded()) << desk.state.history[0].status_message;
  EXPECT_EQ(desk.state.history[0].peer_name, "Command Line");
  // The received file must match byte for byte the 200000 bytes that SetUp wrote.
  EXPECT_EQ(test::read_text(desk.dir / "inbox" / "report.txt"), std::string(200000, 'r'));
}

}  // namespace
}  // namespace korva::desktop::gui
