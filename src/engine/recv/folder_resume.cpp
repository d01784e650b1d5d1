#include "engine/recv/folder_resume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <system_error>
#include <unordered_map>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/number.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "core/workers.hpp"
#include "engine/common/path_rules.hpp"
#include "engine/recv/partials_entry.hpp"

namespace korva::engine::recv {

namespace fs = std::filesystem;
using common::TransferItemKind;
using transfer::WireItem;

namespace {

constexpr size_t kRecordBytes = 8 + 32;
// Batches this large take their paths apart on this many threads.
constexpr size_t kParallelFromItems = 4096;
constexpr size_t kWorkers = 8;

bool is_message(TransferItemKind kind) {
  return kind == TransferItemKind::Text || kind == TransferItemKind::Image;
}

void hash_le(Sha256& h, uint64_t v) {
  std::array<uint8_t, 8> le;
  for (size_t i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(v >> (8 * i));
  h.update(le);
}

std::string join_rest(const std::vector<std::string>& components) {
  std::string rest;
  for (size_t c = 1; c < components.size(); ++c) {
    if (c > 1) rest += '/';
    rest += components[c];
  }
  return rest;
}

// One item below a folder, as its digest covers it.
void hash_item(Sha256& h, TransferItemKind kind, const std::string& rest, const WireItem& item) {
  const uint8_t kind_byte = static_cast<uint8_t>(kind);
  h.update(std::span<const uint8_t>(&kind_byte, 1));
  hash_le(h, rest.size());
  h.update(rest);
  hash_le(h, item.size);
  h.update(item.sha256);
}

// With `h` as it was left by its last finish (ready for the next).
Sha256Digest path_digest(Sha256& h, const std::string& rest) {
  h.update(std::string_view("path\0", 5));
  h.update(rest);
  return h.finish();
}

// Items below one folder at most, so a record is read whole and bounded.
constexpr size_t kMaxRecordBytes = 8 + 64 * size_t{transfer::kMaxItemCount};

// A saved-files log line: path digest, size, inode, modification and change
// time. A log grows by the files saved in each try; past a few batches'
// worth it is not read, and every file there is checked by its digest.
constexpr size_t kSavedLineBytes = 32 + 4 * 8;
constexpr size_t kMaxSavedBytes = 8 + 4 * kSavedLineBytes * size_t{transfer::kMaxItemCount};
// Saved files whose lines are written together, off the saving path: that
// many, or as soon as their bytes (a digest check each on a retry) add up.
constexpr size_t kSavedWriteEvery = 512;
constexpr uint64_t kSavedWriteEveryBytes = 64ull << 20;
// Longer than a tick of the file system's clock: a file saved this long ago
// is most likely stamped before the clock's now.
constexpr auto kSavedClockTick = std::chrono::milliseconds(20);
// Rounds of a millisecond the last lines wait for the clock at most.
constexpr int kSavedClockTries = 50;

struct Stamp {
  uint64_t size = 0;
  uint64_t inode = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;
  bool operator==(const Stamp&) const = default;
};

int64_t stamp_nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Stamp stamp_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
          stamp_nanoseconds(st.st_mtim), stamp_nanoseconds(st.st_ctim)};
}

struct DigestHash {
  size_t operator()(const Sha256Digest& d) const noexcept {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// The stamps a saved-files log holds, by path digest; none for a log that is
// not one (a torn last line is left out).
std::unordered_map<Sha256Digest, Stamp, DigestHash> saved_stamps(std::span<const uint8_t> log) {
  std::unordered_map<Sha256Digest, Stamp, DigestHash> stamps;
  if (log.size() < kSavedFilesMagic.size() ||
      std::memcmp(log.data(), kSavedFilesMagic.data(), kSavedFilesMagic.size()) != 0) {
    return stamps;
  }
  stamps.reserve((log.size() - kSavedFilesMagic.size()) / kSavedLineBytes);
  for (size_t at = kSavedFilesMagic.size(); at + kSavedLineBytes <= log.size();
       at += kSavedLineBytes) {
    Sha256Digest path;
    std::memcpy(path.data(), log.data() + at, 32);
    const uint8_t* v = log.data() + at + 32;
    stamps[path] = {load_le64(v), load_le64(v + 8), static_cast<int64_t>(load_le64(v + 16)),
                    static_cast<int64_t>(load_le64(v + 24))};
  }
  return stamps;
}

std::vector<uint8_t> read_record(int dir, const std::string& name, size_t limit = kMaxRecordBytes) {
  std::vector<uint8_t> record;
  const int fd = open_partials_entry(dir, name.c_str(), O_RDONLY, EntryMaking::None).fd;
  if (fd < 0) return record;
  const ItemFile file(fd);
  std::array<uint8_t, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    record.insert(record.end(), buf.begin(), buf.begin() + n);
    if (record.size() > limit) {
      record.clear();
      break;
    }
  }
  return record;
}

// An item's path as the folder records see it: its top-level name and the
// rest below it ("" for a top-level item); both "" for a message.
struct PathParts {
  std::string top;
  std::string rest;
};

PathParts path_parts(const WireItem& item) {
  if (is_message(item.kind)) return {};
  auto components = common::sanitize_transfer_path(item.path);
  PathParts parts;
  parts.rest = join_rest(components);
  parts.top = std::move(components.front());
  return parts;
}

// The digest of the items below each top-level folder item, in item order;
// `parts_of(i)` gives item i's PathParts.
template <class PartsOf>
std::map<std::string, Sha256Digest> digests_below(std::span<const WireItem> items,
                                                  PartsOf parts_of) {
  std::map<std::string, Sha256> hashers;
  std::set<std::string> has_body;
  for (size_t i = 0; i < items.size(); ++i) {
    const PathParts& parts = parts_of(i);
    if (items[i].kind == TransferItemKind::Directory && parts.rest.empty()) {
      hashers.try_emplace(parts.top);
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const WireItem& item = items[i];
    const PathParts& parts = parts_of(i);
    if (parts.rest.empty()) continue;  // a top-level item or a message
    auto it = hashers.find(parts.top);
    if (it == hashers.end()) continue;
    hash_item(it->second, item.kind, parts.rest, item);
    if (item.kind != TransferItemKind::Directory) has_body.insert(parts.top);
  }
  std::map<std::string, Sha256Digest> out;
  for (auto& [name, h] : hashers) {
    if (has_body.contains(name)) out.emplace(name, h.finish());
  }
  return out;
}

}  // namespace

std::map<std::string, Sha256Digest> folder_digests(std::span<const WireItem> items) {
  std::vector<PathParts> parts;
  parts.reserve(items.size());
  for (const auto& item : items) parts.push_back(path_parts(item));
  return digests_below(items, [&parts](size_t i) -> const PathParts& { return parts[i]; });
}

std::string folder_record_name(const std::string& folder_name) {
  Sha256 h;
  h.update(std::string_view("folder\0", 7));
  h.update(folder_name);
  return to_hex(h.finish()) + ".folder";
}

std::string saved_files_name(const std::string& folder_name) {
  std::string name = folder_record_name(folder_name);
  return name.replace(name.size() - 7, 7, ".saved");
}

SavedFiles::SavedFiles(std::shared_ptr<const PartialsFolder> partials,
                       std::vector<std::string> names)
    : partials_(std::move(partials)), names_(std::move(names)) {}

SavedFiles::~SavedFiles() {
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
        const Stamp stamp = stamp_of(st);
        if (stamp.changed >= *now) {
          // Once more in the next round, when the clock has moved on.
          if (!n.deferred) {
            n.deferred = true;
            left.push_back(std::move(n));
          }
          continue;
        }
        const size_t line = lines.size();
        lines.resize(line + kSavedLineBytes);
        uint8_t* out = lines.data() + line;
        std::memcpy(out, n.path.data(), 32);
        store_le64(out + 32, stamp.size);
        store_le64(out + 40, stamp.inode);
        store_le64(out + 48, static_cast<uint64_t>(stamp.modified));
        store_le64(out + 56, static_cast<uint64_t>(stamp.changed));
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
      if (written < lines.size() && written % kSavedLineBytes != 0) {
        [[maybe_unused]] const int cut = ::ftruncate(
            fd, static_cast<off_t>(length + written - written % kSavedLineBytes));
      }
    }
  } catch (...) {
  }
  return left;
}

FolderResume::FolderResume(std::shared_ptr<const PartialsFolder> partials, fs::path out_dir,
                           std::span<const WireItem> items)
    : partials_(std::move(partials)), out_dir_(std::move(out_dir)) {
  // Each path taken apart once, and each item's digests made, by a few
  // threads: a batch of 100,000 items would otherwise hold up its first body.
  struct Split {
    PathParts parts;
    Sha256Digest path{};
    Sha256Digest item{};
  };
  std::vector<Split> split(items.size());
  std::mutex failed_mutex;
  size_t failed_at = items.size();
  std::exception_ptr failure;
  const size_t workers = items.size() >= kParallelFromItems ? kWorkers : 1;
  // A hasher for each thread, used again for each of its items: a fresh
  // one each time costs more than the few bytes it hashes, and threads
  // making them at once contend for the algorithm's shared count.
  std::vector<Sha256> item_hashers(workers);
  on_workers(workers, items.size(), [&](size_t worker, size_t i) {
    const WireItem& item = items[i];
    try {
      Split& s = split[i];
      s.parts = path_parts(item);
      if (!s.parts.rest.empty()) {
        Sha256& h = item_hashers[worker];
        s.path = path_digest(h, s.parts.rest);
        hash_item(h, item.kind, s.parts.rest, item);
        s.item = h.finish();
      }
    } catch (...) {
      std::lock_guard lock(failed_mutex);
      if (i < failed_at) {
        failed_at = i;
        failure = std::current_exception();
      }
    }
    return true;
  });
  if (failure) std::rethrow_exception(failure);

  // The folders' digests cover their items in order: made here, from the
  // parts the threads took apart.
  digests_ =
      digests_below(items, [&split](size_t i) -> const PathParts& { return split[i].parts; });

  top_of_item_.resize(items.size());
  place_of_item_.resize(items.size(), UINT32_MAX);
  for (size_t i = 0; i < items.size(); ++i) {
    const WireItem& item = items[i];
    if (is_message(item.kind)) continue;
    Split& s = split[i];
    const std::string& top = s.parts.top;
    if (!digests_.contains(top)) continue;
    top_of_item_[i] = top;
    if (s.parts.rest.empty()) {
      if (item.kind == TransferItemKind::Directory) folder_item_.try_emplace(top, i);
      continue;
    }
    auto& digests = item_digests_[top];
    place_of_item_[i] = static_cast<uint32_t>(digests.size());
    digests.emplace_back(s.path, s.item);
    below_[top].push_back({std::move(s.parts.rest), item.kind == TransferItemKind::Directory,
                           item.size, item.sha256});
  }
}

std::optional<std::vector<FolderResume::Found>> FolderResume::fits(
    const fs::path& folder, const std::string& name, std::span<const uint8_t> log) const {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  const auto stamps = saved_stamps(log);
  const auto& entries = below_.at(name);
  const auto& digests = item_digests_.at(name);
  std::vector<Found> found(entries.size(), Found::Nothing);
  std::atomic<bool> misfit{false};
  const std::string base = folder.native() + '/';
  // A large folder is looked at by a few threads: a retry of one of 100,000
  // files would otherwise take several times as long to plan as its first try.
  const size_t workers = entries.size() >= kParallelFromItems ? kWorkers : 1;
  on_workers(workers, entries.size(), [&](size_t, size_t i) {
    if (misfit.load(std::memory_order_relaxed)) return false;
    const Below& entry = entries[i];
    const std::string path = base + entry.rest;
    struct stat at;
    bool fit = true;
    if (::lstat(path.c_str(), &at) != 0) {
      fit = errno == ENOENT;
    } else if (entry.is_folder) {
      fit = S_ISDIR(at.st_mode);
    } else if (!S_ISREG(at.st_mode) || static_cast<uint64_t>(at.st_size) != entry.size) {
      fit = false;
    } else {
      // The file as it was saved, or by its bytes where that cannot be told:
      // one the user changed since is theirs, not this item's.
      const auto stamp = stamps.find(digests[i].first);
      if (stamp != stamps.end() && stamp->second == stamp_of(at)) {
        found[i] = Found::Stamped;
      } else if (file_holds(path, entry.size, entry.sha256)) {
        found[i] = Found::Holds;
      } else {
        fit = false;
      }
    }
    if (!fit) misfit.store(true, std::memory_order_relaxed);
    return fit;
  });
  if (misfit.load()) return std::nullopt;
  return found;
}

bool FolderResume::check_taken() {
  struct Check {
    const std::string* name;
    size_t place;
    std::string path;
  };
  std::vector<Check> checks;
  for (const auto& name : taken_) {
    const auto& [candidate, found] = found_.at(name);
    const std::string base = (out_dir_ / candidate).native() + '/';
    const auto& entries = below_.at(name);
    for (size_t i = 0; i < found.size(); ++i) {
      if (found[i] == Found::Stamped) checks.push_back({&name, i, base + entries[i].rest});
    }
  }
  if (checks.empty()) return false;
  std::vector<uint8_t> holds(checks.size(), 0);
  const size_t workers = std::min(kWorkers, (checks.size() + 63) / 64);
  on_workers(workers, checks.size(), [&](size_t, size_t i) {
    const Below& entry = below_.at(*checks[i].name)[checks[i].place];
    holds[i] = file_holds(checks[i].path, entry.size, entry.sha256) ? 1 : 0;
    return true;
  });
  std::set<std::string> refused;
  for (size_t i = 0; i < checks.size(); ++i) {
    auto& found = found_.at(*checks[i].name).second;
    if (holds[i]) {
      found[checks[i].place] = Found::Holds;
    } else {
      refused.insert(*checks[i].name);
    }
  }
  if (refused.empty()) return false;
  for (const auto& name : refused) {
    refused_.emplace(name, found_.at(name).first);
    found_.erase(name);
  }
  taken_.clear();
  return true;
}

bool FolderResume::record_fits(const std::string& name, std::span<const uint8_t> record) const {
  const auto magic = std::string_view(reinterpret_cast<const char*>(record.data()),
                                      std::min<size_t>(record.size(), 8));
  if (magic == kFolderRecordMagic) {
    // Only the very same batch.
    return record.size() == kRecordBytes &&
           std::memcmp(record.data() + 8, digests_.at(name).data(), 32) == 0;
  }
  if (magic != kFolderItemsMagic || (record.size() - 8) % 64 != 0) return false;
  const auto& ours = item_digests_.at(name);
  const auto& below = below_.at(name);
  // A retry of the very same batch, as its record has it in item order:
  // compared as it lies, without a table of 100,000 entries.
  if ((record.size() - 8) / 64 == ours.size()) {
    bool same = true;
    bool any_body = false;
    for (size_t i = 0; same && i < ours.size(); ++i) {
      const uint8_t* at = record.data() + 8 + 64 * i;
      same = std::memcmp(at, ours[i].first.data(), 32) == 0 &&
             std::memcmp(at + 32, ours[i].second.data(), 32) == 0;
      any_body = any_body || !below[i].is_folder;
    }
    if (same) return any_body;
  }
  std::unordered_map<Sha256Digest, Sha256Digest, DigestHash> recorded;
  recorded.reserve((record.size() - 8) / 64);
  for (size_t at = 8; at < record.size(); at += 64) {
    Sha256Digest path, item;
    std::memcpy(path.data(), record.data() + at, 32);
    std::memcpy(item.data(), record.data() + at + 32, 32);
    recorded.emplace(path, item);
  }
  bool same_body = false;
  for (size_t i = 0; i < ours.size(); ++i) {
    auto it = recorded.find(ours[i].first);
    if (it == recorded.end()) continue;              // added since
    if (it->second != ours[i].second) return false;  // changed since: another batch
    same_body = same_body || !below[i].is_folder;
  }
  return same_body;
}

bool FolderResume::take_again(const std::string& name, const std::string& candidate) {
  if (!digests_.contains(name) || !folder_item_.contains(name) || taken_.contains(name) ||
      refused_.contains({name, candidate})) {
    return false;
  }
  // Looked at already by a plan made again: taken as it was.
  if (const auto it = found_.find(name); it != found_.end() && it->second.first == candidate) {
    taken_.insert(name);
    return true;
  }
  const auto record = read_record(partials_->fd(), folder_record_name(candidate));
  if (!record_fits(name, record)) return false;
  const auto log = read_record(partials_->fd(), saved_files_name(candidate), kMaxSavedBytes);
  auto found = fits(out_dir_ / candidate, name, log);
  if (!found) return false;
  taken_.insert(name);
  found_.insert_or_assign(name, std::make_pair(candidate, std::move(*found)));
  return true;
}

void FolderResume::remember(const std::vector<std::string>& destinations) {
  std::vector<std::string> logs;
  for (const auto& [name, index] : folder_item_) {
    const std::string chosen = path_to_utf8(fs::path(destinations.at(index)).filename());
    const std::string record_name = folder_record_name(chosen);
    const std::string tmp_name = record_name + ".tmp";
    const int dir = partials_->fd();
    const auto& digests = item_digests_.at(name);
    std::vector<uint8_t> record;
    // Its size is known: grown step by step, a folder of many items would
    // hold up to twice its record while the plan's other lists are alive.
    record.reserve(kFolderItemsMagic.size() + digests.size() * 64);
    record.insert(record.end(), kFolderItemsMagic.begin(), kFolderItemsMagic.end());
    for (const auto& [path, item] : digests) {
      record.insert(record.end(), path.begin(), path.end());
      record.insert(record.end(), item.begin(), item.end());
    }
    // A folder under this name that is not taken again left its log behind:
    // its lines are of other files.
    if (!taken_.contains(name)) ::unlinkat(dir, saved_files_name(chosen).c_str(), 0);
    with_context("remember folder " + chosen, [&] {
      const int fd =
          open_partials_entry(dir, tmp_name.c_str(), O_WRONLY, EntryMaking::Afresh, 0600).fd;
      if (fd < 0) {
        std::error_code ec(errno, std::generic_category());
        throw Error(ec.message(), ec);
      }
      ItemFile file(fd);
      file.write_all(record);
      file.close();
      if (replace_partials_entry(dir, tmp_name.c_str(), record_name.c_str()) != 0) {
        std::error_code ec(errno, std::generic_category());
        throw Error(ec.message(), ec);
      }
    });
    recorded_.push_back(record_name);
    recorded_.push_back(saved_files_name(chosen));
    log_of_.insert_or_assign(name, logs.size());
    logs.push_back(saved_files_name(chosen));
  }
  saved_ = std::make_shared<SavedFiles>(partials_, std::move(logs));
}

std::function<void(const std::string&)> FolderResume::on_saved(
    size_t index, const std::string& destination) const {
  if (!saved_ || index >= top_of_item_.size() || top_of_item_[index].empty()) return {};
  const std::string& top = top_of_item_[index];
  const auto log = log_of_.find(top);
  const uint32_t place = place_of_item_[index];
  if (log == log_of_.end() || place == UINT32_MAX) return {};
  const Sha256Digest path = item_digests_.at(top)[place].first;
  const uint64_t size = below_.at(top)[place].size;
  return [files = saved_, log = log->second, path, size, destination](const std::string& landed) {
    // Landed elsewhere (its name was taken meanwhile): not the file its
    // path will be looked for at.
    if (landed == destination) files->note(log, path, size, landed);
  };
}

bool FolderResume::in_taken_folder(size_t index) const {
  return index < top_of_item_.size() && !top_of_item_[index].empty() &&
         taken_.contains(top_of_item_[index]);
}

bool FolderResume::held(size_t index) const {
  if (!in_taken_folder(index) || place_of_item_[index] == UINT32_MAX) return false;
  const auto it = found_.find(top_of_item_[index]);
  return it != found_.end() && it->second.second[place_of_item_[index]] == Found::Holds;
}

void FolderResume::keep_saved() noexcept {
  if (saved_) saved_->settle();
}

void FolderResume::forget() noexcept {
  if (saved_) saved_->close();
  for (const auto& name : recorded_) ::unlinkat(partials_->fd(), name.c_str(), 0);
  recorded_.clear();
}

}  // namespace korva::engine::recv
