#pragma once

// The history file's one writer. Once started, entries are built, added and
// the file rewritten on a thread of the writer's own, one job after another
// in the order they were handed over: an entry of 100,000 items takes
// a second or more to build and write, and the window keeps drawing
// meanwhile. Each entry comes back to the UI thread as a `HistoryEntryMade`
// event once built, before the file is rewritten with it (the file follows
// in order; `flush` waits for it). Before it is started (tests), nothing is
// queued: the callers build and write at once (history_entries.hpp).

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/history/history_file.hpp"

namespace korva::desktop {

struct AppState;
class DesktopShell;

// Builds one entry; none when there is nothing to record.
using HistoryBuild = std::function<std::optional<HistoryRecord>()>;
// Runs on the UI thread once the entry is in the history.
using HistoryThen = std::function<void(AppState&, DesktopShell&, const HistoryRecord&)>;

// An entry the writer has built, on its way into the history.
struct MadeHistoryEntry {
  HistoryRecord record;
  HistoryThen then;
};

class HistoryWriter {
 public:
  HistoryWriter() = default;
  // Finishes what was handed over, then stops.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Takes the work over from now on, going on from the file as `dir` holds
  // it; built entries go to `queue`. False (and nothing changes) when the
  // thread cannot start or it runs already.
  bool start(const std::filesystem::path& dir, UiEventQueueHandle queue);
  bool started() const { return thread_.joinable(); }

  // Builds the entry, gives it `id`, adds it after every entry handed over
  // before it (the oldest beyond the limit go) and rewrites the file.
  void add(std::string id, HistoryBuild build, HistoryThen then);
  // Takes these entries out of the file.
  void remove(std::vector<std::string> ids);
  // Returns once everything handed over is in the file.
  void flush();

 private:
  struct Work {
    std::string id;
    HistoryBuild build;
    HistoryThen then;
    std::vector<std::string> remove;
  };
  void run(std::filesystem::path dir);
  void write(const std::filesystem::path& dir) const;
  void add_entry(Work& work);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Work> work_;
  bool busy_ = false;
  bool stopping_ = false;
  UiEventQueueHandle queue_;
  // The file's entries, oldest first; only the writer's thread touches them.
  // Their lines are made as the file is written, never kept: a line is as
  // large as its entry's lists, and the window's history shares the lists.
  std::vector<HistoryRecord> entries_;
  std::thread thread_;
};

}  // namespace korva::desktop
