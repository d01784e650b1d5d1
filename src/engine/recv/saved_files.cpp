#include "engine/recv/saved_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <optional>
#include <set>
#include <thread>

#include "core/hex.hpp"
#include "core/number.hpp"
#include "core/runtime.hpp"
#include "engine/recv/partials_entry.hpp"

namespace korva::engine::recv {

namespace {

// Saved files whose lines are written together, off the saving path: that
// many, or as soon as their bytes (a digest check each on a retry) add up.
constexpr size_t kSavedWriteEvery = 512;
constexpr uint64_t kSavedWriteEveryBytes = 64ull << 20;
// Longer than a tick of the file system's clock: a file saved this long ago
// is most likely stamped before the clock's now.
constexpr auto kSavedClockTick = std::chrono::milliseconds(20);
// Rounds of a millisecond the last lines wait for the clock at most.
constexpr int kSavedClockTries = 50;

// Every log open in this process, for settle_all_saved_files().
struct OpenLogs {
  std::mutex mutex;
  std::set<SavedFiles*> logs;
};
OpenLogs& open_logs() {
  static OpenLogs logs;
  return logs;
}

int64_t stamp_nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void encode_saved_line(uint8_t* out, const Sha256Digest& path, const FileStamp& stamp) {
  std::memcpy(out + SavedLine::kPathAt, path.data(), path.size());
  store_le64(out + SavedLine::kSizeAt, stamp.size);
  store_le64(out + SavedLine::kInodeAt, stamp.inode);
  store_le64(out + SavedLine::kModifiedAt, static_cast<uint64_t>(stamp.modified));
  store_le64(out + SavedLine::kChangedAt, static_cast<uint64_t>(stamp.changed));
}

}  // namespace

std::string remembered_folder_key(const std::string& folder_name) {
  Sha256 h;
  h.update(std::string_view("folder\0", 7));
  h.update(folder_name);
  return to_hex(h.finish());
}

std::string saved_files_name(const std::string& folder_name) {
  return remembered_folder_key(folder_name) + std::string(kSavedFilesSuffix);
}

FileStamp FileStamp::of(const struct stat& st) noexcept {
  return {static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
          stamp_nanoseconds(st.st_mtim), stamp_nanoseconds(st.st_ctim)};
}

SavedStamps read_saved_stamps(std::span<const uint8_t> log) {
  SavedStamps stamps;
  if (log.size() < kSavedFilesMagic.size() ||
      std::memcmp(log.data(), kSavedFilesMagic.data(), kSavedFilesMagic.size()) != 0) {
    return stamps;
  }
  stamps.reserve((log.size() - kSavedFilesMagic.size()) / SavedLine::kBytes);
  for (size_t at = kSavedFilesMagic.size(); at + SavedLine::kBytes <= log.size();
       at += SavedLine::kBytes) {
    const uint8_t* line = log.data() + at;
    Sha256Digest path;
    std::memcpy(path.data(), line + SavedLine::kPathAt, path.size());
    stamps[path] = {load_le64(line + SavedLine::kSizeAt), load_le64(line + SavedLine::kInodeAt),
                    static_cast<int64_t>(load_le64(line + SavedLine::kModifiedAt)),
                    static_cast<int64_t>(load_le64(line + SavedLine::kChangedAt))};
  }
  return stamps;
}

void settle_all_saved_files() noexcept {
  OpenLogs& open = open_logs();
  std::lock_guard lock(open.mutex);
  for (SavedFiles* log : open.logs) log->settle();
}

SavedFiles::SavedFiles(std::shared_ptr<const PartialsFolder> partials,
                       std::vector<std::string> names)
    : partials_(std::move(partials)), names_(std::move(names)) {
  OpenLogs& open = open_logs();
  std::lock_guard lock(open.mutex);
  open.logs.insert(this);
}

SavedFiles::~SavedFiles() {
  {
    OpenLogs& open = open_logs();
    std::lock_guard lock(open.mutex);
    open.logs.erase(this);
  }
  if (!closed_) write_lines(std::move(noted_), true);
}

void SavedFiles::note(size_t log, const Sha256Digest& path, uint64_t size,
                      const std::string& destination) noexcept try {
  std::lock_guard lock(mutex_);
  if (closed_ || log >= names_.size()) return;
  noted_.push_back(
      {static_cast<uint32_t>(log), false, path, destination, std::chrono::steady_clock::now()});
  ++fresh_;
  fresh_bytes_ += size;
  if (!writing_ && (fresh_ >= kSavedWriteEvery || fresh_bytes_ >= kSavedWriteEveryBytes)) {
    start_writer();
  }
} catch (...) {
}

void SavedFiles::start_writer() {
  writing_ = true;
  fresh_ = 0;
  fresh_bytes_ = 0;
  try {
    asio::post(korva::detail::blocking_pool(),
               [self = shared_from_this()] { self->run_writer(); });
  } catch (...) {
    writing_ = false;
  }
}

void SavedFiles::run_writer() noexcept {
  std::vector<Noted> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(noted_);
  }
  std::vector<Noted> left = write_lines(std::move(taken), false);
  std::lock_guard lock(mutex_);
  if (!closed_) {
    try {
      noted_.insert(noted_.begin(), std::make_move_iterator(left.begin()),
                    std::make_move_iterator(left.end()));
    } catch (...) {
    }
  }
  writing_ = false;
  if (!closed_ && (fresh_ >= kSavedWriteEvery || fresh_bytes_ >= kSavedWriteEveryBytes)) {
    start_writer();
  }
  idle_.notify_all();
}

void SavedFiles::settle() noexcept try {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !writing_; });
  if (closed_ || noted_.empty()) return;
  writing_ = true;
  std::vector<Noted> taken;
  taken.swap(noted_);
  fresh_ = 0;
  fresh_bytes_ = 0;
  lock.unlock();
  // The clock moves on within a tick of the file system's (a few
  // milliseconds); past that, the files left are checked by their digests.
  for (int tries = 0; !taken.empty() && tries < kSavedClockTries; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto& n : taken) n.deferred = false;
    taken = write_lines(std::move(taken), true);
  }
  lock.lock();
  writing_ = false;
  idle_.notify_all();
} catch (...) {
}

void SavedFiles::close() noexcept try {
  std::unique_lock lock(mutex_);
  closed_ = true;
  noted_.clear();
  idle_.wait(lock, [this] { return !writing_; });
} catch (...) {
}

std::vector<SavedFiles::Noted> SavedFiles::write_lines(std::vector<Noted> noted,
                                                       bool all) noexcept {
  std::vector<Noted> left;
  const auto young = std::chrono::steady_clock::now() - kSavedClockTick;
  try {
    std::stable_sort(noted.begin(), noted.end(),
                     [](const Noted& a, const Noted& b) { return a.log < b.log; });
    // The file system's clock now, as it stamps files: the first log's own
    // change time, set first (every log is in one folder). A file last
    // changed before it shows any later change in its change time; one
    // changed at that very time might not.
    std::optional<int64_t> now;
    std::vector<uint8_t> lines;
    for (size_t at = 0, end = 0; at < noted.size(); at = end) {
      const uint32_t log = noted[at].log;
      for (end = at; end < noted.size() && noted[end].log == log; ++end) {
      }
      const int fd = open_partials_entry(partials_->fd(), names_[log].c_str(), O_WRONLY | O_APPEND,
                                         EntryMaking::IfMissing, 0600)
                         .fd;
      if (fd < 0) continue;
      const ItemFile file(fd);
      struct stat st;
      if (::fstat(fd, &st) != 0) continue;
      uint64_t length = static_cast<uint64_t>(st.st_size);
      if (length == 0) {
        if (::write(fd, kSavedFilesMagic.data(), kSavedFilesMagic.size()) !=
            static_cast<ssize_t>(kSavedFilesMagic.size())) {
          continue;
        }
        length = kSavedFilesMagic.size();
      }
      if (!now) {
        if (::futimens(fd, nullptr) != 0 || ::fstat(fd, &st) != 0) continue;
        now = stamp_nanoseconds(st.st_ctim);
      }
      lines.clear();
      for (size_t i = at; i < end; ++i) {
        Noted& n = noted[i];
        if (!all && n.noted_at > young) {
          left.push_back(std::move(n));
          continue;
        }
        if (::lstat(n.destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const FileStamp stamp = FileStamp::of(st);
        if (stamp.changed >= *now) {
          // Once more in the next round, when the clock has moved on.
          if (!n.deferred) {
            n.deferred = true;
            left.push_back(std::move(n));
          }
          continue;
        }
        const size_t line = lines.size();
        lines.resize(line + SavedLine::kBytes);
        encode_saved_line(lines.data() + line, n.path, stamp);
      }
      // Whole lines only: one cut short (a full disk) is taken back, so
      // the lines appended after it stay in step.
      size_t written = 0;
      while (written < lines.size()) {
        const ssize_t n = ::write(fd, lines.data() + written, lines.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
      }
      if (written < lines.size() && written % SavedLine::kBytes != 0) {
        [[maybe_unused]] const int cut = ::ftruncate(
            fd, static_cast<off_t>(length + written - written % SavedLine::kBytes));
      }
    }
  } catch (...) {
  }
  return left;
}

}  // namespace korva::engine::recv
