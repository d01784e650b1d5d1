#include "engine/recv/folder_resume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "core/workers.hpp"
#include "engine/common/path_rules.hpp"
#include "engine/recv/partials_entry.hpp"

namespace korva::engine::recv {

namespace fs = std::filesystem;
using common::TransferItemKind;
using transfer::WireItem;

namespace {

// A record of an earlier version: magic and one digest.
constexpr size_t kRecordBytes = kFolderRecordMagic.size() + 32;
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
void hash_item(Sha256& h, TransferItemKind kind, const std::string& rest, uint64_t size,
               const Sha256Digest& sha256) {
  const uint8_t kind_byte = static_cast<uint8_t>(kind);
  h.update(std::span<const uint8_t>(&kind_byte, 1));
  hash_le(h, rest.size());
  h.update(rest);
  hash_le(h, size);
  h.update(sha256);
}

// The digest a file item at `rest` holding what `file` holds had in a record.
Sha256Digest recorded_file_digest(const std::string& rest, uint64_t size,
                                  const Sha256Digest& sha256) {
  Sha256 h;
  hash_item(h, TransferItemKind::File, rest, size, sha256);
  return h.finish();
}

// The bytes' digest of the regular file open at `fd` and its stamp as the
// read began; none for anything else or a read that fails.
struct FileDigest {
  Sha256Digest sha256{};
  struct stat st {};
};
std::optional<FileDigest> digest_open_file(int fd) noexcept try {
  FileDigest out;
  if (::fstat(fd, &out.st) != 0 || !S_ISREG(out.st.st_mode)) return std::nullopt;
  Sha256 hasher;
  std::vector<uint8_t> buf(
      static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(out.st.st_size), kRehashChunk)) +
      1);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update({buf.data(), static_cast<size_t>(n)});
  }
  out.sha256 = hasher.finish();
  return out;
} catch (...) {
  return std::nullopt;
}

// Whether every folder between a taken folder and the entry `rest` below it
// (at `path`) is a folder and no link: a file reached through a link is not
// the folder's to replace.
bool inside_folder(const std::string& path, const std::string& rest) {
  const size_t base = path.size() - rest.size();
  for (size_t slash = rest.find('/'); slash != std::string::npos;
       slash = rest.find('/', slash + 1)) {
    struct stat st;
    if (::lstat(path.substr(0, base + slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return false;
    }
  }
  return true;
}

// Not blocking, no link followed: a FIFO planted under the name must not
// hold the plan up.
int open_to_read(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

// With `h` as it was left by its last finish (ready for the next).
Sha256Digest path_digest(Sha256& h, const std::string& rest) {
  h.update(std::string_view("path\0", 5));
  h.update(rest);
  return h.finish();
}

// Where a superseded file waits, in the partials folder, while it is made
// sure of before it goes.
constexpr std::string_view kSupersededSuffix = ".superseded";

// Items below one folder at most, so a record is read whole and bounded.
constexpr size_t kMaxRecordBytes =
    kFolderItemsMagic.size() + FolderRecordEntry::kBytes * size_t{transfer::kMaxItemCount};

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
    hash_item(it->second, item.kind, parts.rest, item.size, item.sha256);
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
  return remembered_folder_key(folder_name) + std::string(kFolderRecordSuffix);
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
        hash_item(h, item.kind, s.parts.rest, item.size, item.sha256);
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

FolderResume::Found FolderResume::found_changed(const std::string& path, const Below& entry,
                                               const struct stat& at,
                                               const Sha256Digest& recorded) const {
  if (entry.is_folder && S_ISDIR(at.st_mode)) return Found::Nothing;
  if (!S_ISREG(at.st_mode) || !inside_folder(path, entry.rest)) return Found::Other;
  const int fd = open_to_read(path);
  if (fd < 0) return Found::Other;
  const ItemFile file(fd);
  const auto read = digest_open_file(fd);
  if (!read) return Found::Other;
  const auto size = static_cast<uint64_t>(read->st.st_size);
  if (!entry.is_folder && size == entry.size && read->sha256 == entry.sha256) return Found::Holds;
  if (recorded_file_digest(entry.rest, size, read->sha256) == recorded) return Found::Superseded;
  return Found::Other;
}

std::optional<std::vector<FolderResume::Found>> FolderResume::fits(
    const fs::path& folder, const std::string& name, std::span<const uint8_t> log,
    const Changes& changes) const {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  const auto stamps = read_saved_stamps(log);
  const auto& entries = below_.at(name);
  const auto& digests = item_digests_.at(name);
  std::vector<const Sha256Digest*> recorded(entries.size(), nullptr);
  for (const auto& [place, digest] : changes) recorded[place] = &digest;
  std::vector<Found> found(entries.size(), Found::Nothing);
  const std::string base = folder.native() + '/';
  // A large folder is looked at by a few threads: a retry of one of 100,000
  // files would otherwise take several times as long to plan as its first try.
  const size_t workers = entries.size() >= kParallelFromItems ? kWorkers : 1;
  on_workers(workers, entries.size(), [&](size_t, size_t i) {
    const Below& entry = entries[i];
    const std::string path = base + entry.rest;
    struct stat at;
    Found& f = found[i];
    if (::lstat(path.c_str(), &at) != 0) {
      f = errno == ENOENT ? Found::Nothing : Found::Other;
    } else if (recorded[i]) {
      // Changed at the sender: its stamp, if any, is an earlier version's.
      f = found_changed(path, entry, at, *recorded[i]);
    } else if (entry.is_folder) {
      f = S_ISDIR(at.st_mode) ? Found::Nothing : Found::Other;
    } else if (!S_ISREG(at.st_mode) || static_cast<uint64_t>(at.st_size) != entry.size) {
      f = Found::Other;
    } else {
      // The file as it was saved, or by its bytes where that cannot be told:
      // one the user changed since is theirs, not this item's.
      const auto stamp = stamps.find(digests[i].first);
      if (stamp != stamps.end() && stamp->second == FileStamp::of(at)) {
        f = Found::Stamped;
      } else if (file_holds(path, entry.size, entry.sha256)) {
        f = Found::Holds;
      } else {
        f = Found::Other;
      }
    }
    return true;
  });
  return found;
}

void FolderResume::check_taken() {
  struct Check {
    std::vector<Found>* found;
    const Below* entry;
    size_t place;
    std::string path;
  };
  std::vector<Check> checks;
  for (const auto& name : taken_) {
    auto& taken = found_.at(name);
    const std::string base = (out_dir_ / taken.candidate).native() + '/';
    const auto& entries = below_.at(name);
    for (size_t i = 0; i < taken.found.size(); ++i) {
      if (taken.found[i] == Found::Stamped) {
        checks.push_back({&taken.found, &entries[i], i, base + entries[i].rest});
      }
    }
  }
  if (checks.empty()) return;
  const size_t workers = std::min(kWorkers, (checks.size() + 63) / 64);
  on_workers(workers, checks.size(), [&](size_t, size_t i) {
    const Check& c = checks[i];
    (*c.found)[c.place] =
        file_holds(c.path, c.entry->size, c.entry->sha256) ? Found::Holds : Found::Other;
    return true;
  });
}

bool FolderResume::clear_superseded_file(const std::string& path, const Below& entry,
                                         const Sha256Digest& recorded,
                                         const std::string& aside) const noexcept try {
  if (!inside_folder(path, entry.rest)) return false;
  const int fd = open_to_read(path);
  if (fd < 0) return errno == ENOENT;
  const ItemFile file(fd);
  const auto read = digest_open_file(fd);
  if (!read ||
      recorded_file_digest(entry.rest, static_cast<uint64_t>(read->st.st_size), read->sha256) !=
          recorded) {
    return false;
  }
  // Moved aside first: whatever the name holds by then, only this file goes,
  // and only while it is as read.
  const int dir = partials_->fd();
  ::unlinkat(dir, aside.c_str(), 0);
  // A folder under the name would refuse the file.
  clear_partials_entry(dir, aside.c_str());
  if (::renameat(AT_FDCWD, path.c_str(), dir, aside.c_str()) != 0) return false;
  struct stat now;
  struct stat moved;
  const bool as_read = ::fstat(fd, &now) == 0 &&
                       ::fstatat(dir, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                       moved.st_ino == read->st.st_ino && moved.st_dev == read->st.st_dev &&
                       now.st_size == read->st.st_size &&
                       now.st_mtim.tv_sec == read->st.st_mtim.tv_sec &&
                       now.st_mtim.tv_nsec == read->st.st_mtim.tv_nsec;
  if (as_read) {
    ::unlinkat(dir, aside.c_str(), 0);
    return true;
  }
  // Written to meanwhile: the user's now, put back.
  rename_no_replace_at(dir, aside, path);
  return false;
} catch (...) {
  return false;
}

void FolderResume::clear_superseded() noexcept {
  for (const auto& name : taken_) {
    auto& taken = found_.at(name);
    const std::string base = (out_dir_ / taken.candidate).native() + '/';
    const std::string aside =
        remembered_folder_key(taken.candidate) + std::string(kSupersededSuffix);
    const auto& entries = below_.at(name);
    for (const auto& [place, recorded] : taken.changes) {
      Found& f = taken.found[place];
      if (f != Found::Superseded) continue;
      const Below& entry = entries[place];
      f = clear_superseded_file(base + entry.rest, entry, recorded, aside) ? Found::Nothing
                                                                          : Found::Other;
    }
  }
}

std::optional<FolderResume::Changes> FolderResume::record_changes(
    const std::string& name, std::span<const uint8_t> record) const {
  const auto magic =
      std::string_view(reinterpret_cast<const char*>(record.data()),
                       std::min<size_t>(record.size(), kFolderItemsMagic.size()));
  if (magic == kFolderRecordMagic) {
    // Only the very same batch.
    if (record.size() == kRecordBytes &&
        std::memcmp(record.data() + kFolderRecordMagic.size(), digests_.at(name).data(), 32) ==
            0) {
      return Changes{};
    }
    return std::nullopt;
  }
  if (magic != kFolderItemsMagic) return std::nullopt;
  const std::span<const uint8_t> entries = record.subspan(kFolderItemsMagic.size());
  if (entries.size() % FolderRecordEntry::kBytes != 0) return std::nullopt;
  const size_t count = entries.size() / FolderRecordEntry::kBytes;
  const auto entry = [&entries](size_t i) {
    return entries.data() + i * FolderRecordEntry::kBytes;
  };
  const auto& ours = item_digests_.at(name);
  const auto& below = below_.at(name);
  // A retry of the very same batch, as its record has it in item order:
  // compared as it lies, without a table of 100,000 entries.
  if (count == ours.size()) {
    bool same = true;
    bool any_body = false;
    for (size_t i = 0; same && i < ours.size(); ++i) {
      const uint8_t* at = entry(i);
      same = std::memcmp(at + FolderRecordEntry::kPathAt, ours[i].first.data(), 32) == 0 &&
             std::memcmp(at + FolderRecordEntry::kItemAt, ours[i].second.data(), 32) == 0;
      any_body = any_body || !below[i].is_folder;
    }
    if (same) return any_body ? std::optional<Changes>(Changes{}) : std::nullopt;
  }
  std::unordered_map<Sha256Digest, Sha256Digest, DigestKeyHash> recorded;
  recorded.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Sha256Digest path, item;
    std::memcpy(path.data(), entry(i) + FolderRecordEntry::kPathAt, path.size());
    std::memcpy(item.data(), entry(i) + FolderRecordEntry::kItemAt, item.size());
    recorded.emplace(path, item);
  }
  // Items changed at the sender since cost themselves alone; a folder with
  // no saved body in common is another batch's.
  Changes changes;
  bool same_body = false;
  for (size_t i = 0; i < ours.size(); ++i) {
    auto it = recorded.find(ours[i].first);
    if (it == recorded.end()) continue;  // added since
    if (it->second != ours[i].second) {
      changes.emplace_back(static_cast<uint32_t>(i), it->second);
      continue;
    }
    same_body = same_body || !below[i].is_folder;
  }
  if (!same_body) return std::nullopt;
  return changes;
}

bool FolderResume::take_again(const std::string& name, const std::string& candidate) {
  if (!digests_.contains(name) || !folder_item_.contains(name) || taken_.contains(name)) {
    return false;
  }
  const auto record = read_record(partials_->fd(), folder_record_name(candidate));
  auto changes = record_changes(name, record);
  if (!changes) return false;
  const auto log = read_record(partials_->fd(), saved_files_name(candidate), kMaxSavedFilesBytes);
  auto found = fits(out_dir_ / candidate, name, log, *changes);
  if (!found) return false;
  taken_.insert(name);
  found_.insert_or_assign(name, Taken{candidate, std::move(*found), std::move(*changes)});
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
    record.reserve(kFolderItemsMagic.size() + digests.size() * FolderRecordEntry::kBytes);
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

FolderResume::Found FolderResume::found_at(size_t index) const {
  if (index >= top_of_item_.size() || top_of_item_[index].empty() ||
      !taken_.contains(top_of_item_[index]) || place_of_item_[index] == UINT32_MAX) {
    return Found::Nothing;
  }
  return found_.at(top_of_item_[index]).found[place_of_item_[index]];
}

bool FolderResume::in_taken_folder(size_t index) const {
  return index < top_of_item_.size() && !top_of_item_[index].empty() &&
         taken_.contains(top_of_item_[index]) && found_at(index) != Found::Other;
}

bool FolderResume::held(size_t index) const { return found_at(index) == Found::Holds; }

bool FolderResume::superseded(size_t index) const {
  return found_at(index) == Found::Superseded;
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
