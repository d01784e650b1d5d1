#include "desktop/base/history/history_writer.hpp"

#include <fmt/format.h>
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <set>
#include <system_error>

#include "desktop/base/files/logs.hpp"

namespace korva::desktop {

HistoryWriter::~HistoryWriter() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool HistoryWriter::start(const std::filesystem::path& dir, UiEventQueueHandle queue) {
  if (thread_.joinable()) return false;
  queue_ = std::move(queue);
  try {
    thread_ = std::thread([this, dir] {
      ::pthread_setname_np(::pthread_self(), "korva-history");
      run(dir);
    });
  } catch (const std::system_error& e) {
    write_lifecycle_log(fmt::format("history writer did not start: {}", e.what()));
    return false;
  }
  return true;
}

void HistoryWriter::add(std::string id, HistoryBuild build, HistoryThen then) {
  {
    const std::lock_guard lock(mutex_);
    work_.push_back(Work{std::move(id), std::move(build), std::move(then), {}});
  }
  wake_.notify_all();
}

void HistoryWriter::remove(std::vector<std::string> ids) {
  {
    const std::lock_guard lock(mutex_);
    work_.push_back(Work{{}, {}, {}, std::move(ids)});
  }
  wake_.notify_all();
}

void HistoryWriter::flush() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return work_.empty() && !busy_; });
}

void HistoryWriter::run(std::filesystem::path dir) {
  // The file as the desktop read it at start-up.
  entries_ = read_history_file(dir);
  while (true) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      if (work_.empty()) idle_.notify_all();
      wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;
      work = std::move(work_.front());
      work_.pop_front();
      busy_ = true;
    }
    if (work.build) {
      add_entry(work);
    } else {
      const std::set<std::string> gone(work.remove.begin(), work.remove.end());
      std::erase_if(entries_, [&](const HistoryRecord& entry) { return gone.contains(entry.id); });
    }
    write(dir);
#if defined(__GLIBC__)
    // A large transfer's lines, its job record and the entry's making were
    // freed on several threads; their pages would stay the desktop's until
    // reused. The entry is in now: hand them back.
    ::malloc_trim(0);
#endif
  }
}

void HistoryWriter::add_entry(Work& work) {
  std::optional<HistoryRecord> record;
  try {
    record = work.build();
  } catch (const std::exception& e) {
    write_lifecycle_log(fmt::format("history entry could not be built: {}", e.what()));
  }
  // What it was built from goes before the line is made.
  work.build = nullptr;
  if (!record) return;
  record->id = std::move(work.id);
  // Worked out here, the window shows a large entry without reading it all.
  (void)record->items.facts();
  (void)record->item_names.facts();
  // The window shows the entry now: making its line and writing the file
  // take seconds on a busy disk. The copy shares the lists; anything handed
  // over later (its removal too) reaches the file after it.
  push_ui_event(queue_, HistoryEntryMade{std::make_shared<MadeHistoryEntry>(
                            MadeHistoryEntry{*record, std::move(work.then)})});
  entries_.push_back(std::move(*record));
  if (entries_.size() > kHistoryLimit) entries_.erase(entries_.begin());
}

void HistoryWriter::write(const std::filesystem::path& dir) const {
  if (const auto ec = write_history_file(dir, entries_)) {
    write_lifecycle_log(fmt::format("history file not written: {}", ec.message()));
  }
}

}  // namespace korva::desktop
