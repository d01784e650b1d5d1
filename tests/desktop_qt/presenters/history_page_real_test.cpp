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
#include <QtQuickTest/quicktest.h>
#include <QTest>
#include <memory>
#include <set>

#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/send/attachments.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/gui/presenters/main_window_presenters.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/presenters/window_views.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop_base/job_harness.hpp"
#include "desktop_qt/qml_scene.hpp"
#include "desktop_qt/quick_items.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "test_services.hpp"

namespace korva::desktop::gui {
namespace {

using test::find_item;

namespace fs = std::filesystem;
using facades::MainWindow;

struct HistoryOverRealState : ::testing::Test {
  void SetUp() override {
    if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    use_loopback_transfers(receiver, "Receiver Box");
    receiver.state.settings.auto_accept_requests.set_text("false");
    use_loopback_transfers(sender, "Sender Box");
    sender.state.settings.auto_accept_requests.set_text("false");
    file = sender.dir / "report.txt";
    test::write_text(file, std::string(200000, 'r'));

    MainWindowServices services = test::idle_services(sender.shell);
    services.refresh = [this] { refresh(); };
    services.copy_text = [](const QString&) { return true; };
    services.copy_image = [this](const QImage&) { return clipboard_works; };
    services.pick_save_file = [this](const QString&, const QString& suggested, const QString&) {
      suggested_name = suggested;
      return save_target;
    };
    services.reveal_path = [](const std::string&) {};
    services.open_path = [](const std::string&) {};
    wire_main_window_callbacks(window, state, std::move(services));

    QQmlComponent component(&scene.engine, QUrl(QStringLiteral("qrc:/KorvaLine/Ui/history/HistoryPage.qml")));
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
    views.refresh(sender.state, window);
    settle();
  }

  // Lets the page lay out what changed before anything is looked up or
  // clicked: a busy machine can take longer than any fixed wait.
  void settle() {
    QCoreApplication::processEvents();
    EXPECT_TRUE(QQuickTest::qWaitForPolish(&view));
  }

  // Opens or closes an entry's details and waits until the entry has grown
  // or shrunk to its new height: what it still clips takes no click.
  void toggle_details(const QString& entry) {
    click(item(entry, QStringLiteral("detailsToggle")));
    QQuickItem* row = find_item(page.get(), entry);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return row->height() == row->property("target_height").toReal(); }, 10000));
    settle();
  }

  // Starts a send of the file to the receiver's local-network service and
  // waits until the receiver holds its request.
  std::string send_and_wait_for_request() {
    EXPECT_FALSE(build_attachment_row(sender.state, file, ItemKind::File, false).has_value());
    sender.state.selected_target_key = target_key;
    const auto out = start_send_to_selected(sender.state, "");
    EXPECT_TRUE(out.changed) << render_message(kSourceLanguage, sender.state.notice);
    std::string key;
    for (const auto& [k, child] : sender.state.children) {
      if (!known_jobs.contains(k)) key = k;
    }
    known_jobs.insert(key);
    EXPECT_TRUE(wait_for_request(sender, receiver))
        << "no request reached the receiver; sender log:\n"
        << sender.log_text();
    return key;
  }

  bool send_ended(const std::string& key) {
    return sender.pump_until(
        [&] {
          dispatch_ui_events(receiver.state, receiver.shell);
          return !sender.state.children.contains(key);
        },
        std::chrono::seconds(90));
  }

  QQuickItem* item(const QString& entry, const QString& name) {
    return find_item(find_item(page.get(), entry), name);
  }

  void click(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
  }

  // A finished transfer in the sender's history, without running it.
  HistoryRecord add_entry(std::string id, uint64_t finished_at_ms, std::vector<HistoryItem> items) {
    HistoryRecord r;
    r.id = std::move(id);
    r.finished_at_ms = finished_at_ms;
    r.direction = HistoryDirection::Received;
    r.kind = "batch";
    r.title = r.id;
    r.peer_name = "Receiver Box";
    r.outcome = HistoryOutcome::Succeeded;
    r.method = HistoryMethod::Direct;
    for (const auto& item : items) r.item_names.push_back(item.name);
    r.items = std::move(items);
    sender.state.history.push_back(r);
    return r;
  }

  // The texts of the items of that name in the entry's open details.
  QStringList detail_texts(const QString& entry, const QString& name) {
    QStringList out;
    collect(find_item(find_item(page.get(), entry), QStringLiteral("details")), name, out);
    return out;
  }
  static void collect(QQuickItem* root, const QString& name, QStringList& out) {
    if (root == nullptr) return;
    if (root->objectName() == name) out << root->property("text").toString();
    for (QQuickItem* child : root->childItems()) collect(child, name, out);
  }

  test::JobDesk receiver{korva::test::korva_line_binary()};
  test::JobDesk sender{korva::test::korva_line_binary()};
  std::shared_ptr<AppState> state{&sender.state, [](AppState*) {}};
  fs::path file;
  std::string target_key = "lan:receiver-box";
  std::set<std::string> known_jobs{"lan-recv"};

  bool clipboard_works = true;
  std::optional<fs::path> save_target;
  QString suggested_name;

  std::shared_ptr<models::ImageStore> images = std::make_shared<models::ImageStore>();
  MainWindow window{images.get()};
  ThemeIconSource icons;
  WindowViews views{icons, false};
  test::QmlScene scene{images};
  QQuickWindow view;
  std::unique_ptr<QQuickItem> page;
};

TEST_F(HistoryOverRealState, EntriesOfARealTransferAndARetryThatStartsANewSend) {
  ASSERT_TRUE(start_lan_receive_service(receiver.state)) << render_message(kSourceLanguage, receiver.state.notice);
  ASSERT_TRUE(receiver.pump_until(
      [&] { return !lan_shared_snapshot(receiver.state.lan).ticket.empty(); }));
  SendTarget target;
  target.key = target_key;
  target.name = "Receiver Box";
  target.ticket = lan_shared_snapshot(receiver.state.lan).ticket;
  target.updated_at_ms = sender.state.clock->unix_millis();
  sender.state.nearby_targets[target_key] = target;

  // A send the receiver accepts: its entry has no retry button.
  const std::string accepted = send_and_wait_for_request();
  answer_incoming_request(receiver.state, desktop::test::shown_request(receiver.state, "lan-recv"), true);
  ASSERT_TRUE(send_ended(accepted)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 1u);
  ASSERT_TRUE(sender.state.history[0].succeeded()) << sender.log_text();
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
  cancel_transfer(sender.state, sender.shell, withdrawn);
  ASSERT_TRUE(send_ended(withdrawn)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 2u);
  ASSERT_TRUE(sender.state.history[1].cancelled()) << sender.log_text();
  ASSERT_TRUE(receiver.pump_until([&] { return receiver.state.pending_requests.empty(); }));
  refresh();
  ASSERT_EQ(window.history_groups_model()->count(), 2);
  EXPECT_EQ(item(QStringLiteral("entry_0"), QStringLiteral("stateLabel"))->property("text").toString(),
            QStringLiteral("已取消"));
  EXPECT_EQ(item(QStringLiteral("entry_1"), QStringLiteral("retryButton")), nullptr);

  // Retry, clicked on the page: the content and target come back and a new
  // send job starts, whose request reaches the receiver.
  const size_t jobs_before = sender.state.children.size();
  click(item(QStringLiteral("entry_0"), QStringLiteral("retryButton")));
  ASSERT_EQ(sender.state.children.size(), jobs_before + 1) << render_message(kSourceLanguage, sender.state.notice);
  std::string retried;
  for (const auto& [k, child] : sender.state.children) {
    if (!known_jobs.contains(k)) retried = k;
  }
  ASSERT_FALSE(retried.empty());
  EXPECT_EQ(sender.shell.task_window_shows, 1);
  ASSERT_TRUE(receiver.pump_until(
      [&] {
        dispatch_ui_events(sender.state, sender.shell);
        return !receiver.state.pending_requests.empty();
      },
      std::chrono::seconds(60)))
      << sender.log_text();
  EXPECT_EQ(receiver.state.pending_requests[0].peer_name, "Sender Box");
  answer_incoming_request(receiver.state, desktop::test::shown_request(receiver.state, "lan-recv"), false);
  ASSERT_TRUE(send_ended(retried)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 3u);
  refresh();
  ASSERT_EQ(window.history_groups_model()->count(), 3);

  // The sent file is gone: revealing it says so.
  fs::remove(file);
  Q_EMIT window.show_in_folder(QString::fromStdString(file.string()));
  EXPECT_EQ(render_message(kSourceLanguage, sender.state.status_message.text),
            "找不到该文件或文件夹，可能已被移动或删除：" + file.string());

  // Clear all: the page asks, the confirmation dialog's members settle it.
  click(find_item(page.get(), QStringLiteral("manageToggle")));
  ASSERT_TRUE(sender.state.history_view.managing);
  settle();
  click(find_item(page.get(), QStringLiteral("clearAllButton")));
  EXPECT_TRUE(window.history_delete_dialog_visible());
  EXPECT_TRUE(window.history_delete_all());
  EXPECT_EQ(window.history_delete_count(), 3);
  EXPECT_EQ(sender.state.history.size(), 3u);
  Q_EMIT window.confirm_history_delete();
  settle();
  EXPECT_FALSE(window.history_delete_dialog_visible());
  EXPECT_TRUE(sender.state.history.empty());
  EXPECT_TRUE(read_history_file(sender.dir.path()).empty());
  EXPECT_NE(find_item(page.get(), QStringLiteral("emptyState")), nullptr);
  EXPECT_EQ(find_item(page.get(), QStringLiteral("entryList")), nullptr);
}

// Two entries opened one after the other: each shows its own text and files,
// and opening the second closes the first.
TEST_F(HistoryOverRealState, EachOpenedEntryShowsItsOwnDetails) {
  const uint64_t now = sender.state.clock->unix_millis();
  add_entry("older", now - 60'000,
            {{"alpha", "text", "", "alpha text"}, {"a.txt", "file", (sender.dir / "a.txt").string(), ""}});
  add_entry("newer", now,
            {{"beta", "text", "", "beta text"},
             {"b1.txt", "file", (sender.dir / "b1.txt").string(), ""},
             {"b2.txt", "file", (sender.dir / "b2.txt").string(), ""}});
  refresh();
  ASSERT_EQ(window.history_groups_model()->count(), 2);
  const QString older = QStringLiteral("entry_1"), newer = QStringLiteral("entry_0");

  toggle_details(older);
  EXPECT_EQ(detail_texts(older, QStringLiteral("textEdit")), QStringList{QStringLiteral("alpha text")});
  EXPECT_EQ(detail_texts(older, QStringLiteral("name")), QStringList{QStringLiteral("a.txt")});
  EXPECT_EQ(item(newer, QStringLiteral("details")), nullptr);

  toggle_details(newer);
  EXPECT_EQ(detail_texts(newer, QStringLiteral("textEdit")), QStringList{QStringLiteral("beta text")});
  EXPECT_EQ(detail_texts(newer, QStringLiteral("name")),
            (QStringList{QStringLiteral("b1.txt"), QStringLiteral("b2.txt")}));
  EXPECT_EQ(item(older, QStringLiteral("details")), nullptr);
  EXPECT_EQ(sender.state.history_view.expanded_history_ids, std::set<std::string>{"newer"});

  // Closing the open one leaves none open.
  toggle_details(newer);
  EXPECT_EQ(item(newer, QStringLiteral("details")), nullptr);
  EXPECT_TRUE(sender.state.history_view.expanded_history_ids.empty());
}

// A picture of an entry opens among the entry's other pictures and steps
// round them; saving copies the file as it is; failures of saving and of the
// clipboard go to the notice.
TEST_F(HistoryOverRealState, PicturesOfAnEntryBrowseAndSaveAsTheyAre) {
  const fs::path pictures = sender.dir / "pictures";
  fs::create_directories(pictures);
  const char* names[] = {"first.png", "second.jpg", "third.png"};
  std::vector<HistoryItem> items;
  for (int i = 0; i < 3; ++i) {
    QImage image(40 + 10 * i, 30, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(60 * i, 200, 200));
    const fs::path path = pictures / names[i];
    ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
    items.push_back({names[i], "image", path.string(), ""});
  }
  add_entry("pictures", sender.state.clock->unix_millis(), items);
  refresh();
  toggle_details(QStringLiteral("entry_0"));
  QQuickItem* second = find_item(item(QStringLiteral("entry_0"), QStringLiteral("thumbHolder_1")),
                                 QStringLiteral("touch"));
  ASSERT_NE(second, nullptr);
  click(second);
  ASSERT_TRUE(window.image_preview_visible());
  EXPECT_EQ(window.image_preview_count(), 3);
  EXPECT_EQ(window.preview_index(), 1);
  EXPECT_EQ(window.preview_image().width(), 50);

  // The dialog's previous and next, round at both ends.
  struct Step {
    int step;
    int index;
  };
  for (const Step& st : {Step{1, 2}, Step{1, 0}, Step{-1, 2}, Step{-1, 1}}) {
    Q_EMIT window.show_preview_image(st.step);
    EXPECT_EQ(window.preview_index(), st.index);
    EXPECT_EQ(window.preview_image().width(), 40 + 10 * st.index);
    EXPECT_EQ(window.preview_title().toStdString(), items[static_cast<size_t>(st.index)].path);
  }

  // Saved under the name offered, byte for byte: a JPEG stays a JPEG.
  save_target = sender.dir / "saved.jpg";
  Q_EMIT window.save_preview_image();
  EXPECT_EQ(suggested_name, QStringLiteral("second.jpg"));
  EXPECT_EQ(test::read_text(*save_target), test::read_text(pictures / "second.jpg"));
  EXPECT_EQ(render_message(kSourceLanguage, sender.state.status_message.text), "图片已保存到所选文件。");
  EXPECT_TRUE(sender.state.notice.empty());

  sender.state.status_message = {};
  save_target = sender.dir / "no-such-folder" / "saved.jpg";
  Q_EMIT window.save_preview_image();
  EXPECT_TRUE(render_message(kSourceLanguage, sender.state.notice).starts_with("保存图片失败：")) << render_message(kSourceLanguage, sender.state.notice);
  EXPECT_TRUE(sender.state.status_message.text.empty());

  clipboard_works = false;
  Q_EMIT window.copy_preview_image();
  EXPECT_EQ(render_message(kSourceLanguage, sender.state.notice), "复制图片失败：clipboard unavailable");
  EXPECT_TRUE(sender.state.status_message.text.empty());
}

}  // namespace
}  // namespace korva::desktop::gui
