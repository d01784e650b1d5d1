// The desktop's job code fed the output lines of a transfer child: a receive
// of one folder, a receive of loose files and a send of one folder, each of
// 100,000 items next to the same transfer of 1,000 items measured in the same
// run (the baseline; the ratio of the time per line is printed).
//
// Each case runs twice:
// - burst: every line queued at once and handled tick after tick as the poll
//   tick handles them (wind-down included), without windows: the time per
//   line and to the history entry;
// - live: lines arrive at a child's pace while the desktop's own loop runs
//   its ticks with every window's models refreshed (offscreen). A 16 ms
//   timer stands for the frames: the longest gap between its firings is the
//   longest the windows could not draw. Also the time from the last line to
//   the history entry and the most the heap held for the case (sampled at
//   each of those firings). Then the history page's part of the frames: the
//   window's thread time of the refresh that first shows the entry, of the
//   refresh that opens its details, and of one more refresh with nothing
//   changed; and the history page's view alone, new, showing the entry and
//   opening it (the whole refresh also holds every other window's part).
//   The details panel itself (QML, drawn with the software renderer) is
//   bound to the window's model: opening the details is timed until its
//   rows are built, laid out and drawn once; then the longest of the frames
//   that follow (each with the window's refresh); then scrolled at once to
//   its end, its longest frame until the last row is there. The heap is also
//   told as the last line came and once the entry is in the history, and the
//   large case ends with the aims, each "pass" or "FAIL" against its limit.
//
// The manual case is the folder's receive asked first: the request waits
// for its answer (the request window and the main window's list show it),
// then the answer is given as the Accept button gives it, and the time from
// there to the history entry is printed.
//
// Usage: desktop_jobs [items (100000)] [items per second (10000)] [only this case]

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/jobs/request_parse.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/lifecycle/tick_plan.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/app/desktop_loop.hpp"
#include "desktop_process.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/presenters/window_views.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "lines/lines.hpp"

namespace fs = std::filesystem;
using namespace korva;
using namespace korva::desktop;
using BenchClock = std::chrono::steady_clock;

namespace {

using korva::bench::item_file_name;

constexpr std::string_view kHash = "0000000000000000000000000000000000000000000000000000000000000000";

double ms_between(BenchClock::time_point a, BenchClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Bytes the heap holds for the program now.
double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / 1048576.0; }

enum class Shape { ReceiveFolder, ReceiveFolderManual, ReceiveLoose, SendFolder };

const char* shape_name(Shape s) {
  switch (s) {
    case Shape::ReceiveFolder:
      return "receive_folder";
    case Shape::ReceiveFolderManual:
      return "receive_folder_manual";
    case Shape::ReceiveLoose:
      return "receive_loose";
    case Shape::SendFolder:
      break;
  }
  return "send_folder";
}

// A folder of `n` one-byte files, made once per size: what is sent, and
// where a receive's items were saved.
fs::path files_on_disk(const fs::path& root, size_t n) {
  const fs::path dir = root / ("items-" + std::to_string(n)) / "photos";
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  for (size_t i = 0; i < n; ++i) std::ofstream(dir / item_file_name(i), std::ios::binary) << 'x';
  return dir;
}

std::string path_line() { return lines::format_path_line("[   0.10s]", "DIRECT 127.0.0.1:4000"); }

void add_item_lines(std::vector<std::string>& out, size_t index, size_t count, bool send,
                    std::string_view kind, const std::string& name, uint64_t size) {
  out.push_back(lines::format_item_header({index + 1, count, std::string(kind), name}));
  out.push_back(lines::format_item_file(send ? lines::ItemSide::Sending : lines::ItemSide::Receiving,
                                        name, size, kHash));
  out.push_back(lines::format_item_size(size));
  if (kind == "folder") return;
  out.push_back(lines::format_progress({1e-6, 1e-6, 100.0, 1.0}));
  out.push_back(lines::format_item_progress(size, size));
}

// What a receive child prints for a request of `n` one-byte files, in a
// folder or loose, saved to `dir`.
std::vector<std::string> receive_lines(size_t n, bool folder, const fs::path& dir) {
  Json items = Json::array();
  for (size_t i = 0; i < n; ++i) {
    const std::string name = folder ? "photos/" + item_file_name(i) : item_file_name(i);
    items.push_back(Json{{"kind", "file"}, {"name", name}, {"size", 1}});
  }
  Json folders = Json::array();
  if (folder) folders.push_back(Json{{"item_count", n}, {"name", "photos"}, {"total_bytes", n}});
  const Json request{{"folders", folders}, {"items", items},          {"peer", "Bench Sender"},
                     {"total_bytes", n},   {"total_files", n}};
  std::vector<std::string> out;
  out.emplace_back("kv1.benchticket");
  out.push_back(lines::format_incoming_request(request.dump()));
  out.emplace_back(lines::kDecisionProcessed);
  out.push_back(path_line());
  const size_t count = n + (folder ? 1 : 0);
  size_t index = 0;
  if (folder) {
    add_item_lines(out, index++, count, false, "folder", "photos", 0);
    out.push_back(lines::format_saved_item({"folder", "photos", dir.string()}));
  }
  for (size_t i = 0; i < n; ++i) {
    const std::string name = folder ? "photos/" + item_file_name(i) : item_file_name(i);
    add_item_lines(out, index++, count, false, "file", name, 1);
    out.push_back(lines::format_saved_item({"file", name, (dir / item_file_name(i)).string()}));
  }
  out.push_back(lines::format_receiver_done(static_cast<double>(n) / 1048576.0, 10.0, true));
  return out;
}

// What a send child prints for a folder of `n` one-byte files.
std::vector<std::string> send_lines(size_t n) {
  const Json folder{{"item_count", n}, {"name", "photos"}, {"total_bytes", n}};
  const Json summary{{"folders", Json::array({folder})}, {"total_bytes", n},
                     {"total_files", n},                  {"total_images", 0},
                     {"total_projects", n},               {"total_text_bytes", 0}};
  std::vector<std::string> out;
  out.emplace_back(lines::kPreparingManifest);
  out.push_back(lines::format_manifest_prepared(n + 1, 0.5));
  out.push_back(lines::format_manifest_summary(summary.dump()));
  out.push_back(lines::format_batch_manifest(n, n, n + 1, n));
  out.push_back(lines::format_waiting_for_approval("Bench Desk"));
  out.emplace_back(lines::kSenderApproved);
  out.push_back(path_line());
  add_item_lines(out, 0, n + 1, true, "folder", "photos", 0);
  for (size_t i = 0; i < n; ++i) {
    add_item_lines(out, i + 1, n + 1, true, "file", "photos/" + item_file_name(i), 1);
    out.push_back(lines::format_batch_progress(i + 1));
  }
  out.push_back(lines::format_batch_result(true, true));
  return out;
}

// The frames drawn after the details open, 17 ms apart.
constexpr int kFramesAfterOpen = 12;

// The baseline's size, measured in the same run.
constexpr size_t kBaselineItems = 1'000;

bool manual(Shape s) { return s == Shape::ReceiveFolderManual; }

// The lines up to and including the request: the rest waits for the answer.
constexpr size_t kLinesBeforeAnswer = 2;

// A request of `key` waits for its answer.
bool request_waits(const AppState& state, const std::string& key) {
  return std::any_of(state.pending_requests.begin(), state.pending_requests.end(),
                     [&](const IncomingRequest& r) {
                       return r.job_key == key && r.state == RequestState::Pending;
                     });
}

// Accepts the request the job shows, as its card would.
void accept_shown_request(AppState& state, const std::string& key) {
  for (const auto& r : state.pending_requests) {
    if (r.job_key == key) {
      answer_incoming_request(state, r.id, true);
      return;
    }
  }
}

// A desktop with one job whose child is only its input (written to, never
// read): the receive service, or a send of the folder.
struct Desk {
  AppState state;
  DesktopShell shell;
  std::string key;
  int sink = -1;

  Desk(Shape shape, const fs::path& data, const fs::path& items) {
    state.app_data_dir = data;
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    state.settings.language.set_text("zh-CN");
    state.settings.recv_out.set_text(items.parent_path().string());
    state.settings.auto_accept_requests.set_text(manual(shape) ? "false" : "true");
    state.transfer_logs_enabled->store(true);
    // As the desktop runs it: entries built and written off this thread.
    state.history_writer->start(data, state.ui_event_queue);
    TransferJob job;
    if (shape == Shape::SendFolder) {
      key = "send:bench";
      job.kind = JobKind::Send;
      job.peer_name = "Bench Receiver";
      job.transfer_begun = true;
      job.send_items = {SendListItem{items, ItemKind::Folder}};
    } else {
      key = std::string(kReceiveServiceKey);
      job.kind = JobKind::ReceiveService;
      job.pairing_code = key;
    }
    job.row_key = key;
    state.jobs[key] = std::move(job);
    if (shape == Shape::SendFolder) put_batch_row(state, key);
    sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    state.children[key] = ChildProcess{-1, sink};
  }
  ~Desk() {
    if (sink >= 0) ::close(sink);
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // As the child's output reader hands a line over.
  void push(const std::string& line) {
    state.ui_event_queue->push(
        ChildLine{key, line, prepare_request_line(line), saved_item_size(line)});
  }
};

// The history page's details panel, in a window of its own drawn only when
// asked: opening an entry's details times its rows being built, laid out and
// drawn, as the window does before it shows the next frame. Its engine is
// the desktop's: the font, the icons and the rows' pictures drawn as there.
struct DetailsPanel {
  CatalogTranslator translator;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> item;

  DetailsPanel(facades::MainWindow& main, std::shared_ptr<models::ImageStore> images) {
    prepare_ui_engine(engine, translator);
    engine.addImageProvider(QLatin1String(models::kImageProviderId),
                            new models::ImageProvider(std::move(images)));
    window.resize(900, 700);
    QQmlComponent component(&engine);
    component.setData("import KorvaLine.Ui\n"
                      "HistoryEntryDetails { width: 900; visible_top: 0; visible_bottom: 700 }\n",
                      QUrl(QStringLiteral("qrc:/bench/details.qml")));
    item.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("facade"), QVariant::fromValue(&main)}})));
    if (!item) {
      std::fprintf(stderr, "details panel: %s\n", qPrintable(component.errorString()));
      return;
    }
    item->setParentItem(window.contentItem());
    // The window has drawn before, as the desktop's has when an entry opens.
    draw();
  }
  void draw() { (void)window.grabWindow(); }
  // The details scrolled at once to the end of their `rows` rows (of 50 px
  // and a 6 px gap), then a frame every 17 ms until the last row is made:
  // the longest frame (its events handled and drawn) and how many there were.
  std::pair<double, int> scroll_to_end(int rows) {
    auto* repeater = item ? item->findChild<QObject*>(QStringLiteral("rows")) : nullptr;
    if (repeater == nullptr || rows <= 0) return {-1, 0};
    const double end = 56.0 * rows;
    auto start = BenchClock::now();
    item->setProperty("visible_top", end - 700);
    item->setProperty("visible_bottom", end);
    draw();
    double longest = ms_between(start, BenchClock::now());
    int frames = 1;
    while (repeater->property("count").toInt() < rows && frames < 2000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(17));
      start = BenchClock::now();
      QCoreApplication::processEvents();
      draw();
      longest = std::max(longest, ms_between(start, BenchClock::now()));
      ++frames;
    }
    return {longest, frames};
  }
  // The file rows whose whole view is built.
  size_t built_rows() const { return item ? count_named(item.get(), QStringLiteral("fileItem")) : 0; }
  static size_t count_named(const QQuickItem* under, const QString& name) {
    size_t n = 0;
    for (const QQuickItem* child : under->childItems()) {
      n += (child->objectName() == name ? 1 : 0) + count_named(child, name);
    }
    return n;
  }
};

struct Burst {
  double us_per_line = 0;
  double history_ms = 0;
  // The longest tick, and whether it was the one that wrote the history
  // entry.
  double longest_tick_ms = 0;
  bool longest_tick_wrote_history = false;
};

// Every line queued, then ticks as the loop runs them until the history
// entry is there.
Burst run_burst(Shape shape, const std::vector<std::string>& lines, const fs::path& data,
                const fs::path& items) {
  Desk desk(shape, data, items);
  const size_t first = manual(shape) ? kLinesBeforeAnswer : lines.size();
  for (size_t i = 0; i < first; ++i) desk.push(lines[i]);
  if (manual(shape)) {
    while (!request_waits(desk.state, desk.key)) {
      dispatch_ui_events_for(desk.state, desk.shell, kEventBudget);
    }
    accept_shown_request(desk.state, desk.key);
    for (size_t i = first; i < lines.size(); ++i) desk.push(lines[i]);
  }
  Burst burst;
  const auto start = BenchClock::now();
  while (desk.state.history.empty()) {
    const auto tick = BenchClock::now();
    dispatch_ui_events_for(desk.state, desk.shell, kEventBudget);
    const double tick_ms = ms_between(tick, BenchClock::now());
    if (tick_ms > burst.longest_tick_ms) {
      burst.longest_tick_ms = tick_ms;
      burst.longest_tick_wrote_history = !desk.state.history.empty();
    }
    if (ms_between(start, BenchClock::now()) > 600'000) {
      std::fprintf(stderr, "burst: no history entry after 10 minutes\n");
      break;
    }
  }
  burst.history_ms = ms_between(start, BenchClock::now());
  burst.us_per_line = 1000.0 * burst.history_ms / static_cast<double>(lines.size());
  return burst;
}

struct Live {
  double longest_gap_ms = 0;
  // The longest gap that ended after the last line (the wind-down: the
  // history entry being made), and when it ended, from the last line.
  double longest_after_end_gap_ms = 0;
  double longest_after_end_at_ms = 0;
  // The longest while the items' lines flowed: after the request (the
  // first tenth of the lines) until the last line.
  double longest_mid_gap_ms = 0;
  size_t gaps_over_100ms = 0;
  double history_after_end_ms = -1;
  // The manual case: from the answer to the history entry.
  double history_after_accept_ms = -1;
  // The most the heap held beyond what it held before the case; what it held
  // as the last line came, and once the entry was in the history.
  double peak_mb = 0;
  double at_last_line_mb = -1;
  double held_after_mb = -1;
  // The window's thread time of the refresh that first showed the entry,
  // the one that opened it and one after that.
  double history_first_show_ms = -1;
  double history_open_ms = -1;
  double history_refresh_ms = -1;
  // Opening the details with the panel's rows built, laid out and drawn, and
  // how many file rows it built in full.
  double details_frame_ms = -1;
  size_t details_built_rows = 0;
  // Then the details scrolled to their end at once: the longest frame until
  // their last row was there, and how many frames that took.
  double details_to_end_ms = -1;
  int details_to_end_frames = 0;
  // A frame of the open details with nothing changed: what any frame costs.
  double details_redraw_ms = -1;
  // The frames that follow the open (the rows beyond the view made, the
  // files' facts from the worker taken in): the longest, and how many rows
  // were built in full after them.
  double details_after_open_ms = -1;
  size_t details_after_open_rows = 0;
  // The history page's view alone, new, showing the entry and opening it.
  double page_show_ms = -1;
  double page_open_ms = -1;
};

// Lines at `per_second` items' pace from another thread, the desktop's loop
// and window refresh on this one.
Live run_live(Shape shape, const std::vector<std::string>& lines, size_t lines_per_item,
              double per_second, const fs::path& data, const fs::path& items) {
  const double heap_before = heap_mb();
  Live live;
  {
    Desk desk(shape, data, items);
    const auto images = std::make_shared<models::ImageStore>();
    models::ImageStore& store = *images;
    gui::ThemeIconSource icons;
    facades::MainWindow main(&store);
    facades::TransferTasksWindow tasks(&store);
    facades::IncomingRequestWindow request(&store);
    gui::SecondaryWindows windows;
    windows.tasks = &tasks;
    windows.tasks_visible = true;
    windows.request = &request;
    gui::WindowViews views(icons);
    DetailsPanel details(main, images);
    LoopHooks hooks;
    const auto timed_refresh = [&] {
      const auto start = BenchClock::now();
      views.refresh(desk.state, main, windows);
      return ms_between(start, BenchClock::now());
    };
    hooks.refresh = [&] {
      const double ms = timed_refresh();
      if (live.history_first_show_ms < 0 && !desk.state.history.empty()) {
        live.history_first_show_ms = ms;
      }
    };
    hooks.plan = [&] { return plan_next_tick(desk.state); };
    DesktopLoop loop(desk.state, desk.shell, hooks);
    desk.state.ui_event_queue->set_waker([&loop] { loop.wake_from_any_thread(); });
    QEventLoop events;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &loop, [&loop] { loop.schedule(); });

    std::atomic<bool> fed{false};
    std::atomic<bool> flowing{false};
    std::atomic<int64_t> end_ns{0};
    std::atomic<bool> answered{!manual(shape)};
    BenchClock::time_point answered_at;
    std::thread feeder([&] {
      auto start = BenchClock::now();
      size_t base = 0;
      const double lines_per_sec = per_second * static_cast<double>(lines_per_item);
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i == kLinesBeforeAnswer && !answered) {
          while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          start = BenchClock::now();
          base = i;
        }
        if (i % 64 == 0) {
          const auto due = start + std::chrono::duration_cast<BenchClock::duration>(
                                       std::chrono::duration<double>(
                                           static_cast<double>(i - base) / lines_per_sec));
          std::this_thread::sleep_until(due);
        }
        desk.push(lines[i]);
        if (i == lines.size() / 10) flowing = true;
      }
      end_ns = BenchClock::now().time_since_epoch().count();
      fed = true;
    });

    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    frame.setInterval(16);
    auto last = BenchClock::now();
    size_t frames = 0;
    QObject::connect(&frame, &QTimer::timeout, [&] {
      const auto now = BenchClock::now();
      const double gap = ms_between(last, now);
      live.longest_gap_ms = std::max(live.longest_gap_ms, gap);
      if (gap > 100) ++live.gaps_over_100ms;
      if (flowing && !fed) live.longest_mid_gap_ms = std::max(live.longest_mid_gap_ms, gap);
      if (fed) {
        const BenchClock::time_point end{BenchClock::duration(end_ns.load())};
        if (now > end && gap > live.longest_after_end_gap_ms) {
          live.longest_after_end_gap_ms = gap;
          live.longest_after_end_at_ms = ms_between(end, now);
        }
      }
      last = now;
      // The heap every fourth frame: reading it walks the allocator's free
      // lists on this thread, which would otherwise take a part of each frame.
      if (++frames % 4 == 0 || (fed && live.at_last_line_mb < 0)) {
        const double heap = heap_mb() - heap_before;
        live.peak_mb = std::max(live.peak_mb, heap);
        if (fed && live.at_last_line_mb < 0) live.at_last_line_mb = heap;
      }
      // The user reads the request for a moment, then accepts.
      if (!answered && request_waits(desk.state, desk.key)) {
        accept_shown_request(desk.state, desk.key);
        answered_at = BenchClock::now();
        answered = true;
      }
      if (fed && !desk.state.history.empty() && live.history_open_ms < 0) {
        const BenchClock::time_point end{BenchClock::duration(end_ns.load())};
        live.history_after_end_ms = ms_between(end, now);
        if (manual(shape)) live.history_after_accept_ms = ms_between(answered_at, now);
        // The user opens the entry's details, as its toggle does.
        desk.state.history_view.expanded_history_ids.insert(desk.state.history.back().id);
        const auto open = BenchClock::now();
        live.history_open_ms = timed_refresh();
        details.draw();
        live.details_frame_ms = ms_between(open, BenchClock::now());
        live.details_built_rows = details.built_rows();
        const auto redraw = BenchClock::now();
        details.draw();
        live.details_redraw_ms = ms_between(redraw, BenchClock::now());
        live.history_refresh_ms = timed_refresh();
        live.held_after_mb = heap_mb() - heap_before;
        events.quit();
      }
    });
    frame.start();
    loop.start();
    events.exec();
    loop.stop();
    desk.state.ui_event_queue->set_waker(nullptr);
    frame.stop();
    feeder.join();
    if (!desk.state.history.empty()) {
      // A frame every 17 ms for a while, each with the window's refresh.
      double longest = 0;
      for (int i = 0; i < kFramesAfterOpen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(17));
        const auto start = BenchClock::now();
        QCoreApplication::processEvents();
        timed_refresh();
        details.draw();
        longest = std::max(longest, ms_between(start, BenchClock::now()));
      }
      live.details_after_open_ms = longest;
      live.details_after_open_rows = details.built_rows();
    }
    if (!desk.state.history.empty()) {
      const auto [longest, frames] = details.scroll_to_end(main.history_detail_rows_model()->rowCount());
      live.details_to_end_ms = longest;
      live.details_to_end_frames = frames;
    }
    if (!desk.state.history.empty()) {
      gui::RefreshContext context(icons);
      gui::HistoryView page(context);
      facades::MainWindow fresh(&store);
      const auto page_refresh = [&] {
        const auto start = BenchClock::now();
        context.begin(desk.state);
        page.refresh(desk.state, context, fresh);
        return ms_between(start, BenchClock::now());
      };
      desk.state.history_view.expanded_history_ids.clear();
      live.page_show_ms = page_refresh();
      desk.state.history_view.expanded_history_ids.insert(desk.state.history.back().id);
      live.page_open_ms = page_refresh();
    }
  }
  return live;
}

struct Result {
  Burst burst;
  Live live;
};

Result run_case(Shape shape, size_t n, double per_second, const fs::path& root) {
  const fs::path items = files_on_disk(root, n);
  const bool send = shape == Shape::SendFolder;
  const auto lines = send ? send_lines(n)
                          : receive_lines(n, shape != Shape::ReceiveLoose, items);
  const size_t per_item = lines.size() / std::max<size_t>(n, 1);
  const fs::path data = root / ("data-" + std::to_string(n) + "-" + shape_name(shape));
  fs::remove_all(data);
  fs::create_directories(data);
  Result r;
  r.burst = run_burst(shape, lines, data / "burst", items);
  r.live = run_live(shape, lines, per_item, per_second, data / "live", items);
  return r;
}

void print(const char* shape, size_t n, const Result& r) {
  // One figure: its name after the case's, its value with `digits` decimals.
  auto figure = [&](const char* name, double value, int digits, const char* unit,
                    const char* after = "") {
    std::printf("desktop_jobs_%s_%zu_%s: %.*f %s%s\n", shape, n, name, digits, value, unit, after);
  };
  figure("per_line", r.burst.us_per_line, 2, "us");
  figure("burst_to_history", r.burst.history_ms, 1, "ms");
  figure("burst_longest_tick", r.burst.longest_tick_ms, 1, "ms",
         r.burst.longest_tick_wrote_history ? " (history entry)" : "");
  figure("longest_frame_gap", r.live.longest_gap_ms, 1, "ms");
  figure("longest_frame_gap_mid_transfer", r.live.longest_mid_gap_ms, 1, "ms");
  const std::string ended =
      " (ended " + std::to_string(static_cast<int64_t>(r.live.longest_after_end_at_ms)) +
      " ms after the last line)";
  figure("longest_frame_gap_after_last_line", r.live.longest_after_end_gap_ms, 1, "ms",
         ended.c_str());
  figure("frame_gaps_over_100ms", static_cast<double>(r.live.gaps_over_100ms), 0, "gaps");
  figure("history_after_last_line", r.live.history_after_end_ms, 1, "ms");
  figure("peak_memory", r.live.peak_mb, 1, "MB");
  figure("memory_at_last_line", r.live.at_last_line_mb, 1, "MB");
  figure("memory_held_with_entry", r.live.held_after_mb, 1, "MB");
  figure("history_first_show", r.live.history_first_show_ms, 2, "ms");
  figure("history_open_details", r.live.history_open_ms, 2, "ms");
  figure("history_open_details_drawn", r.live.details_frame_ms, 2, "ms");
  figure("history_open_details_rows_built", static_cast<double>(r.live.details_built_rows), 0,
         "rows");
  const std::string frames = " (" + std::to_string(r.live.details_to_end_frames) + " frames)";
  figure("history_details_redrawn", r.live.details_redraw_ms, 2, "ms");
  const std::string after = " (" + std::to_string(kFramesAfterOpen) + " frames; then " +
                            std::to_string(r.live.details_after_open_rows) + " rows built)";
  figure("history_details_after_open_longest_frame", r.live.details_after_open_ms, 2, "ms",
         after.c_str());
  figure("history_details_to_end_longest_frame", r.live.details_to_end_ms, 2, "ms", frames.c_str());
  figure("history_refresh_after", r.live.history_refresh_ms, 2, "ms");
  figure("history_page_alone_show", r.live.page_show_ms, 2, "ms");
  figure("history_page_alone_open", r.live.page_open_ms, 2, "ms");
  if (r.live.history_after_accept_ms >= 0) {
    figure("history_after_accept", r.live.history_after_accept_ms, 1, "ms");
  }
}

// The aims for a large transfer, each a figure against its limit: no frame
// gap over 100 ms while the items flow, the entry within 2 s of the last
// line, at most 1 KiB an item at the heap's peak, and the frame that opens
// the details within 100 ms.
void print_aims(const char* shape, size_t n, const Result& r) {
  const auto aim = [&](const char* name, double value, double limit, const char* unit) {
    std::printf("desktop_jobs_%s_%zu_aim_%s: %s (%.1f %s, at most %.0f)\n", shape, n, name,
                value >= 0 && value <= limit ? "pass" : "FAIL", value, unit, limit);
  };
  aim("frame_gap_while_items_flow", r.live.longest_mid_gap_ms, 100, "ms");
  aim("history_after_last_line", r.live.history_after_end_ms, 2000, "ms");
  aim("memory_per_item", r.live.peak_mb * 1048576.0 / static_cast<double>(n), 1024, "bytes");
  aim("open_details_frame", r.live.details_frame_ms, 100, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The details panel is drawn as the desktop draws without a GPU.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const double per_second = argc > 2 ? std::strtod(argv[2], nullptr) : 10'000;
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  const fs::path root =
      fs::temp_directory_path() / ("korva-jobs-bench-" + std::to_string(::getpid()));
  constexpr size_t kBaseline = kBaselineItems;
  const std::string only = argc > 3 ? argv[3] : "";
  for (const Shape shape : {Shape::ReceiveFolder, Shape::ReceiveFolderManual, Shape::ReceiveLoose,
                            Shape::SendFolder}) {
    if (!only.empty() && only != shape_name(shape)) continue;
    const Result base = run_case(shape, kBaseline, per_second, root);
    const Result big = run_case(shape, n, per_second, root);
    print(shape_name(shape), kBaseline, base);
    print(shape_name(shape), n, big);
    std::printf("desktop_jobs_%s_per_line_%zu_vs_%zu: %.2f x\n", shape_name(shape), n, kBaseline,
                base.burst.us_per_line > 0 ? big.burst.us_per_line / base.burst.us_per_line : 0.0);
    const auto ratio = [](double big_ms, double base_ms) { return base_ms > 0 ? big_ms / base_ms : 0.0; };
    std::printf("desktop_jobs_%s_history_first_show_%zu_vs_%zu: %.2f x\n", shape_name(shape), n,
                kBaseline, ratio(big.live.history_first_show_ms, base.live.history_first_show_ms));
    std::printf("desktop_jobs_%s_history_open_details_%zu_vs_%zu: %.2f x\n", shape_name(shape), n,
                kBaseline, ratio(big.live.history_open_ms, base.live.history_open_ms));
    std::printf("desktop_jobs_%s_history_page_alone_show_%zu_vs_%zu: %.2f x\n", shape_name(shape),
                n, kBaseline, ratio(big.live.page_show_ms, base.live.page_show_ms));
    std::printf("desktop_jobs_%s_history_open_details_drawn_%zu_vs_%zu: %.2f x\n",
                shape_name(shape), n, kBaseline,
                ratio(big.live.details_frame_ms, base.live.details_frame_ms));
    const double per_item = 1048576.0 / static_cast<double>(n);
    std::printf("desktop_jobs_%s_memory_per_item_%zu: %.0f bytes (held with the entry: %.0f)\n",
                shape_name(shape), n, big.live.peak_mb * per_item, big.live.held_after_mb * per_item);
    print_aims(shape_name(shape), n, big);
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
