// The send page through the real desktop state: the main window's QML bound
// to a facade that the desktop's handlers and refresh drive, clicked like a
// user would, with the scripted child standing in for the transfer.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <fstream>
#include <memory>

#include "desktop/gui/presenters/main_window_presenters.hpp"
#include "desktop/gui/presenters/window_views.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop_base/fake_child_record.hpp"
#include "desktop_base/job_harness.hpp"
#include "desktop_qt/qml_scene.hpp"
#include "desktop_qt/quick_items.hpp"
#include "p2p/ticket.hpp"
#include "test_services.hpp"

namespace korva::desktop::gui {
namespace {

using test::find_item;

namespace fs = std::filesystem;

struct SendPageFlow : ::testing::Test {
  test::JobDesk desk{KORVA_FAKE_CHILD_BIN};
  std::shared_ptr<AppState> state{&desk.state, [](AppState*) {}};
  std::shared_ptr<models::ImageStore> images = std::make_shared<models::ImageStore>();
  facades::MainWindow facade{images.get()};
  ThemeIconSource icons;
  WindowViews views{icons, false};
  test::QmlScene scene{images};
  std::unique_ptr<QQuickWindow> window;
  fs::path record = desk.dir / "record.txt";
  std::vector<fs::path> picked;
  std::string ticket =
      p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));

  void SetUp() override {
    const fs::path script = desk.dir / "script.txt";
    std::ofstream(script) << "hang\n";
    ::setenv("KORVA_FAKE_SCRIPT", script.c_str(), 1);
    ::setenv("KORVA_FAKE_RECORD", record.c_str(), 1);
    for (const char* name : {"report.pdf", "photo.jpg"}) {
      picked.push_back(desk.dir / "files" / name);
      test::write_text(picked.back(), "data");
    }
    SendTarget target{.key = "lan:a", .name = "Laptop"};
    target.ticket = ticket;
    desk.state.nearby_targets = {{"lan:a", target}};

    MainWindowServices s = test::idle_services(desk.shell);
    s.refresh = [this] { refresh(); };
    s.pick_files = [this](const QString&) { return picked; };
    wire_main_window_callbacks(facade, state, std::move(s));

    refresh();
    window.reset(create_window(scene.engine, QStringLiteral("windows/MainWindow.qml"), &facade, "test"));
    window->resize(1160, 790);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override { window.reset(); }

  void refresh() { views.refresh(desk.state, facade); }
  // Lets queued callbacks, bindings and a frame run.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(10);
    }
  }
  QQuickItem* item(const char* name) {
    QQuickItem* found = find_item(window->contentItem(), QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Scrolls the send page so the item is in view, then clicks its middle.
  void click(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr);
    QQuickItem* page = item("sendPage");
    ASSERT_NE(page, nullptr);
    const QPointF in_page = target->mapToItem(page, QPointF(target->width() / 2, target->height() / 2));
    if (in_page.y() < 0 || in_page.y() > page->height()) {
      const double y = page->property("contentY").toDouble() + in_page.y() - page->height() / 2;
      page->setProperty("contentY", std::max(0.0, y));
      settle();
    }
    const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, at.toPoint());
    settle();
  }
  bool recorded_arg(const std::string& arg) {
    return desk.pump_until([&] {
      const auto args = test::recorded_values(record, "arg");
      return std::find(args.begin(), args.end(), arg) != args.end();
    });
  }
};

TEST_F(SendPageFlow, TwoFilesAndADeviceEnableTheSendButtonWhichStartsTheSend) {
  QQuickItem* send = item("send_touch");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(facade.send_ready());
  const auto enabled = [&] { return send->property("enabled").toBool(); };
  EXPECT_FALSE(enabled());

  click("add_files_touch");
  ASSERT_EQ(desk.state.send_items.size(), 2u);
  EXPECT_EQ(facade.send_items_model()->rowCount(), 2);
  EXPECT_FALSE(enabled()) << "content but no device";

  click("tab_nearby");
  EXPECT_EQ(facade.device_tab(), QStringLiteral("nearby"));
  click("device_card_0");
  EXPECT_EQ(desk.state.selected_target_key, "lan:a");
  refresh();
  settle();
  EXPECT_TRUE(facade.send_ready());
  EXPECT_TRUE(enabled());

  click("send_touch");
  EXPECT_TRUE(recorded_arg(ticket));
  for (const fs::path& p : picked) EXPECT_TRUE(recorded_arg(p.string())) << p;
  EXPECT_EQ(desk.shell.task_window_shows, 1);
}

}  // namespace
}  // namespace korva::desktop::gui
