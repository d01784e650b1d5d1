#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korva::desktop::refresh {

// What the windows need to know of a path: whether it can be examined, what
// it is, its length and modification time.
struct FileFacts {
  bool exists = false;
  bool is_directory = false;
  bool is_file = false;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileFacts&) const = default;
};

// Looks a path up now, with one stat (follows links; any failure reads as
// missing).
FileFacts read_file_facts(const std::filesystem::path& path);

// File facts for the refresh, which runs on every tick and must never wait
// for a slow or network folder. A path seen for the first time (one the user
// has just added, or details just opened) is looked up at once, or, asked
// for `later`, by the worker while it reads as missing; after that the
// refresh reads the remembered facts, and facts older than the recheck
// interval are looked up again on the worker, whose answers a later refresh
// takes in. Paths not asked for in a while are forgotten.
class FileFactsCache {
 public:
  using Clock = std::chrono::steady_clock;

  // Without a worker the rechecks run inside take_rechecks (for tests).
  explicit FileFactsCache(Clock::duration recheck_after = std::chrono::seconds(2),
                          bool worker = true);
  ~FileFactsCache();
  FileFactsCache(const FileFactsCache&) = delete;
  FileFactsCache& operator=(const FileFactsCache&) = delete;

  FileFacts facts(const std::filesystem::path& path, Clock::time_point now);
  // The same, but a path seen for the first time is not looked up here: it
  // reads as missing until the worker's answer is taken in (a path the
  // window lists but does not show yet).
  FileFacts facts_later(const std::filesystem::path& path, Clock::time_point now);
  // Takes in the answers of finished rechecks; true when a fact changed.
  bool take_rechecks(Clock::time_point now);
  // Hands the paths asked for since the last call to the worker, under one
  // lock: an entry opening queues hundreds, and a lock and wake-up for each
  // made the refresh wait on the worker's turns on a busy machine. The next
  // take_rechecks sends any still held.
  void send_queued();
  // When a refresh next has work here: a recheck of a path the last refresh
  // showed, or an answer to take in. None while there is neither.
  std::optional<Clock::time_point> next_due() const;

  // How many paths were looked up on the caller's thread (first sightings).
  uint64_t direct_lookups() const { return direct_lookups_; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    FileFacts facts;
    // False until the path was first looked up (asked for later).
    bool known = true;
    Clock::time_point checked_at;
    Clock::time_point used_at;
    bool queued = false;
    Clock::time_point queued_at;
  };
  struct Answer {
    std::string key;
    FileFacts facts;
  };
  FileFacts lookup(const std::filesystem::path& path, Clock::time_point now, bool later);
  void queue(const std::string& key);
  void worker_loop();
  void forget_unused(Clock::time_point now);

  Clock::duration recheck_after_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t direct_lookups_ = 0;
  Clock::time_point last_sweep_{};
  // When the last refresh began (took its rechecks in).
  Clock::time_point last_pass_{};

  // Queued on the caller's thread, not yet handed to the worker.
  std::vector<std::string> unsent_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> requests_;
  std::vector<Answer> answers_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace korva::desktop::refresh
