// The cost of one window refresh over a full desktop state: 500 history
// entries, 200 send items, 50 devices and 20 running tasks. Prints the first
// refresh, a refresh after a progress tick, and an unchanged refresh (which
// must emit no signal and look up no file), next to a refresh of an empty
// state measured in the same run.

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

#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop/gui/refresh/window_refresh.hpp"

namespace fs = std::filesystem;
using namespace korva::desktop;
using Clock = std::chrono::steady_clock;

namespace {

// Counts every signal of the objects it watches.
class SignalCounter : public QObject {
  Q_OBJECT
 public:
  int count = 0;
  void watch(QObject* object) {
    const QMetaObject* meta = object->metaObject();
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

struct Fixture {
  std::vector<HistoryRecord> history;
  HistoryViewState view;
  gui::RefreshState state;
};

void fill(Fixture& f, const fs::path& dir, int64_t now_ms) {
  const char* exts[] = {"pdf", "txt", "png", "zip", "mp4", "docx", "xlsx", "mp3", "jpg", "csv"};
  for (int i = 0; i < 200; ++i) {
    const fs::path p = dir / ("file-" + std::to_string(i) + "." + exts[i % 10]);
    std::ofstream(p) << std::string(static_cast<size_t>(100 + i), 'x');
    f.state.send_list.push_back({ItemKind::File, p, std::nullopt, nullptr});
  }
  for (int i = 0; i < 500; ++i) {
    HistoryRecord r;
    r.id = "h" + std::to_string(i);
    r.direction = i % 3 == 0 ? "received" : "sent";
    r.kind = i % 5 == 0 ? "batch" : "file";
    r.title = "entry-" + std::to_string(i) + ".bin";
    r.peer_name = "Peer " + std::to_string(i % 7);
    r.succeeded = i % 11 != 0;
    r.method = "P2P";
    r.finished_at_ms = static_cast<uint64_t>(now_ms - int64_t{3'600'000} * (500 - i));
    r.items = {{r.title, "file", "", ""}, {"note", "text", "", "hello there"}};
    f.history.push_back(std::move(r));
  }
  for (int i = 0; i < 30; ++i) {
    refresh::NearbyTarget t;
    t.key = t.id = "device-" + std::to_string(100 + i);
    t.name = "Device " + std::to_string(i);
    t.platform = "linux";
    if (i < 20) {
      t.ticket = "ticket-" + std::to_string(i);
    } else {
      t.job_key = "host:" + std::to_string(i);
      f.state.jobs[*t.job_key].pairing_ready = true;
      f.state.children[*t.job_key] = true;
    }
    f.state.nearby_targets.push_back(std::move(t));
  }
  for (int i = 0; i < 20; ++i) {
    const std::string id = "E" + std::to_string(i);
    f.state.favorites[id] = {id, "Favourite " + std::to_string(i), i % 2 == 0, false};
  }
  for (int j = 0; j < 20; ++j) {
    const bool out = j < 10;
    const std::string key = (out ? "send:" : "recv:") + std::to_string(j);
    for (int k = 0; k < 3; ++k) {
      refresh::TaskRowInput r;
      r.job_key = key;
      r.state = k < 2 ? refresh::TaskState::Done : refresh::TaskState::Transferring;
      r.status_text = k < 2 ? "完成" : "传输中";
      r.name = "item-" + std::to_string(k);
      r.relative_path = r.name;
      r.local_path = (dir / ("file-" + std::to_string(k) + ".pdf")).string();
      r.size = 10 << 20;
      r.bytes_done = k < 2 ? r.size : 1 << 20;
      r.speed = 3e6;
      r.created_ms = static_cast<uint64_t>(now_ms - 1000 * (60 - j * 3 - k));
      r.peer_label = "Peer";
      r.method = "P2P";
      (out ? f.state.outgoing_rows : f.state.incoming_rows).push_back(std::move(r));
    }
    (out ? f.state.expanded_outgoing_jobs : f.state.expanded_incoming_jobs).insert(key);
  }
  f.view.expanded_history_ids = {"h499", "h498"};
  f.state.history = f.history;
  f.state.history_view = &f.view;
  f.state.selected_target_key = "device-100";
  f.state.now_unix_ms = now_ms;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const fs::path dir =
      fs::temp_directory_path() / ("korva-refresh-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();

  models::ImageStore store;
  gui::ThemeIconSource icons;
  constexpr int kRuns = 200;

  // Baseline: the same refresh over an empty state.
  double baseline = 0;
  {
    facades::MainWindow main(&store);
    facades::TransferTasksWindow tasks(&store);
    gui::WindowRefresher refresher(icons);
    gui::RefreshState empty;
    empty.now_unix_ms = now_ms;
    gui::SecondaryWindows windows;
    windows.tasks = &tasks;
    refresher.refresh(empty, main, windows);
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) refresher.refresh(empty, main, windows);
    baseline = ms_since(start) / kRuns;
  }

  facades::MainWindow main(&store);
  facades::TransferTasksWindow tasks(&store);
  facades::IncomingRequestWindow request(&store);
  gui::SecondaryWindows windows;
  windows.tasks = &tasks;
  windows.request = &request;
  gui::WindowRefresher refresher(icons);
  Fixture f;
  fill(f, dir, now_ms);
  f.state.now = Clock::now();

  auto start = Clock::now();
  refresher.refresh(f.state, main, windows);
  const double first = ms_since(start);

  // A progress tick: every running task moved on.
  for (auto* rows : {&f.state.outgoing_rows, &f.state.incoming_rows}) {
    for (auto& r : *rows) {
      if (r.state == refresh::TaskState::Transferring) r.bytes_done += 1 << 20;
    }
  }
  start = Clock::now();
  refresher.refresh(f.state, main, windows);
  const double changed = ms_since(start);

  SignalCounter counter;
  counter.watch(&main);
  counter.watch(&tasks);
  counter.watch(&request);
  for (QObject* child : main.findChildren<QAbstractItemModel*>()) counter.watch(child);
  for (QObject* child : tasks.findChildren<QAbstractItemModel*>()) counter.watch(child);
  const uint64_t lookups_before = refresher.file_facts().direct_lookups();
  start = Clock::now();
  for (int i = 0; i < kRuns; ++i) refresher.refresh(f.state, main, windows);
  const double unchanged = ms_since(start) / kRuns;
  const uint64_t lookups = refresher.file_facts().direct_lookups() - lookups_before;

  std::printf("desktop_refresh_first: %.3f ms\n", first);
  std::printf("desktop_refresh_after_progress: %.3f ms\n", changed);
  std::printf("desktop_refresh_unchanged: %.3f ms\n", unchanged);
  std::printf("desktop_refresh_empty_baseline: %.3f ms\n", baseline);
  std::printf("desktop_refresh_unchanged_vs_baseline: %.2f x\n",
              baseline > 0 ? unchanged / baseline : 0.0);
  std::printf("desktop_refresh_unchanged_signals: %d signals\n", counter.count);
  std::printf("desktop_refresh_unchanged_file_lookups: %llu lookups\n",
              static_cast<unsigned long long>(lookups));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

#include "desktop_refresh.moc"
