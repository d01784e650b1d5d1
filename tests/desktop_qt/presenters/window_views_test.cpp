/*
 * Checks what the windows show for a given AppState. Most tests fill a state, pass it through
 * WindowViews::refresh and read the result back from the facades' properties and list models. The
 * WindowRefresh fixture keeps one set of windows across refreshes, so its tests can also check
 * what a later refresh changes, signals or leaves alone; the StateRefresh tests build their state
 * from nothing. The remaining tests cover the helpers for file icons, image files and clipboard
 * images.
 */
#include "desktop/gui/presenters/window_views.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QSignalSpy>
#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/base/lan/nearby.hpp"
#include "desktop/gui/refresh/clipboard_images.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop_base/refresh_fixture.hpp"
#include "desktop_qt/refresh/refreshed_windows.hpp"

namespace korva::desktop::gui {
namespace {

using test::history_record;
using test::local_ms;

// The speed is fixed at 2 MiB per second so that a remaining time can be worked out from size and
// done alone.
TaskRow task(std::string key, ItemState item, uint64_t created, uint64_t size, uint64_t done) {
  TaskRow r;
  r.row_key = std::move(key);
  r.state = item;
  r.created_at_ms = created;
  r.size = size;
  r.bytes_done = done;
  r.speed = 2 * 1048576.0;
  r.peer_name = "Desk";
  r.display_name = "a.bin";
  r.item_name = "a.bin";
  r.local_path = "/nowhere/a.bin";
  return r;
}

// A desktop state with something in every list.
class WindowRefresh : public testing::Test {
 protected:
  void SetUp() override {
    // 1536 bytes show as 1.5 KB. Together with the 4096 bytes of the photos summary below they
    // make 5632 bytes, the 5.5 KB expected of the send list.
    test::write_text(dir / "report.pdf", std::string(1536, 'x'));
    std::filesystem::create_directories(dir / "photos");
    // Noon leaves room on both sides: the record at 11:15 falls on the same day, the one at 18:30
    // on the day before, and the one from February is older than both, which gives three different
    // day headings.
    const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
    // Stored oldest first, while the history model lists the newest first: h3 is row 0, h2 row 1
    // and h1 row 2.
    history = {history_record("h1", "sent", local_ms(2026, 2, 1, 9, 0, 0), "old.zip"),
               history_record("h2", "received", local_ms(2026, 3, 9, 18, 30, 0), "notes.txt"),
               history_record("h3", "sent", local_ms(2026, 3, 10, 11, 15, 0), "report.pdf")};
    state.clock = std::make_shared<ManualClock>(static_cast<uint64_t>(now));
    state.settings.language.set_text("zh-CN");
    state.settings.close_action.set_text("tray");
    state.settings.remote_receive_code.set_text("ABCDEFGH23");
    state.status = ui_message("传输中");
    // The row and its job are two records joined by the key "send:1". Their figures have to agree,
    // here 2 of 8 MiB done, because the windows draw on both.
    state.outgoing_tasks = {task("send:1", ItemState::Unfinished, 1000, 8 << 20, 2 << 20)};
    TransferJob& send = state.jobs["send:1"];
    send.kind = JobKind::Send;
    send.phase = JobPhase::Transferring;
    send.batch.announced = true;
    send.batch.total = {1, 1, 0, 0, 0, 8 << 20, 0};
    send.batch.bytes_done = 2 << 20;
    send.batch.bytes_known = true;
    send.speed = 2 * 1048576.0;
    // Finished, so it stays out of the main window's task count although it is still in the list.
    state.incoming_tasks = {task("recv:1", ItemState::Done, 500, 1024, 1024)};
    state.jobs["recv:1"].peer_name = "peer-1";
    state.jobs["recv:1"].outcome = JobOutcome::Succeeded;
    // The local-network receive service, its room ready.
    state.jobs[std::string(kReceiveServiceKey)].room_ready = true;
    state.children[std::string(kReceiveServiceKey)] = ChildProcess{};
    state.pending_requests = {
        {"recv:2", "Phone", {{"", "file", 10}}, {}, 1, 10, RequestState::Pending, {}}};
    // A pairing-code receive exists as a job alone, with no task row. It still counts as a task
    // and takes a row in the incoming requests model.
    state.jobs["recv:pair-1"].pairing_receive_status = ui_message("等待发送方连接");
    // Three entries but four files: one for the report and three from the folder's summary, with
    // the text entry adding none. SetUp does not create text.txt, and its size adds nothing to the
    // total either.
    state.send_items = {
        {dir / "report.pdf", ItemKind::File, false, 1, std::nullopt},
        {dir / "photos", ItemKind::Folder, false, 2, SendListItem::FolderSummary{1, 3, 4096}},
        {dir / "text.txt", ItemKind::Text, true, 3, std::nullopt}};
    SendTarget lan;
    lan.key = "lan-1";
    lan.name = "Laptop";
    lan.platform = Platform::Linux;
    lan.ticket = "ticket";
    state.nearby_targets = {{"lan-1", lan}};
    // The flag decides whether the favourite gets a ticket, and a favourite with a ticket is
    // listed as online: E1 is, E2 is not.
    state.favorites = {{"E1", favorite("E1", "Home PC", true)},
                       {"E2", favorite("E2", "Work", false)}};
    // Equal to the nearby target's key above, which is what marks that tile as selected and makes
    // the list ready to send.
    state.selected_target_key = "lan-1";
    state.history = history;
    // These are plain pointers to fixture members; the fixture owns the windows.
    windows.tasks = &tasks;
    windows.request = &request;
    windows.quit = &quit;
  }
  static FavoriteDevice favorite(std::string id, std::string alias, bool online) {
    FavoriteDevice f;
    f.endpoint_id = std::move(id);
    f.alias = std::move(alias);
    if (online) f.ticket = "ticket";
    return f;
  }
  // Refreshes the same windows through the same WindowViews each time, so a second call works
  // against what the first one left. The result says what should happen to the request window;
  // nothing here carries it out.
  RequestWindowAction run() { return views.refresh(state, main, windows); }

  std::vector<QAbstractItemModel*> all_models() {
    // The order is relied on elsewhere: EveryModelStaysConsistent pairs this list by index with
    // one written out by hand, and another test expects the history groups at index 7. A model
    // added here must be added there at the same place.
    return {main.nearby_devices_model(),
            main.favorite_devices_model(),
            main.online_favorite_rows_model(),
            main.offline_favorite_rows_model(),
            main.clipboard_image_rows_model(),
            main.send_items_model(),
            main.incoming_requests_model(),
            main.history_groups_model(),
            main.history_detail_rows_model(),
            main.history_entry_rows_model(),
            tasks.tasks_model(),
            tasks.sent_items_model(),
            tasks.received_items_model()};
  }

  test::TempDir dir;
  std::vector<HistoryRecord> history;
  AppState state;
  // The facades take the address of store and views is built from icons, so both are declared
  // ahead of their users and destroyed after them.
  models::ImageStore store;
  facades::MainWindow main{&store};
  facades::TransferTasksWindow tasks{&store};
  facades::IncomingRequestWindow request{&store};
  facades::QuitConfirmWindow quit{&store};
  SecondaryWindows windows;
  ThemeIconSource icons;
  WindowViews views{icons, false};
};

QVariant role(QAbstractItemModel* model, int row, const char* name) {
  // Searches the role table backwards, from name to number. A name the model does not have yields
  // 0, which is Qt::DisplayRole, so a misspelt name reads a different role instead of failing
  // here.
  const auto roles = model->roleNames();
  return model->data(model->index(row, 0), roles.key(name));
}

// A full nearby list that left devices out says so beside the Nearby tab,
// in the window's language, while those devices could still be announcing.
TEST_F(WindowRefresh, NearbyNoteSaysWhenTheFullListLeftDevicesOut) {
  // The test keeps its own ManualClock pointer to be able to advance the time later. It starts at
  // the fixture's time, so the other rows keep their meaning.
  const auto clock = std::make_shared<ManualClock>(state.clock->unix_millis());
  state.clock = clock;
  run();
  EXPECT_TRUE(main.nearby_dropped_note().isEmpty());
  state.nearby_recall.dropped = 3;
  state.nearby_recall.dropped_at_ms = clock->unix_millis();
  run();
  EXPECT_EQ(main.nearby_dropped_note(), QStringLiteral("附近设备过多，部分未列出"));
  state.settings.language.set_text("en");
  run();
  EXPECT_EQ(main.nearby_dropped_note(), QStringLiteral("Too many nearby devices; some are not listed"));
  // One millisecond past the silent period. The dropped count is still 3, so it is the passing of
  // time alone that removes the note.
  clock->advance(std::chrono::milliseconds(kNearbySilentMs + 1));
  run();
  EXPECT_TRUE(main.nearby_dropped_note().isEmpty());
}

TEST_F(WindowRefresh, FixtureFillsTheWindows) {
  // A request is pending and request_visible has not been set, so the first refresh asks for the
  // window to be shown.
  EXPECT_EQ(run(), RequestWindowAction::show);
  // send:1, the pairing-code receive and the request waiting for an answer
  // (the Receive page's badge counts it too); recv:1 has finished.
  EXPECT_EQ(main.task_count(), 3);
  EXPECT_EQ(main.send_badge_count(), 1);
  EXPECT_EQ(main.receive_badge_count(), 2);
  EXPECT_TRUE(main.has_tasks());
  EXPECT_EQ(main.status_line_text(), QStringLiteral("传输中"));
  EXPECT_EQ(main.receive_summary(), QStringLiteral("共 2 个待确认任务 · 0 个传输正在进行中"));
  EXPECT_EQ(main.history_summary(), QStringLiteral("共 3 条历史记录，发送 2 条，接收 1 条"));
  EXPECT_EQ(main.history_shown_count(), 3);
  // 1536 + 4096 = 5632 bytes, which is 5.5 times 1024.
  EXPECT_EQ(main.send_summary(), QStringLiteral("共 3 项 · 约 5.5 KB"));
  EXPECT_EQ(main.send_list_caption(), QStringLiteral("已添加 4 个文件，共 5.5 KB"));
  EXPECT_EQ(main.selected_target_name(), QStringLiteral("Laptop"));
  EXPECT_TRUE(main.send_ready());
  EXPECT_TRUE(main.lan_receive_running());
  EXPECT_EQ(main.identity_code(), QStringLiteral("ABCDEFGH23"));
  EXPECT_EQ(main.close_action(), QStringLiteral("tray"));
  EXPECT_EQ(request.request_id(), QStringLiteral("recv:2"));
  EXPECT_EQ(request.sender_name(), QStringLiteral("Phone"));
  // The tasks window counts what it lists: the request is answered in the
  // main window and has no card there.
  EXPECT_EQ(tasks.task_count(), 2);
  // Compares object identity, not content: both windows hand out the same requests model, so the
  // two cannot disagree.
  EXPECT_EQ(tasks.pending_requests_object(), main.incoming_requests_object());

  EXPECT_EQ(main.send_items_model()->rowCount(), 3);
  EXPECT_EQ(role(main.send_items_model(), 0, "detail").toString(), QStringLiteral("1.5 KB"));
  EXPECT_TRUE(role(main.send_items_model(), 0, "icon").toString().startsWith("image://korva/"));
  EXPECT_EQ(role(main.send_items_model(), 1, "detail").toString(),
            QStringLiteral("共 1 个文件夹，3 个文件"));
  EXPECT_EQ(main.favorite_devices_model()->rowCount(), 2);
  EXPECT_EQ(role(main.favorite_devices_model(), 0, "display_name").toString(),
            QStringLiteral("Home PC"));
  EXPECT_EQ(main.online_favorite_rows_model()->rowCount(), 1);
  EXPECT_EQ(main.nearby_devices_model()->rowCount(), 1);
  EXPECT_TRUE(role(main.nearby_devices_model(), 0, "selected").toBool());
  // The pairing-code receive and the request from Phone; the pairing one comes first, as the next
  // check shows.
  EXPECT_EQ(main.incoming_requests_model()->rowCount(), 2);
  EXPECT_EQ(role(main.incoming_requests_model(), 0, "title").toString(),
            QStringLiteral("配对码接收"));
  const auto* history_model = main.history_groups_model();
  ASSERT_EQ(history_model->rowCount(), 3);
  EXPECT_EQ(history_model->rows()[0].day_header, QStringLiteral("今天"));
  EXPECT_EQ(history_model->rows()[1].day_header, QStringLiteral("昨天"));
  EXPECT_EQ(history_model->rows()[2].day_header, QStringLiteral("更早"));
  ASSERT_EQ(tasks.tasks_model()->rowCount(), 2);
  const auto& group = tasks.tasks_model()->rows()[0];
  EXPECT_EQ(group.job_key, QStringLiteral("send:1"));
  EXPECT_EQ(group.speed_text, QStringLiteral("传输速度 2.0 MB/s"));
  // 8 MiB less the 2 MiB done leaves 6 MiB, which takes 3 seconds at 2 MiB per second. The 25%
  // below is 2 of 8.
  EXPECT_EQ(group.time_text, QStringLiteral("剩余约 3 秒"));
  EXPECT_EQ(group.progress_text, QStringLiteral("已传 2.0 MB / 8.0 MB · 总进度 25%"));
}

// Every role of every row, as a view reads them.
std::vector<std::vector<std::string>> contents(QAbstractItemModel* model) {
  std::vector<std::vector<std::string>> rows;
  const auto names = model->roleNames();
  QList<int> roles = names.keys();
  // roleNames returns a hash, whose order may differ between two models with the same roles.
  // Sorting the role numbers makes the texts of two models comparable.
  std::sort(roles.begin(), roles.end());
  for (int r = 0; r < model->rowCount(); ++r) {
    std::vector<std::string> row;
    for (const int role : roles) {
      // A value that has no text form, such as an image, becomes an empty string, so the
      // comparison covers its role but not its content.
      row.push_back(names.value(role).toStdString() + "=" +
                    model->data(model->index(r, 0), role).toString().toStdString());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// What the model checker finds wrong, as text instead of an abort.
QStringList model_check_failures;
// Qt takes a plain function pointer as message handler, with no room for captured state, which is
// why the failures gather in a variable outside the test. Messages that do not match are dropped
// while this handler is installed.
void collect_model_check_failures(QtMsgType type, const QMessageLogContext& context,
                                  const QString& message) {
  if (type == QtWarningMsg && qstrcmp(context.category, "qt.modeltest") == 0) {
    model_check_failures << message;
  }
}

// Rows come, go and change between refreshes: after each refresh the
// signals the views got add up to the rows (the model checker), and every
// model holds what a first refresh of the same state shows.
TEST_F(WindowRefresh, EveryModelStaysConsistent) {
  // The list outlives a single run of the test, so entries from an earlier run have to go first.
  model_check_failures.clear();
  // Installed before the testers are made, because a tester already checks its model on
  // construction. The old handler is kept to be put back at the end.
  const QtMessageHandler previous = qInstallMessageHandler(collect_model_check_failures);
  std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
  for (auto* model : all_models()) {
    testers.push_back(std::make_unique<QAbstractItemModelTester>(
        model, QAbstractItemModelTester::FailureReportingMode::Warning));
  }
  // The steps build on one another: each lambda changes the state the previous step left behind,
  // so their order is part of the test.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"first", [] {}},
      {"rows changed",
       [&] {
         // The filter takes h2 out of the history, the ticket moves E2 from the offline rows to
         // the online ones, and the declined request leaves the waiting state. Removals,
         // insertions and changes thus meet in a single refresh.
         state.history_view.filter_key = "sent";
         state.history_view.expanded_history_ids = {"h3"};
         state.send_items.erase(state.send_items.begin());
         state.favorites["E2"].ticket = "ticket";
         state.expanded_outgoing_jobs = {"send:1"};
         state.pending_requests[0].state = RequestState::Declining;
       }},
      {"rows gone",
       [&] {
         // Widening the filter brings h2 back while the outgoing tasks and nearby targets drop to
         // none, so some models grow as others become empty.
         state.history_view.filter_key = "all";
         state.outgoing_tasks.clear();
         state.nearby_targets.clear();
       }},
      {"rows back",
       [&] {
         state.history_view.expanded_history_ids = {"h2"};
         // send:2 is new and stands ahead of the returning send:1, which now comes back finished,
         // so the model has to fill itself again after being empty.
         state.outgoing_tasks = {task("send:2", ItemState::Unfinished, 2000, 4 << 20, 1 << 20),
                                 task("send:1", ItemState::Done, 1000, 8 << 20, 8 << 20)};
         state.send_items.push_back({dir / "report.pdf", ItemKind::File, false, 4, std::nullopt});
       }},
  };
  for (const auto& [label, change] : steps) {
    SCOPED_TRACE(label);
    change();
    run();
    // A second, unused set of windows with its own image store is refreshed once from the same
    // state. It has no earlier rows to update, so its content is the yardstick for the windows
    // updated step by step. Icon addresses are compared as text too, so they must not depend on
    // which store made them.
    models::ImageStore fresh_store;
    facades::MainWindow fresh_main{&fresh_store};
    facades::TransferTasksWindow fresh_tasks{&fresh_store};
    facades::IncomingRequestWindow fresh_request{&fresh_store};
    facades::QuitConfirmWindow fresh_quit{&fresh_store};
    SecondaryWindows fresh_windows;
    fresh_windows.tasks = &fresh_tasks;
    fresh_windows.request = &fresh_request;
    fresh_windows.quit = &fresh_quit;
    WindowViews fresh{icons, false};
    fresh.refresh(state, fresh_main, fresh_windows);
    // Must follow the order of all_models, as the two lists are compared index by index.
    const std::vector<QAbstractItemModel*> expected = {fresh_main.nearby_devices_model(),
                                                       fresh_main.favorite_devices_model(),
                                                       fresh_main.online_favorite_rows_model(),
                                                       fresh_main.offline_favorite_rows_model(),
                                                       fresh_main.clipboard_image_rows_model(),
                                                       fresh_main.send_items_model(),
                                                       fresh_main.incoming_requests_model(),
                                                       fresh_main.history_groups_model(),
                                                       fresh_main.history_detail_rows_model(),
                                                       fresh_main.history_entry_rows_model(),
                                                       fresh_tasks.tasks_model(),
                                                       fresh_tasks.sent_items_model(),
                                                       fresh_tasks.received_items_model()};
    const auto models = all_models();
    // Catches a model added to one list alone; it does not notice two lists in a different order.
    ASSERT_EQ(models.size(), expected.size());
    for (size_t i = 0; i < models.size(); ++i) {
      EXPECT_EQ(contents(models[i]), contents(expected[i])) << "model " << i;
    }
  }
  // The testers go while the collecting handler is still installed, so whatever they report up to
  // the end lands in the list and not in the previous handler.
  testers.clear();
  qInstallMessageHandler(previous);
  EXPECT_TRUE(model_check_failures.isEmpty()) << model_check_failures.join("\n").toStdString();
}

// Every signal of an object, counted.
class AllSignals {
 public:
  explicit AllSignals(QObject* object) {
    // Walks the methods from index 0, which includes those of the base classes, so a model's
    // inherited signals such as dataChanged are watched as well. Counting begins at construction:
    // emissions before that are not seen.
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
      const QMetaMethod m = meta->method(i);
      // A signal with default arguments is listed once more per default.
      if (m.methodType() != QMetaMethod::Signal || (m.attributes() & QMetaMethod::Cloned) ||
          m.name() == "destroyed" || m.name() == "objectNameChanged") {
        continue;
      }
      // QSignalSpy expects the form the SIGNAL macro produces, which is the signature with a "2"
      // in front.
      const QByteArray signature = "2" + m.methodSignature();
      spies_.push_back(std::make_unique<QSignalSpy>(object, signature.constData()));
      names_.push_back(m.name().toStdString());
    }
  }
  std::string fired() const {
    // Lists the names of the signals that fired at least once, each followed by a space. Comparing
    // with "dataChanged " therefore also proves that no other watched signal fired, but says
    // nothing about how often; count does that.
    std::string out;
    for (size_t i = 0; i < spies_.size(); ++i) {
      if (spies_[i]->count() > 0) out += names_[i] + " ";
    }
    return out;
  }
  int count(const std::string& name) const {
    for (size_t i = 0; i < spies_.size(); ++i) {
      if (names_[i] == name) return static_cast<int>(spies_[i]->count());
    }
    // Tells a signal the object does not have from one that stayed silent, which gives 0.
    return -1;
  }
  const QSignalSpy* spy(const std::string& name) const {
    // The spy still belongs to this object, so the pointer is good only as long as the AllSignals
    // lives.
    for (size_t i = 0; i < spies_.size(); ++i) {
      if (names_[i] == name) return spies_[i].get();
    }
    return nullptr;
  }

 private:
  // Parallel to names_: the same index means the same signal, so both must grow together.
  std::vector<std::unique_ptr<QSignalSpy>> spies_;
  std::vector<std::string> names_;
};

TEST_F(WindowRefresh, UnchangedRefreshEmitsNothingAndOneFieldOneRow) {
  // Expanded entries give the detail models rows of their own, so the silence checked below is not
  // just that of empty models.
  state.history_view.expanded_history_ids = {"h2"};
  state.expanded_outgoing_jobs = {"send:1"};
  run();
  std::vector<std::unique_ptr<AllSignals>> spies;
  std::vector<QObject*> objects = {&main, &tasks, &request, &quit};
  for (auto* model : all_models()) objects.push_back(model);
  // Attached after the first refresh, whose filling of the windows would otherwise be counted.
  for (auto* o : objects) spies.push_back(std::make_unique<AllSignals>(o));
  run();
  run();
  for (size_t i = 0; i < spies.size(); ++i) {
    EXPECT_EQ(spies[i]->fired(), "") << objects[i]->metaObject()->className();
  }

  // The single change: h2 becomes selected. The spies were silent up to here, so whatever they
  // hold after the next refresh comes from this.
  state.history_view.selected_history_ids = {"h2"};
  run();
  const size_t history_index = 4 + 7;  // main, tasks, request, quit, then the models
  // Guards the index worked out above, 4 + 7 = 11, against a change in the order of all_models.
  ASSERT_EQ(objects[history_index], main.history_groups_model());
  const AllSignals& history_signals = *spies[history_index];
  EXPECT_EQ(history_signals.fired(), "dataChanged ");
  ASSERT_EQ(history_signals.count("dataChanged"), 1);
  const auto args = history_signals.spy("dataChanged")->at(0);
  // h2 is the second newest record, hence row 1. First and last changed row are the same, so a
  // single row was rewritten.
  EXPECT_EQ(args[0].toModelIndex().row(), 1);
  EXPECT_EQ(args[1].toModelIndex().row(), 1);
  for (size_t i = 4; i < spies.size(); ++i) {
    if (i != history_index) {
      EXPECT_EQ(spies[i]->fired(), "") << i;
    }
  }
  // The window itself reports just the new number of selected records.
  EXPECT_EQ(spies[0]->fired(), "history_selected_countChanged ");
}

// 200 jobs on the tasks window: progress on one of them rewrites that card's
// row alone, and only the fields that moved.
TEST_F(WindowRefresh, OneJobsProgressChangesOneTaskRow) {
  state.outgoing_tasks.clear();
  state.incoming_tasks.clear();
  for (int i = 0; i < 200; ++i) {
    // Even numbers are running with 1 of 4 MiB done, odd ones have finished, so send:42 is a
    // running job with running and finished ones around it.
    const bool done = i % 2 == 1;
    state.outgoing_tasks.push_back(task("send:" + std::to_string(i),
                                        done ? ItemState::Done : ItemState::Unfinished,
                                        1000 + i, 4 << 20, done ? 4 << 20 : 1 << 20));
    // A finished job's record is the one it ended with.
    TransferJob& job = (done ? state.ended_records : state.jobs)["send:" + std::to_string(i)];
    job.kind = JobKind::Send;
    job.phase = done ? JobPhase::Ended : JobPhase::Transferring;
    job.outcome = done ? JobOutcome::Succeeded : JobOutcome::None;
    job.batch.announced = true;
    job.batch.total = {1, 1, 0, 0, 0, 4 << 20, 0};
    job.batch.bytes_done = done ? 4 << 20 : 1 << 20;
    job.batch.bytes_known = true;
  }
  run();
  auto* model = tasks.tasks_model();
  ASSERT_EQ(model->rowCount(), 200);
  // Looks the row up by key, because the model chooses its own order and 42 need not be the
  // position. A missing job gives -1, which the next assertion stops on before it is used as an
  // index.
  const int row = [&] {
    for (int r = 0; r < model->rowCount(); ++r) {
      if (model->rows()[static_cast<size_t>(r)].job_key == "send:42") return r;
    }
    return -1;
  }();
  ASSERT_GE(row, 0);
  const double before = model->rows()[static_cast<size_t>(row)].progress;

  // Created after the first refresh, so it sees the signals of the next one alone.
  AllSignals signals(model);
  // Progress is held twice, in the task row and in the job's batch, and both move from 1 to 3 of 4
  // MiB, that is from 25% to 75%.
  for (auto& r : state.outgoing_tasks) {
    if (r.row_key == "send:42") r.bytes_done = 3 << 20;
  }
  state.jobs["send:42"].batch.bytes_done = 3 << 20;
  run();
  EXPECT_EQ(signals.fired(), "dataChanged ");
  ASSERT_EQ(signals.count("dataChanged"), 1);
  const auto args = signals.spy("dataChanged")->at(0);
  EXPECT_EQ(args[0].toModelIndex().row(), row);
  EXPECT_EQ(args[1].toModelIndex().row(), row);
  const QHash<int, QByteArray> names = model->roleNames();
  QStringList roles;
  // The third argument of dataChanged carries the changed role numbers. In Qt an empty list means
  // that everything may have changed, so finding the progress roles here shows that the model
  // named what moved.
  for (int role : args[2].value<QList<int>>()) roles << QString::fromLatin1(names.value(role));
  EXPECT_TRUE(roles.contains(QStringLiteral("progress"))) << roles.join(' ').toStdString();
  EXPECT_TRUE(roles.contains(QStringLiteral("progress_text"))) << roles.join(' ').toStdString();
  // The peer did not change, so its role must be missing from the list; a row rewritten as a whole
  // would name it.
  EXPECT_FALSE(roles.contains(QStringLiteral("peer_label"))) << roles.join(' ').toStdString();
  EXPECT_GT(model->rows()[static_cast<size_t>(row)].progress, before);
}

TEST_F(WindowRefresh, RequestWindowFollowsTheWaitingRequest) {
  EXPECT_EQ(run(), RequestWindowAction::show);
  // The test plays the part of the caller: refresh does not set this flag, so it is updated by
  // hand after each action. Waiting and hidden gives show, waiting and visible none, declining and
  // visible hide, declining and hidden none.
  windows.request_visible = true;
  EXPECT_EQ(run(), RequestWindowAction::none);
  // Hidden by the user while the request still waits: shown again.
  windows.request_visible = false;
  EXPECT_EQ(run(), RequestWindowAction::show);
  windows.request_visible = true;
  state.pending_requests[0].state = RequestState::Declining;
  EXPECT_EQ(run(), RequestWindowAction::hide);
  // Once no request is waiting, the window's fields are emptied as well, so it does not keep the
  // id of the answered one.
  EXPECT_EQ(request.request_id(), QString());
  windows.request_visible = false;
  EXPECT_EQ(run(), RequestWindowAction::none);
}

TEST_F(WindowRefresh, UpdateRowAndTheDialogTheWindowClosed) {
  state.update_view.update_check_busy = true;
  state.update_view.update_version = "1.2.0";
  state.update_view.update_error = composed_message("download failed");
  state.update_view.update_dialog_visible = true;
  run();
  EXPECT_TRUE(main.update_checking());
  EXPECT_EQ(main.update_latest_version(), QStringLiteral("1.2.0"));
  EXPECT_EQ(main.update_detail_text(), QStringLiteral("download failed"));
  EXPECT_TRUE(main.update_dialog_visible());
  // The window closes its dialog; the unchanged state does not reopen it.
  main.write_update_dialog_visible(false);
  run();
  EXPECT_FALSE(main.update_dialog_visible());
  // The state has to go through false, with a refresh in between, before true counts as a change
  // again and reopens the dialog.
  state.update_view.update_dialog_visible = false;
  run();
  state.update_view.update_dialog_visible = true;
  run();
  EXPECT_TRUE(main.update_dialog_visible());
}

TEST_F(WindowRefresh, StatusLineHidesFailuresAndTextsAreCapped) {
  // A failure text in the status line is replaced by the ready text, which is what the first check
  // below expects.
  state.status = ui_message("接收失败，查看日志");
  state.last_received_text.clear();
  // The character takes three bytes in UTF-8, so the text is 21000 bytes long. The expected 6000
  // counts characters; a limit in bytes would leave 2000.
  for (int i = 0; i < 7000; ++i) state.last_received_text += "字";
  state.settings.close_action.set_text("");
  run();
  EXPECT_EQ(main.status_line_text(), QStringLiteral("就绪"));
  EXPECT_EQ(main.received_text().size(), 6000);
  // No close action the record takes: the window shows the default.
  EXPECT_EQ(main.close_action(), QStringLiteral("tray"));
}

TEST_F(WindowRefresh, NoticeAndDesktopOpenedDialogsReachTheWindow) {
  struct Case {
    const char* name;
    std::string notice;
    std::string receive_error;
    QString shown;
  };
  // The notice and the receive error share one line in the window. The last case sets both to show
  // that the notice wins, and the first that the line is empty without either.
  const Case cases[] = {
      {"none", "", "", QString()},
      {"notice", "接收目录不能为空。", "", QStringLiteral("接收目录不能为空。")},
      {"receive error", "", "x failed", QStringLiteral("x failed")},
      {"both: the notice first", "接收目录不能为空。", "x failed", QStringLiteral("接收目录不能为空。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.notice = ui_message(c.notice);
    state.receive_error = composed_message(c.receive_error);
    run();
    EXPECT_EQ(main.notice_text(), c.shown);
  }

  state.identity_cleared_dialog_visible = true;
  state.update_view.update_dialog_visible = true;
  state.update_view.update_downloading = true;
  state.update_view.update_version = "1.1.0";
  state.update_view.update_size_text = "12.3 MB";
  // Status and error are both set on purpose, so that the downloading flag alone decides which of
  // them the detail line shows.
  state.update_view.update_status = composed_message("正在下载 40%");
  state.update_view.update_error = composed_message("old failure");
  run();
  EXPECT_TRUE(main.identity_cleared_dialog_visible());
  EXPECT_TRUE(main.update_dialog_visible());
  EXPECT_TRUE(main.update_downloading());
  EXPECT_EQ(main.update_latest_version(), QStringLiteral("1.1.0"));
  EXPECT_EQ(main.update_package_size(), QStringLiteral("12.3 MB"));
  // Downloading: the second line is the progress, not an old failure.
  EXPECT_EQ(main.update_detail_text(), QStringLiteral("正在下载 40%"));
  // With the download over, the error takes the line although update_status still holds the
  // progress text.
  state.update_view.update_downloading = false;
  state.update_view.update_error = ui_message("下载更新失败，请检查网络后重试。");
  run();
  EXPECT_EQ(main.update_detail_text(), QStringLiteral("下载更新失败，请检查网络后重试。"));
}

// After a remote identity code is verified the naming step opens titled as
// adding a favourite, with the device's own name (cut to a favourite's
// length) ready to confirm.
TEST_F(WindowRefresh, TheNamingStepOfAVerifiedDeviceIsTitledAndReady) {
  // A reference into the state, so the changes made inside the loop reach the next refresh.
  RemoteDeviceDialogs& d = state.remote_dialogs;
  d.name_dialog_title = composed_message("Add favorite device");
  d.name_dialog_visible = true;
  d.name_dialog_active = true;
  struct Case {
    const char* name;
    std::string remote_name;
    QString shown;
  };
  const Case cases[] = {
      {"short", "Laptop", QStringLiteral("Laptop")},
      {"longer than a favourite's name", std::string(30, 'n'), QString(20, QLatin1Char('n'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.name_dialog_text = c.remote_name;
    ++d.revision;
    run();
    EXPECT_TRUE(main.rename_dialog_visible());
    EXPECT_EQ(main.rename_device_title(), QStringLiteral("Add favorite device"));
    EXPECT_EQ(main.rename_text(), c.shown);
    EXPECT_TRUE(main.rename_device_name_valid());
    // The device is only about to become a favourite, so the shared naming dialog must not treat
    // it as an existing one.
    EXPECT_FALSE(main.rename_is_favorite());
  }
}

TEST(ThemeIcons, OnePerTypeWithABuiltInFallback) {
  ThemeIconSource icons;
  const auto a = icons.file_icon("/x/a.pdf", false);
  const auto b = icons.file_icon("/y/B.PDF", false);
  const auto folder = icons.file_icon("/x", true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(folder, nullptr);
  // The same extension in another case and folder gives the same icon object, so three requests so
  // far have drawn two icons: one for pdf and one for folders.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, folder);
  EXPECT_EQ(icons.icons_drawn(), 2);
  // An extension without a known type still has to give a picture of the usual size. It is asked
  // for after the count above, which it could otherwise change.
  const QImage image = models::to_qt_field(icons.file_icon("/x/unknown.zz9", false));
  EXPECT_EQ(image.size(), QSize(kFileIconSize, kFileIconSize));
  EXPECT_FALSE(builtin_kind_icon(true).isNull());
}

TEST(ImageFiles, DecodedByContentAndScaled) {
  test::TempDir dir;
  QImage wide(64, 18, QImage::Format_RGBA8888);
  wide.fill(Qt::red);
  // PNG data under a .jpg name: a reader that trusted the extension would pick the wrong decoder.
  const auto path = dir / "really-a-png.jpg";
  ASSERT_TRUE(wide.save(QString::fromStdString(path.string()), "PNG"));
  const QImage thumb = load_image_thumbnail(path);
  // The thumbnail is scaled up to 320 wide, five times 64, and the height follows: 5 times 18 is
  // 90. The preview further down keeps the original 64 by 18.
  EXPECT_EQ(thumb.size(), QSize(320, 90));
  EXPECT_EQ(thumb.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(load_image_for_preview(path).size(), QSize(64, 18));
  test::write_text(dir / "broken.png", "not a picture");
  EXPECT_TRUE(load_image_thumbnail(dir / "broken.png").isNull());
  // The returned optional holds an error, so having a value means that the copy failed.
  EXPECT_TRUE(copy_image_to_clipboard(dir / "broken.png").has_value());
}

TEST(ClipboardImages, StoredWithALimitOfFive) {
  test::TempDir dir;
  QImage dot(1, 1, QImage::Format_RGBA8888);
  dot.fill(Qt::blue);
  // The second argument is the number of images already in the list: with five the image is
  // refused, with four it becomes the fifth and is kept.
  auto refused = store_clipboard_image(dot, 5, dir.path(), "20260101-120000", "1-2-3");
  // Falling back to an empty message makes a missing refusal show up as a text mismatch instead of
  // an access to an empty optional.
  EXPECT_EQ(render_message(kSourceLanguage, refused.limit_message.value_or(Message{})),
            "最多只能添加 5 张剪贴板图片。");
  // The refusal comes before anything is written, so not even the folder appears.
  EXPECT_FALSE(std::filesystem::exists(dir / "pending"));
  auto kept = store_clipboard_image(dot, 4, dir.path(), "20260101-120000", "1-2-3");
  EXPECT_FALSE(kept.error.has_value());
  // The file name joins the two last arguments, here a time stamp and a distinguishing part, so
  // the caller can keep names apart.
  EXPECT_EQ(kept.path, dir / "pending" / "clipboard-image-20260101-120000-1-2-3.png");
  EXPECT_TRUE(std::filesystem::exists(kept.path));
  // Even a single pixel gives a thumbnail of the full 180 by 180.
  EXPECT_EQ(kept.thumbnail.size(), QSize(180, 180));
  // A null image with no images stored, so the limit cannot be the reason and the error must come
  // from the image's size.
  auto empty = store_clipboard_image(QImage(), 0, dir.path(), "t", "u");
  EXPECT_EQ(render_message(kSourceLanguage, empty.error.value_or(Message{})),
            "无法读取剪贴板图片：剪贴板图片尺寸无效");
}

TEST(ClipboardImages, ReadBackFromTheClipboard) {
  test::TempDir dir;
  // Width and height differ, so the size alone tells whether the picture came back the right way
  // round.
  QImage red(4, 3, QImage::Format_RGBA8888);
  red.fill(Qt::red);
  const auto path = dir / "red.png";
  ASSERT_TRUE(red.save(QString::fromStdString(path.string()), "PNG"));
  ASSERT_FALSE(copy_image_to_clipboard(path).has_value());
  const auto read = read_clipboard_image();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), QSize(4, 3));
}

}  // namespace
}  // namespace korva::desktop::gui

namespace korva::desktop::gui {
namespace {

TEST(StateRefresh, TheStateRecordReachesTheWindows) {
  test::TempDir dir;
  test::write_text(dir / "a.bin", std::string(2048, 'x'));
  QImage pasted(8, 8, QImage::Format_RGBA8888);
  pasted.fill(Qt::green);
  // Image entries of the send list are read from disk, so the picture is saved before the state
  // points at it.
  const auto clip = dir / "pending" / "clip.png";
  std::filesystem::create_directories(clip.parent_path());
  ASSERT_TRUE(pasted.save(QString::fromStdString(clip.string()), "PNG"));

  AppState state;
  state.clock = std::make_shared<ManualClock>();
  state.settings.language.set_text("en");
  state.settings.close_action.set_text("exit");
  TaskRow row;
  row.row_key = "send:1";
  row.size = 100;
  row.bytes_done = 10;
  row.local_path = (dir / "a.bin").string();
  row.display_name = "a.bin";
  row.item_name = "a.bin";
  state.outgoing_tasks = {row};
  state.jobs["send:1"].peer_name = "Desk";
  state.jobs["send:1"].phase = JobPhase::Transferring;
  state.jobs["send:1"].method = TransferMethod::Relay;
  state.send_items = {{dir / "a.bin", ItemKind::File, false, 1, std::nullopt},
                      {clip, ItemKind::Image, true, 2, std::nullopt}};
  FavoriteDevice fav;
  fav.alias = "Home";
  fav.endpoint_id = "E1";
  fav.ticket = "ticket";
  state.favorites["E1"] = fav;
  // A selected favourite is named by its endpoint id behind the prefix "favorite:", unlike a
  // nearby target, which is selected by its bare key.
  state.selected_target_key = "favorite:E1";
  SendTarget pairing;
  pairing.key = "pair-1";
  // This job key ties the pairing's parts together: the tile, the pairings entry, the job holding
  // the code and the child process all refer to host:1. The true in the pairings entry marks the
  // code as ready, hence send_pairing_ready and a tile that is no longer pending.
  pairing.host_job_key = "host:1";
  pairing.display_text = "Code 1234";
  state.nearby_targets["pair-1"] = pairing;
  state.pairings["1234"] = {"1234", "host:1", true};
  state.jobs["host:1"].pairing_code = "1234";
  state.children["host:1"] = ChildProcess{};
  state.custom_relay_rows = {"https://relay.example.org/", "http://127.0.0.1:3340/"};
  state.update_view.update_available = true;
  state.update_view.update_version = "1.1.0";
  state.update_view.update_status = composed_message("Update available: 1.1.0");
  state.notice = ui_message("该中继服务器已添加。");

  test::RefreshedWindows w;
  w.refresh(state);
  facades::MainWindow& main = w.main;
  facades::TransferTasksWindow& tasks = w.tasks;

  EXPECT_EQ(main.close_action(), QStringLiteral("exit"));
  // Just the transfer send:1; the job that hosts the pairing code is not counted as a task.
  EXPECT_EQ(main.task_count(), 1);
  EXPECT_EQ(main.send_item_count(), 2);
  EXPECT_EQ(main.send_image_count(), 1);
  // Two entries are in the send list but one is an image, and that one alone gets a row here, its
  // 8 by 8 picture enlarged to 180 by 180.
  ASSERT_EQ(main.clipboard_image_rows_model()->rowCount(), 1);
  EXPECT_EQ(main.clipboard_image_rows_model()->rows()[0].preview.size(), QSize(180, 180));
  EXPECT_EQ(main.selected_target_name(), QStringLiteral("Home"));
  EXPECT_TRUE(main.send_ready());
  EXPECT_EQ(main.active_pairing_text(), QStringLiteral("Code 1234"));
  EXPECT_TRUE(main.send_pairing_ready());
  ASSERT_EQ(tasks.tasks_model()->rowCount(), 1);
  // The status text is expected in Chinese although the language is set to en, while the notice at
  // the end is expected translated. The status key beside it does not depend on language.
  EXPECT_EQ(tasks.tasks_model()->rows()[0].status_text, QStringLiteral("中继传输中"));
  EXPECT_EQ(tasks.tasks_model()->rows()[0].status_key, QStringLiteral("transferring"));
  EXPECT_TRUE(tasks.tasks_model()->rows()[0].show_progress);
  EXPECT_EQ(main.nearby_devices_model()->rowCount(), 1);
  EXPECT_FALSE(main.nearby_devices_model()->rows()[0].pairing_pending);
  ASSERT_EQ(main.custom_relays_model()->rowCount(), 2);
  EXPECT_EQ(main.custom_relays_model()->rows()[1].url, QStringLiteral("http://127.0.0.1:3340/"));
  EXPECT_TRUE(main.update_available());
  EXPECT_FALSE(main.update_checking());
  EXPECT_EQ(main.update_latest_version(), QStringLiteral("1.1.0"));
  EXPECT_EQ(main.update_status_text(), QStringLiteral("Update available: 1.1.0"));
  // A refused action's notice, in the window's language.
  EXPECT_EQ(main.notice_text(), QStringLiteral("This relay server is already in the list."));
}

// A send pairing's tile names its code from the start, so the code stays in
// sight once the status line has moved on (files chosen).
TEST(StateRefresh, ASendPairingsTileShowsItsCode) {
  AppState state;
  state.clock = std::make_shared<ManualClock>();
  state.settings.language.set_text("en");
  SendTarget pairing;
  pairing.key = "host:1";
  // The target has a name of its own, yet the tile and the selected target are expected to show
  // the code instead.
  pairing.name = "发送配对";
  pairing.pairing_code = "AB12CD";
  pairing.host_job_key = "host:1";
  state.nearby_targets["host:1"] = pairing;
  state.jobs["host:1"].pairing_code = "AB12CD";
  state.children["host:1"] = ChildProcess{};
  state.selected_target_key = "host:1";
  state.status = ui_message("已添加 1 个文件，共 2 KB");

  test::RefreshedWindows w;
  // The same windows are refreshed for both values, so the second pass also checks that an
  // existing tile moves from creating to ready while its code stays.
  for (const bool ready : {false, true}) {
    // Readiness is recorded in the job and in the pairing; both are set together so that the state
    // does not contradict itself.
    state.jobs["host:1"].room_ready = ready;
    state.pairings["host:1"] = {"AB12CD", "host:1", ready};
    w.refresh(state);
    ASSERT_EQ(w.main.nearby_devices_model()->rowCount(), 1);
    const auto& row = w.main.nearby_devices_model()->rows()[0];
    EXPECT_EQ(row.display_name, QStringLiteral("AB12CD")) << ready;
    EXPECT_EQ(row.state_text, ready ? QStringLiteral("Send with pairing code")
                                    : QStringLiteral("Creating send pairing code…"));
    EXPECT_TRUE(row.has_pairing_job);
    EXPECT_EQ(w.main.selected_target_name(), QStringLiteral("AB12CD"));
  }
}

}  // namespace
}  // namespace korva::desktop::gui

namespace korva::desktop::gui {
namespace {

TEST(ClipboardImages, PastedIntoTheSendListUpToFive) {
  test::TempDir dir;
  AppState state;
  state.app_data_dir = dir.path();
  // With text alone on the clipboard there is nothing to add, which is the case where false is
  // returned.
  QGuiApplication::clipboard()->setText(QStringLiteral("no picture"));
  EXPECT_FALSE(add_clipboard_image(state));
  QImage blue(3200, 900, QImage::Format_RGBA8888);
  blue.fill(Qt::blue);
  QGuiApplication::clipboard()->setImage(blue);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(add_clipboard_image(state));
  ASSERT_EQ(state.send_items.size(), 5u);
  EXPECT_EQ(state.send_items[0].kind, ItemKind::Image);
  EXPECT_TRUE(state.send_items[0].program_made);
  // Images pasted right after one another must still get separate files, or a later one would
  // overwrite an earlier one.
  EXPECT_NE(state.send_items[0].path, state.send_items[1].path);
  EXPECT_EQ(state.status, ui_message("已从剪贴板添加图片"));
  // The sixth image is not added, yet the result is true: the clipboard did hold a picture. The
  // refusal is told through status_message, whereas a success is told through status.
  EXPECT_TRUE(add_clipboard_image(state));
  EXPECT_EQ(state.send_items.size(), 5u);
  EXPECT_EQ(render_message(kSourceLanguage, state.status_message.text), "最多只能添加 5 张剪贴板图片。");
}

// Names a peer gave (its device name, the names of what it sent) reach every
// window isolated, with their direction controls shown: a right-to-left
// override cannot turn "invoice<RLO>txt.exe" into "invoiceexe.txt".
TEST(StateRefresh, PeerNamesAreShownIsolatedEverywhere) {
  const struct {
    std::string name;
    std::string shown;
  } names[] = {
      {"Plain Box", "Plain Box"},
      {"invoice\u202Etxt.exe", "\u2068invoice\\u{202e}txt.exe\u2069"},
      {"שלום", "\u2068שלום\u2069"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    AppState state;
    state.clock = std::make_shared<ManualClock>();
    state.settings.language.set_text("zh-CN");
    HistoryRecord r = history_record("h1", "received", 1000, n.name);
    r.peer_name = n.name;
    r.item_names = {n.name};
    state.history = {r};
    // Expanded so that the detail model has a row to check; the incoming job further down is
    // expanded for the same reason.
    state.history_view.expanded_history_ids = {"h1"};
    state.pending_requests = {{"lan-recv", n.name, {}, {}, 1, 10, RequestState::Pending, {}}};
    TaskRow row;
    row.row_key = "recv:1";
    row.display_name = n.name;
    // Differs from the display name on purpose: the received items must show the display name, not
    // this one.
    row.item_name = "a.bin";
    row.peer_name = n.name;
    state.incoming_tasks = {row};
    state.expanded_incoming_jobs = {"recv:1"};
    state.jobs["recv:1"].peer_name = n.name;
    state.jobs["recv:1"].phase = JobPhase::Transferring;
    SendTarget nearby;
    nearby.key = "lan:peer";
    nearby.name = n.name;
    state.nearby_targets["lan:peer"] = nearby;

    models::ImageStore store;
    facades::MainWindow main(&store);
    facades::TransferTasksWindow tasks(&store);
    facades::IncomingRequestWindow request(&store);
    ThemeIconSource icons;
    WindowViews views(icons, false);
    SecondaryWindows windows;
    windows.tasks = &tasks;
    windows.request = &request;
    views.refresh(state, main, windows);

    const QString shown = QString::fromStdString(n.shown);
    ASSERT_EQ(main.history_groups_model()->rowCount(), 1);
    const auto& entry = main.history_groups_model()->rows()[0];
    EXPECT_EQ(entry.title_text, shown);
    // The words of the program stay outside the isolated part, so the name's direction cannot
    // reach them.
    EXPECT_EQ(entry.peer_title, QStringLiteral("接收自 ") + shown);
    EXPECT_EQ(entry.content_summary, QStringLiteral("文件 ") + shown);
    ASSERT_EQ(main.history_detail_rows_model()->rowCount(), 1);
    EXPECT_EQ(main.history_detail_rows_model()->rows()[0].name, shown);
    EXPECT_EQ(request.sender_name(), shown);
    ASSERT_EQ(main.incoming_requests_model()->rowCount(), 1);
    EXPECT_EQ(main.incoming_requests_model()->rows()[0].title, shown);
    ASSERT_EQ(tasks.tasks_model()->rowCount(), 1);
    EXPECT_EQ(tasks.tasks_model()->rows()[0].peer_label, shown);
    ASSERT_EQ(tasks.received_items_model()->rowCount(), 1);
    EXPECT_EQ(tasks.received_items_model()->rows()[0].name, shown);
    ASSERT_EQ(main.nearby_devices_model()->rowCount(), 1);
    EXPECT_EQ(main.nearby_devices_model()->rows()[0].display_name, shown);
    // What the state keeps stays as it came.
    EXPECT_EQ(state.history[0].title, n.name);
  }
}

}  // namespace
}  // namespace korva::desktop::gui

namespace korva::desktop::gui {
namespace {

// Our sentences that name a peer or a file (status line, notice, passing
// message, a task's status line, a batch history title and note) reach
// the windows with a raw name's direction controls shown, so the name cannot
// turn the words after it; a favourite's name is isolated wherever it is
// shown, as the other peer names are.
TEST(StateRefresh, SentencesAndFavouriteNamesCannotTurnTheirSurroundings) {
  // Each name has two expected forms. Inside a sentence its direction controls are spelled out but
  // nothing is wrapped around it; standing alone it is wrapped in the isolating pair too, unless
  // it is plain.
  const struct {
    std::string name;
    std::string in_sentence;
    std::string alone;
  } names[] = {
      {"Plain <b>Box</b> $& %1", "Plain <b>Box</b> $& %1", "Plain <b>Box</b> $& %1"},
      {"invoice\u202Etxt.exe", "invoice\\u{202e}txt.exe", "\u2068invoice\\u{202e}txt.exe\u2069"},
      {"\u2067left open", "\\u{2067}left open", "\u2068\\u{2067}left open\u2069"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    // Puts the name between other words, so a control character left active would have text after
    // it to turn.
    const auto sentence = [](const std::string& name) { return "已接受来自 " + name + " 的请求"; };
    AppState state;
    state.clock = std::make_shared<ManualClock>();
    state.settings.language.set_text("zh-CN");
    state.status = composed_message(sentence(n.name));
    state.notice = composed_message(sentence(n.name));
    // Feeds the passing message, which the window shows as warning_text; the status and the notice
    // above have fields of their own.
    set_status_message(state, composed_message(sentence(n.name)));
    HistoryRecord batch = history_record("h1", "received", 1000, "文件 " + n.name + " 等 2 个文件");
    batch.kind = "batch";
    batch.outcome = HistoryOutcome::Cancelled;
    batch.status_message = sentence(n.name);
    // Without items or item names the entry has only its own title and status message to show, and
    // those two sentences are what is checked below.
    batch.items.clear();
    batch.item_names.clear();
    state.history = {batch};
    TaskRow running;
    running.row_key = "recv:1";
    running.display_name = "a.bin";
    running.item_name = "a.bin";
    // With the display name empty, the received item falls back to said_name, whose {0} is filled
    // with the raw name. The name is thus part of a sentence and is expected in the sentence form.
    running.display_name.clear();
    running.said_name = ui_message("来自：{0}", {n.name});
    state.incoming_tasks = {running};
    state.expanded_incoming_jobs = {"recv:1"};
    state.jobs["recv:1"].message = composed_message(sentence(n.name));
    FavoriteDevice fav;
    fav.alias = n.name;
    fav.endpoint_id = "E1";
    fav.ticket = "ticket";
    state.favorites["E1"] = fav;
    // Selecting the favourite brings its name to a second place, the selected target, where it
    // must be isolated as in the list.
    state.selected_target_key = "favorite:E1";

    test::RefreshedWindows w;
    w.refresh(state);
    facades::MainWindow& main = w.main;
    facades::TransferTasksWindow& tasks = w.tasks;

    const QString shown = QString::fromStdString(sentence(n.in_sentence));
    EXPECT_EQ(main.status_line_text(), shown);
    EXPECT_EQ(main.notice_text(), shown);
    EXPECT_EQ(main.warning_text(), shown);
    ASSERT_EQ(main.history_groups_model()->rowCount(), 1);
    const auto& entry = main.history_groups_model()->rows()[0];
    EXPECT_EQ(entry.title_text, QString::fromStdString("文件 " + n.in_sentence + " 等 2 个文件"));
    EXPECT_EQ(entry.content_summary, shown);
    ASSERT_EQ(tasks.tasks_model()->rowCount(), 1);
    EXPECT_EQ(tasks.tasks_model()->rows()[0].status_line, shown);
    ASSERT_EQ(tasks.received_items_model()->rowCount(), 1);
    EXPECT_EQ(tasks.received_items_model()->rows()[0].name,
              QString::fromStdString("来自：" + n.in_sentence));
    const QString alone = QString::fromStdString(n.alone);
    ASSERT_EQ(main.favorite_devices_model()->rowCount(), 1);
    EXPECT_EQ(main.favorite_devices_model()->rows()[0].display_name, alone);
    EXPECT_EQ(main.selected_target_name(), alone);
  }
}

}  // namespace
}  // namespace korva::desktop::gui
