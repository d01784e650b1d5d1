/*
 * Answers questions about paths from memory, so that the caller seldom waits on the disk. A lookup
 * that finds its entry stale puts the key in unsent_; send_queued moves it to requests_, the
 * worker stats it and pushes an answer, and the next take_rechecks merges that into entries_. Only
 * requests_, answers_ and stopping_ are shared with the worker, under mutex_. Entries and timing
 * fields have no lock, so the public calls belong on one thread.
 */
#include "desktop/base/refresh/file_facts.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace korva::desktop::refresh {

namespace fs = std::filesystem;

namespace {
// Facts not asked for during this long are dropped.
constexpr auto kForgetAfter = std::chrono::seconds(60);
// A recheck asked for is taken in this long after (the worker needs far less).
constexpr auto kAnswerWait = std::chrono::milliseconds(120);
}  // namespace

FileFacts read_file_facts(const fs::path& path) {
  FileFacts f;
  if (path.empty()) return f;
  // One call where status, size and time would each stat the path again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return f;
  f.exists = true;
  f.is_directory = S_ISDIR(st.st_mode);
  f.is_file = S_ISREG(st.st_mode);
  if (f.is_file) f.size = static_cast<uint64_t>(st.st_size);
  f.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return f;
}

FileFactsCache::FileFactsCache(Clock::duration recheck_after, bool worker)
    : recheck_after_(recheck_after) {
  // Started in the body, once every member is initialised, because the loop uses the mutex and
  // queues at once.
  if (worker) worker_ = std::thread([this] { worker_loop(); });
}

FileFactsCache::~FileFactsCache() {
  {
    // Setting the flag under the mutex keeps the worker from missing the wake-up between testing
    // its condition and sleeping. The lock is released before the join, since the worker needs it
    // to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

FileFacts FileFactsCache::facts(const fs::path& path, Clock::time_point now) {
  return lookup(path, now, false);
}

FileFacts FileFactsCache::facts_later(const fs::path& path, Clock::time_point now) {
  return lookup(path, now, true);
}

FileFacts FileFactsCache::lookup(const fs::path& path, Clock::time_point now, bool later) {
  std::string key = path.native();
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (later) {
      Entry e{FileFacts{}, false, now, now, true, now};
      it = entries_.emplace(std::move(key), e).first;
      // The key was moved into the map, so the entry's own copy is queued.
      queue(it->first);
      return it->second.facts;
    }
    ++direct_lookups_;
    Entry e{read_file_facts(path), true, now, now, false, {}};
    return entries_.emplace(std::move(key), e).first->second.facts;
  }
  Entry& e = it->second;
  e.used_at = now;
  if (!e.known && !later) {
    // Wanted now after all; the worker's answer still comes and is taken in.
    ++direct_lookups_;
    e.facts = read_file_facts(path);
    e.known = true;
    e.checked_at = now;
    return e.facts;
  }
  // The queued flag allows one outstanding request per path, and the old facts are served
  // meanwhile. With a 2 s interval, facts checked at 10.0 s are requeued by a lookup at 12.0 s,
  // not at 11.9 s.
  if (!e.queued && now - e.checked_at >= recheck_after_) {
    e.queued = true;
    e.queued_at = now;
    queue(it->first);
  }
  return e.facts;
}

void FileFactsCache::queue(const std::string& key) { unsent_.push_back(key); }

void FileFactsCache::send_queued() {
  if (unsent_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& key : unsent_) requests_.push_back(std::move(key));
  }
  unsent_.clear();
  wake_.notify_one();
}

bool FileFactsCache::take_rechecks(Clock::time_point now) {
  last_pass_ = now;
  send_queued();
  std::vector<Answer> answers;
  if (worker_.joinable()) {
    std::lock_guard lock(mutex_);
    answers.swap(answers_);
  } else {
    std::deque<std::string> requests;
    {
      std::lock_guard lock(mutex_);
      requests.swap(requests_);
    }
    for (auto& key : requests) answers.push_back({key, read_file_facts(fs::path(key))});
  }
  bool changed = false;
  for (auto& a : answers) {
    auto it = entries_.find(a.key);
    if (it == entries_.end()) continue;
    it->second.queued = false;
    it->second.known = true;
    it->second.checked_at = now;
    // A path first read as missing that turns out to be missing becomes known here without
    // reporting a change.
    if (!(it->second.facts == a.facts)) {
      it->second.facts = a.facts;
      changed = true;
    }
  }
  forget_unused(now);
  return changed;
}

std::optional<FileFactsCache::Clock::time_point> FileFactsCache::next_due() const {
  std::optional<Clock::time_point> due;
  for (const auto& [key, e] : entries_) {
    // Paths not asked for since the last pass began cause no wake-up, unless an answer is pending.
    if (!e.queued && e.used_at < last_pass_) continue;
    // An answer not in yet by a refresh is looked for again a wait later,
    // not on every tick until the worker gets to it.
    const Clock::time_point at =
        e.queued ? std::max(e.queued_at, last_pass_) + kAnswerWait : e.checked_at + recheck_after_;
    if (!due || at < *due) due = at;
  }
  return due;
}

void FileFactsCache::forget_unused(Clock::time_point now) {
  if (now - last_sweep_ < kForgetAfter) return;
  last_sweep_ = now;
  std::erase_if(entries_, [&](const auto& kv) {
    // Queued entries stay so that their answer finds them. Sweeps are at least 60 s apart, so a
    // path unused for 59 s at one sweep lasts until the next.
    return !kv.second.queued && now - kv.second.used_at >= kForgetAfter;
  });
}

void FileFactsCache::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !requests_.empty(); });
    if (stopping_) return;
    std::deque<std::string> batch;
    batch.swap(requests_);
    lock.unlock();
    // The stats run unlocked, so a slow folder does not block the caller. Stopping is checked
    // after each path, which abandons the rest of the batch.
    for (auto& key : batch) {
      FileFacts facts = read_file_facts(fs::path(key));
      lock.lock();
      answers_.push_back({std::move(key), facts});
      const bool stop = stopping_;
      lock.unlock();
      if (stop) break;
    }
    lock.lock();
  }
}

}  // namespace korva::desktop::refresh
