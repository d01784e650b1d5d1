// The cost of one window refresh over a full desktop state: 500 history
// entries, 200 send items, 50 devices and 20 running tasks. Prints the first
// refresh, a refresh after a progress tick, and an unchanged refresh (which
// must emit no signal and look up no file), next to a refresh of the state
// of a fresh start measured in the same run.

#include <unistd.h>

#include <QAbstractItemModel>
#include <QGuiApplication>
#include <QMetaMethod>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/gui/presenters/window_views.hpp"
#include "desktop/gui/refresh/qt_images.hpp"

namespace fs = std::filesystem;
using namespace korva::desktop;
using BenchClock = std::chrono::steady_clock;

namespace {

// Counts every signal of the objects it watches.
class SignalCounter : public QObject {
  Q_OBJECT
 public:
  // Grows across all watched objects and is never reset, so main reads a total over the whole
  // unchanged loop, not a figure per refresh.
  int count = 0;
  // Connects by method index, starting at 0 so that inherited signals count too. The destroyed
  // signal is left out because it tells of teardown, not of a refresh.
  void watch(QObject* object) {
    const QMetaObject* meta = object->metaObject();
    // The slot takes no arguments, so it fits a signal of any signature. The lookup needs hit()
    // declared under Q_SLOTS; otherwise the index is -1 and nothing connects.
    const int slot = staticMetaObject.indexOfSlot("hit()");
    for (int i = 0; i < meta->methodCount(); ++i) {
      const QMetaMethod m = meta->method(i);
      if (m.methodType() == QMetaMethod::Signal && m.name() != "destroyed") {
        QMetaObject::connect(object, i, this, slot);
      }
    }
  }
 public Q_SLOTS:
  void hit() { ++count; }
};

// Fills the desktop state as a busy desktop has it.
void fill(AppState& s, const fs::path& dir) {
  const int64_t now_ms = static_cast<int64_t>(s.clock->unix_millis());
  const char* exts[] = {"pdf", "txt", "png", "zip", "mp4", "docx", "xlsx", "mp3", "jpg", "csv"};
  for (int i = 0; i < 200; ++i) {
    const fs::path p = dir / ("file-" + std::to_string(i) + "." + exts[i % 10]);
    // The temporary stream closes at the end of the statement, so each file is complete on disk
    // before a refresh. Sizes run from 100 to 299 bytes.
    std::ofstream(p) << std::string(static_cast<size_t>(100 + i), 'x');
    SendListItem item;
    item.path = p;
    item.id = static_cast<uint64_t>(i);
    s.send_items.push_back(std::move(item));
  }
  for (int i = 0; i < 500; ++i) {
    HistoryRecord r;
    r.id = "h" + std::to_string(i);
    r.direction = i % 3 == 0 ? HistoryDirection::Received : HistoryDirection::Sent;
    r.kind = i % 5 == 0 ? "batch" : "file";
    r.title = "entry-" + std::to_string(i) + ".bin";
    r.peer_name = "Peer " + std::to_string(i % 7);
    r.outcome = i % 11 != 0 ? HistoryOutcome::Succeeded : HistoryOutcome::Failed;
    r.method = HistoryMethod::Direct;
    // Entries are one hour apart, oldest first: h0 finished 500 hours ago, h499 one hour ago.
    r.finished_at_ms = static_cast<uint64_t>(now_ms - int64_t{3'600'000} * (500 - i));
    r.items = {{r.title, "file", "", ""}, {"note", "text", "", "hello there"}};
    s.history.push_back(std::move(r));
  }
  for (int i = 0; i < 30; ++i) {
    SendTarget t;
    // Counting from 100 keeps every key at three digits, so text order equals number order.
    t.key = "device-" + std::to_string(100 + i);
    t.name = "Device " + std::to_string(i);
    t.platform = Platform::Linux;
    if (i < 20) {
      t.ticket = "kv1.not-a-real-ticket-" + std::to_string(i);
    } else {
      // The last 10 devices have a host job in place of a ticket. The job key ties three maps
      // together: device 20 has job "host:20" with code "1020", the pairing "1020" points back to
      // that job, and the child entry uses the job key.
      t.host_job_key = "host:" + std::to_string(i);
      s.jobs[*t.host_job_key].pairing_code = std::to_string(1000 + i);
      s.pairings[std::to_string(1000 + i)] = {std::to_string(1000 + i), *t.host_job_key, true};
      s.children[*t.host_job_key] = ChildProcess{};
    }
    // std::move is only a cast here, so t.key is still intact when it is used as the index; the
    // assignment moves the contents afterwards.
    s.nearby_targets[t.key] = std::move(t);
  }
  for (int i = 0; i < 20; ++i) {
    FavoriteDevice f;
    f.endpoint_id = "E" + std::to_string(i);
    f.alias = "Favourite " + std::to_string(i);
    if (i % 2 == 0) f.ticket = "ticket";
    s.favorites[f.endpoint_id] = std::move(f);
  }
  // Ten jobs send and ten receive. Each has two done rows and one unfinished, which gives 60 rows
  // of which 20 are still moving.
  for (int j = 0; j < 20; ++j) {
    const bool out = j < 10;
    const std::string key = (out ? "send:" : "recv:") + std::to_string(j);
    s.jobs[key].peer_name = "Peer";
    s.jobs[key].phase = JobPhase::Transferring;
    for (int k = 0; k < 3; ++k) {
      TaskRow r;
      r.row_key = key;
      // Row ids run from 1 to 60 without a repeat across both lists: job 19, row 2 gets 19 * 3 + 2
      // + 1 = 60.
      r.row_id = static_cast<uint64_t>(j * 3 + k + 1);
      r.state = k < 2 ? ItemState::Done : ItemState::Unfinished;
      r.display_name = "item-" + std::to_string(k);
      r.item_name = r.display_name;
      r.local_path = (dir / ("file-" + std::to_string(k) + ".pdf")).string();
      r.size = 10 << 20;
      r.bytes_done = k < 2 ? r.size : 1 << 20;
      r.speed = 3e6;
      // Rows are one second apart, from 60 s ago down to 1 s ago (60 - 57 - 2). More jobs or rows
      // would need a larger base than 60 to keep the times in the past.
      r.created_at_ms = static_cast<uint64_t>(now_ms - 1000 * (60 - j * 3 - k));
      r.peer_name = "Peer";
      (out ? s.outgoing_tasks : s.incoming_tasks).push_back(std::move(r));
    }
    (out ? s.expanded_outgoing_jobs : s.expanded_incoming_jobs).insert(key);
  }
  // These are the two newest entries by finish time.
  s.history_view.expanded_history_ids = {"h499", "h498"};
  s.selected_target_key = "device-100";
}

double ms_since(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QGuiApplication, whose constructor picks the platform plugin. A value
  // already set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // The process id keeps runs at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("korva-refresh-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  models::ImageStore store;
  gui::ThemeIconSource icons;
  constexpr int kRuns = 200;

  // Baseline: the same refresh over the state of a fresh start.
  double baseline = 0;
  {
    facades::MainWindow main(&store);
    facades::TransferTasksWindow tasks(&store);
    gui::WindowViews views(icons);
    AppState empty;
    gui::SecondaryWindows windows;
    windows.tasks = &tasks;
    // Untimed, so that the loop below measures repeated refreshes of an unchanged state, like the
    // loop it is compared with.
    views.refresh(empty, main, windows);
    const auto start = BenchClock::now();
    for (int i = 0; i < kRuns; ++i) views.refresh(empty, main, windows);
    baseline = ms_since(start) / kRuns;
  }

  facades::MainWindow main(&store);
  facades::TransferTasksWindow tasks(&store);
  facades::IncomingRequestWindow request(&store);
  gui::SecondaryWindows windows;
  windows.tasks = &tasks;
  windows.request = &request;
  gui::WindowViews views(icons);
  AppState state;
  fill(state, dir);

  // Building the windows and filling the state stay outside the timing. This can be taken only
  // once, since later refreshes find the views already populated.
  auto start = BenchClock::now();
  views.refresh(state, main, windows);
  const double first = ms_since(start);

  // A progress tick: every running task moved on.
  for (auto* rows : {&state.outgoing_tasks, &state.incoming_tasks}) {
    for (auto& r : *rows) {
      // An unfinished row goes from 1 MiB to 2 MiB, still below its size of 10 MiB.
      if (!is_final(r.state)) r.bytes_done += 1 << 20;
    }
  }
  start = BenchClock::now();
  views.refresh(state, main, windows);
  const double changed = ms_since(start);

  // Watching starts after the first two refreshes, whose signals are expected and would spoil the
  // count.
  SignalCounter counter;
  counter.watch(&main);
  counter.watch(&tasks);
  counter.watch(&request);
  // Models emit their own row and data signals, which watching the window alone would miss. The
  // search also finds models nested deeper.
  for (QObject* child : main.findChildren<QAbstractItemModel*>()) counter.watch(child);
  for (QObject* child : tasks.findChildren<QAbstractItemModel*>()) counter.watch(child);
  // The lookup counter is cumulative, so the earlier refreshes are subtracted. The difference is
  // not divided by kRuns, so even one lookup in 200 refreshes shows.
  const uint64_t lookups_before = views.file_facts().direct_lookups();
  start = BenchClock::now();
  for (int i = 0; i < kRuns; ++i) views.refresh(state, main, windows);
  const double unchanged = ms_since(start) / kRuns;
  const uint64_t lookups = views.file_facts().direct_lookups() - lookups_before;

  std::printf("desktop_refresh_first: %.3f ms\n", first);
  std::printf("desktop_refresh_after_progress: %.3f ms\n", changed);
  std::printf("desktop_refresh_unchanged: %.3f ms\n", unchanged);
  std::printf("desktop_refresh_fresh_start_baseline: %.3f ms\n", baseline);
  // A baseline of zero prints 0.00 instead of dividing by it.
  std::printf("desktop_refresh_unchanged_vs_baseline: %.2f x\n",
              baseline > 0 ? unchanged / baseline : 0.0);
  std::printf("desktop_refresh_unchanged_signals: %d signals\n", counter.count);
  std::printf("desktop_refresh_unchanged_file_lookups: %llu lookups\n",
              static_cast<unsigned long long>(lookups));
  std::error_code ec;
  // With the error code, a failed clean-up does not throw after the results are printed.
  fs::remove_all(dir, ec);
  return 0;
}

#include "desktop_refresh.moc"
