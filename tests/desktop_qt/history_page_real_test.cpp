// The history page over the real desktop state: two desktops in this process
// run real korva-line children on 127.0.0.1 without relays; the sender's page
// shows the entries, its retry button starts a new send job, and clearing
// the history goes through the confirmation dialog's members.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <set>

#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/send/attachments.hpp"
#include "desktop/gui/actions/main_window_wiring.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop/gui/refresh/state_inputs.hpp"
#include "desktop_base/job_harness.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "quick_items.hpp"
#include "test_services.hpp"

namespace korva::desktop::gui {
namespace {

using test::find_item;

namespace fs = std::filesystem;
using facades::MainWindow;

// Joins two job desks to one history page. The page is bound to a facade wired to the sender's
// state, while the receiver has no window and is driven through its state alone. Changes in the
// sender's state are pushed to the facade by refresh().
struct HistoryOverRealState : ::testing::Test {
  void SetUp() override {
    // Skipping here leaves SetUp at once and the test body is not run, so nothing below has to
    // cope with a missing namespace.
    if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    use_loopback_transfers(receiver, "Receiver Box");
    // Requests must stay pending until the test answers them. With automatic acceptance, the send
    // that is to be withdrawn could finish first.
    receiver.state.settings["autoAcceptRequests"] = "false";
    use_loopback_transfers(sender, "Sender Box");
    sender.state.settings["autoAcceptRequests"] = "false";
    file = sender.dir / "report.txt";
    test::write_text(file, std::string(200000, 'r'));

    MainWindowServices services = test::idle_services(sender.shell);
    // Page actions ask for a refresh through this service, so it runs the same path as the test's
    // own calls. The other services are stubs that touch neither the clipboard nor a file manager.
    services.refresh = [this] { refresh(); };
    services.copy_text = [](const QString&) { return true; };
    services.reveal_path = [](const std::string&) {};
    services.open_path = [](const std::string&) {};
    wire_main_window_callbacks(window, state, std::move(services));

    prepare_ui_engine(engine, translator);
    // The engine takes ownership of the provider. The provider shares the store given to the
    // facade, so image URLs in the rows resolve in this page.
    engine.addImageProvider(QLatin1String(models::kImageProviderId), new models::ImageProvider(images));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/KorvaLine/Ui/history/HistoryPage.qml")));
    // The facade is passed at creation so that the first evaluation of the bindings already sees
    // it. The cast gives null when creation fails or the root is no QQuickItem, which the
    // assertion then reports.
    page.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("facade"), QVariant::fromValue(static_cast<QObject*>(&window))}})));
    ASSERT_TRUE(page) << component.errorString().toStdString();
    view.resize(1000, 700);
    page->setParentItem(view.contentItem());
    page->setSize(QSizeF(1000, 700));
    view.show();
    refresh();
  }

  void refresh() {
    refresh_windows(sender.state, inputs, refresher, window);
    // Let the list lay its rows out.
    QTest::qWait(50);
  }

  // Starts a send of the file to the receiver's local-network service and
  // waits until the receiver holds its request.
  std::string send_and_wait_for_request() {
    // An empty optional is the outcome expected for a file that could be attached.
    EXPECT_FALSE(build_attachment_row(sender.state, file, ItemKind::File, false).has_value());
    sender.state.selected_target_key = target_key;
    const auto out = start_send_to_selected(sender.state, "");
    EXPECT_TRUE(out.changed) << sender.state.notice_text;
    std::string key;
    // The new job is the child whose key is not yet known. Its key is then remembered, so a second
    // call does not mistake an older send for its own.
    for (const auto& [k, child] : sender.state.children) {
      if (!known_jobs.contains(k)) key = k;
    }
    known_jobs.insert(key);
    EXPECT_TRUE(wait_for_request(sender, receiver))
        << "no request reached the receiver; sender log:\n"
        << sender.log_text();
    return key;
  }

  // Both desks live on this thread, and pump_until drives only the sender. The receiver's events
  // are therefore dispatched inside the condition, or the two ends could wait for each other. The
  // send has ended once its key has left the children.
  bool send_ended(const std::string& key) {
    return sender.pump_until(
        [&] {
          dispatch_ui_events(receiver.state, receiver.shell);
          return !sender.state.children.contains(key);
        },
        std::chrono::seconds(90));
  }

  // Searches inside one entry, because names such as stateLabel and title occur in several rows.
  QQuickItem* item(const QString& entry, const QString& name) {
    return find_item(find_item(page.get(), entry), name);
  }

  // Clicks the middle of the item in scene coordinates: for an 80 by 30 button, the local point
  // (40, 15). A failed assertion here returns from this helper only, so callers check the effect
  // of the click themselves.
  void click(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
  }

  test::JobDesk receiver{korva::test::korva_line_binary()};
  test::JobDesk sender{korva::test::korva_line_binary()};
  // The deleter does nothing because the sender desk owns the state. The desk is declared earlier
  // and so outlives this pointer.
  std::shared_ptr<AppState> state{&sender.state, [](AppState*) {}};
  fs::path file;
  std::string target_key = "lan:receiver-box";
  // Holds the receive service's key from the start so that it is never taken for a new send.
  std::set<std::string> known_jobs{"lan-recv"};

  std::shared_ptr<models::ImageStore> images = std::make_shared<models::ImageStore>();
  MainWindow window{images.get()};
  ThemeIconSource icons;
  RefreshInputs inputs{icons};
  WindowRefresher refresher{icons, false};
  CatalogTranslator translator;
  QQmlEngine engine;
  QQuickWindow view;
  // Members are destroyed in reverse order, so the page goes first, before the view, the engine
  // and the facade it is bound to. Keep it last.
  std::unique_ptr<QQuickItem> page;
};

TEST_F(HistoryOverRealState, EntriesOfARealTransferAndARetryThatStartsANewSend) {
  ASSERT_TRUE(start_lan_receive_service(receiver.state)) << receiver.state.notice_text;
  // The ticket is copied into the target below, so the service must have published it first.
  ASSERT_TRUE(receiver.pump_until(
      [&] { return !lan_shared_snapshot(receiver.state.lan).ticket.empty(); }));
  SendTarget target;
  target.key = target_key;
  target.name = "Receiver Box";
  target.ticket = lan_shared_snapshot(receiver.state.lan).ticket;
  target.updated_at_ms = sender.state.clock->unix_millis();
  // The target is entered by hand instead of being discovered, under the same key that the send
  // selects.
  sender.state.nearby_targets[target_key] = target;

  // A send the receiver accepts: its entry has no retry button.
  const std::string accepted = send_and_wait_for_request();
  answer_incoming_request(receiver.state, "lan-recv", true);
  ASSERT_TRUE(send_ended(accepted)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 1u);
  ASSERT_TRUE(sender.state.history[0].succeeded) << sender.log_text();
  refresh();
  ASSERT_EQ(window.history_groups_model()->count(), 1);
  EXPECT_EQ(item(QStringLiteral("entry_0"), QStringLiteral("title"))->property("text").toString(),
            QStringLiteral("report.txt"));
  EXPECT_EQ(item(QStringLiteral("entry_0"), QStringLiteral("stateLabel"))->property("text").toString(),
            QStringLiteral("成功"));
  EXPECT_EQ(item(QStringLiteral("entry_0"), QStringLiteral("retryButton")), nullptr);
  EXPECT_NE(item(QStringLiteral("entry_0"), QStringLiteral("dayHeading")), nullptr);

  // A send the sender withdraws: the newest entry, with a retry button.
  const std::string withdrawn = send_and_wait_for_request();
  // The receiver has not answered yet, so the send ends as cancelled and not as accepted or
  // declined.
  cancel_transfer(sender.state, sender.shell, withdrawn);
  ASSERT_TRUE(send_ended(withdrawn)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 2u);
  // The state keeps its history oldest first while the page shows the newest on top: the withdrawn
  // send is history[1] but entry_0.
  ASSERT_TRUE(sender.state.history[1].cancelled) << sender.log_text();
  // The withdrawn request has to leave the receiver first. Otherwise the later wait for a pending
  // request could be met by this old one instead of the retry.
  ASSERT_TRUE(receiver.pump_until([&] { return receiver.state.pending_requests.empty(); }));
  refresh();
  ASSERT_EQ(window.history_groups_model()->count(), 2);
  EXPECT_EQ(item(QStringLiteral("entry_0"), QStringLiteral("stateLabel"))->property("text").toString(),
            QStringLiteral("已取消"));
  EXPECT_EQ(item(QStringLiteral("entry_1"), QStringLiteral("retryButton")), nullptr);

  // Retry, clicked on the page: the content and target come back and a new
  // send job starts, whose request reaches the receiver.
  const size_t jobs_before = sender.state.children.size();
  // The job count is compared right after the click without pumping, so the retry has to start its
  // job within the click. Its key is not in known_jobs, which is how the loop below finds it.
  click(item(QStringLiteral("entry_0"), QStringLiteral("retryButton")));
  ASSERT_EQ(sender.state.children.size(), jobs_before + 1) << sender.state.notice_text;
  std::string retried;
  for (const auto& [k, child] : sender.state.children) {
    if (!known_jobs.contains(k)) retried = k;
  }
  ASSERT_FALSE(retried.empty());
  EXPECT_EQ(sender.shell.task_window_shows, 1);
  // The mirror image of send_ended: the receiver is pumped and the sender's events are dispatched
  // in the condition.
  ASSERT_TRUE(receiver.pump_until(
      [&] {
        dispatch_ui_events(sender.state, sender.shell);
        return !receiver.state.pending_requests.empty();
      },
      std::chrono::seconds(60)))
      << sender.log_text();
  EXPECT_EQ(receiver.state.pending_requests[0].peer_name, "Sender Box");
  // A declined send is recorded too, which brings the history to three entries.
  answer_incoming_request(receiver.state, "lan-recv", false);
  ASSERT_TRUE(send_ended(retried)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 3u);
  refresh();
  ASSERT_EQ(window.history_groups_model()->count(), 3);

  // The sent file is gone: revealing it says so.
  fs::remove(file);
  // The signal is emitted directly, as the page would do it. The message is checked without
  // waiting, so the handler must set it before it returns.
  Q_EMIT window.show_in_folder(QString::fromStdString(file.string()));
  EXPECT_EQ(sender.state.status_message.text,
            "找不到该文件或文件夹，可能已被移动或删除：" + file.string());

  // Clear all: the page asks, the confirmation dialog's members settle it.
  click(find_item(page.get(), QStringLiteral("manageToggle")));
  ASSERT_TRUE(sender.state.history_managing);
  // The clear button belongs to the managing state, so the page gets time to lay it out before its
  // position is taken for the click.
  QTest::qWait(50);
  click(find_item(page.get(), QStringLiteral("clearAllButton")));
  EXPECT_TRUE(window.history_delete_dialog_visible());
  EXPECT_TRUE(window.history_delete_all());
  EXPECT_EQ(window.history_delete_count(), 3);
  // Asking deletes nothing: all three entries remain until the dialog is confirmed.
  EXPECT_EQ(sender.state.history.size(), 3u);
  Q_EMIT window.confirm_history_delete();
  QTest::qWait(50);
  EXPECT_FALSE(window.history_delete_dialog_visible());
  EXPECT_TRUE(sender.state.history.empty());
  // Reads the history back from disk, so clearing only the list in memory would not pass.
  EXPECT_TRUE(read_history_file(sender.dir.path()).empty());
  EXPECT_NE(find_item(page.get(), QStringLiteral("emptyState")), nullptr);
  EXPECT_EQ(find_item(page.get(), QStringLiteral("entryList")), nullptr);
}

}  // namespace
}  // namespace korva::desktop::gui
