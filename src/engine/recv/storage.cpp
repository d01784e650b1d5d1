#include "engine/recv/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/hex.hpp"
#include "core/number.hpp"
#include "core/utf8.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/recv/partials_entry.hpp"

namespace korva::engine::recv {

namespace {

Error os_error(int err) {
  std::error_code code(err, std::generic_category());
  return Error(code.message(), code);
}

Error fs_error(const std::error_code& ec) { return Error(ec.message(), ec); }

std::string shown(const fs::path& path) { return escaped_path(path.native()); }

bool entry_exists(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void create_parent(const fs::path& destination) {
  if (common::is_message_destination(destination)) {
    common::create_messages_dir();
    return;
  }
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) throw fs_error(ec);
}

// Received texts and images stay private; other received files keep the
// usual mode of a download.
void restrict_if_message(int fd, const fs::path& destination) {
  if (common::is_message_destination(destination) && ::fchmod(fd, 0600) != 0) {
    throw os_error(errno);
  }
}

// A unique hidden name in `folder` for bytes that are not verified yet.
fs::path temporary_name(const fs::path& folder) {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const uint64_t mix =
      rng() ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL) ^ static_cast<uint64_t>(::getpid());
  std::array<uint8_t, 8> bytes;
  store_le64(bytes.data(), mix);
  return folder / (".korvaline-recv-" + to_hex(bytes) + ".tmp");
}

// Opens a new file that must not exist yet, under a fresh temporary name.
std::pair<ItemFile, fs::path> create_temporary(const fs::path& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path path = temporary_name(folder);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return {ItemFile(fd), path};
    if (errno != EEXIST) throw os_error(errno);
  }
  throw os_error(EEXIST);
}

// The copy gets the source's permission bits.
void copy_file_bytes(int from_dir, const fs::path& from, ItemFile& to_file) {
  const int in = open_partials_entry(from_dir, from.c_str(), O_RDONLY, EntryMaking::None).fd;
  if (in < 0) throw os_error(errno);
  ItemFile in_file(in);
  struct stat st {};
  if (::fstat(in, &st) != 0 || ::fchmod(to_file.fd(), st.st_mode & 07777) != 0) {
    throw os_error(errno);
  }
  std::vector<uint8_t> buf(1 << 20);
  while (true) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw os_error(errno);
    if (n == 0) break;
    to_file.write_all({buf.data(), static_cast<size_t>(n)});
  }
}

void remove_quietly(const fs::path& path) noexcept {
  if (!path.empty()) ::unlink(path.c_str());
}

// Where a partial file is reached: by name in the opened folder, or by its
// full path when there is none.
int dir_of(const PartialPaths& paths) { return paths.folder ? paths.folder->fd() : AT_FDCWD; }
fs::path name_of(const PartialPaths& paths, const fs::path& path) {
  return paths.folder ? path.filename() : path;
}

// A partial file as shown in messages: its full path.
fs::path shown_partial(const PartialPaths& paths, const fs::path& path) {
  return paths.folder ? paths.folder->path() / path.filename() : path;
}

void remove_partial_quietly(const PartialPaths& paths, const fs::path& path) noexcept {
  if (!path.empty()) ::unlinkat(dir_of(paths), name_of(paths, path).c_str(), 0);
}

}  // namespace

std::shared_ptr<const PartialsFolder> PartialsFolder::open(const fs::path& out_dir) {
  const std::string name(common::kPartialsDirName);
  const fs::path path = out_dir / name;
  const std::string context = "open partials folder " + shown(path);
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) throw Error::wrap(context, fs_error(ec));
  const int out = ::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out < 0) throw Error::wrap(context, os_error(errno));
  const ItemFile out_holder(out);
  if (::mkdirat(out, name.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Error::wrap(context, os_error(errno));
  }
  const int fd = ::openat(out, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if (::fstatat(out, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) throw Error({context, "it is a symbolic link"}, {});
      if (!S_ISDIR(st.st_mode)) throw Error({context, "it is not a folder"}, {});
    }
    throw Error::wrap(context, os_error(err));
  }
  std::shared_ptr<const PartialsFolder> folder(new PartialsFolder(fd, path));
  struct stat st;
  if (::fstat(fd, &st) != 0) throw Error::wrap(context, os_error(errno));
  if (st.st_uid != ::geteuid()) {
    throw Error({context, fmt::format("it belongs to another user (uid {})", st.st_uid)}, {});
  }
  return folder;
}

std::shared_ptr<const PartialsFolder> PartialsFolder::open_existing(
    const fs::path& out_dir) noexcept try {
  struct stat st;
  const fs::path path = out_dir / common::kPartialsDirName;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  return open(out_dir);
} catch (const std::exception&) {
  return nullptr;
}

namespace {

// Last changed more than `age` before `now`: a partial to expire.
bool older_than_age(const struct stat& st, std::chrono::system_clock::time_point now,
                    std::chrono::seconds age) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return now - changed > age;
}

}  // namespace

std::optional<uint64_t> PartialsFolder::kept_length(const std::string& name,
                                                    std::chrono::seconds age) const noexcept {
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      older_than_age(st, std::chrono::system_clock::now(), age)) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

size_t PartialsFolder::expire(std::chrono::seconds age) const noexcept {
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> old;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && older_than_age(st, now, age)) old.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  size_t removed = 0;
  for (const auto& name : old) removed += ::unlinkat(fd_, name.c_str(), 0) == 0 ? 1 : 0;
  return removed;
}

std::unordered_set<std::string> PartialsFolder::names() const {
  std::unordered_set<std::string> out;
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* entry = ::readdir(dir)) out.emplace(entry->d_name);
  ::closedir(dir);
  return out;
}

PartialsFolder::~PartialsFolder() {
  if (fd_ >= 0) ::close(fd_);
}

PartialPaths partial_paths(const fs::path& out_dir, const fs::path& destination, uint64_t size,
                           const Sha256Digest& hash) {
  // Made from text: each path is taken apart once (many small items pay it).
  std::string base = (out_dir / common::kPartialsDirName).native();
  base += fs::path::preferred_separator;
  base += common::partial_file_key(destination, size, hash);
  return PartialPaths{std::move(base), nullptr};
}

PartialPaths partial_paths(std::shared_ptr<const PartialsFolder> folder, const fs::path& out_dir,
                           const fs::path& destination, uint64_t size, const Sha256Digest& hash) {
  PartialPaths paths = partial_paths(out_dir, destination, size, hash);
  paths.folder = std::move(folder);
  return paths;
}

std::array<uint8_t, kCheckpointBytes> encode_checkpoint(uint64_t size, const Sha256Digest& hash,
                                                        uint64_t offset) {
  std::array<uint8_t, kCheckpointBytes> record{};
  std::memcpy(record.data(), kCheckpointMagic.data(), 8);
  store_le64(record.data() + 8, size);
  std::memcpy(record.data() + 16, hash.data(), 32);
  store_le64(record.data() + 48, offset);
  return record;
}

fs::path checkpoint_slot(const PartialPaths& paths, uint64_t offset) {
  return ((offset >> 20) & 1) == 0 ? paths.meta0() : paths.meta1();
}

std::optional<uint64_t> read_checkpoint(const fs::path& slot, uint64_t size,
                                        const Sha256Digest& hash, uint64_t part_length) {
  return read_checkpoint(PartialPaths{}, slot, size, hash, part_length);
}

std::optional<uint64_t> read_checkpoint(const PartialPaths& paths, const fs::path& slot,
                                        uint64_t size, const Sha256Digest& hash,
                                        uint64_t part_length) {
  const int fd =
      open_partials_entry(dir_of(paths), name_of(paths, slot).c_str(), O_RDONLY, EntryMaking::None)
          .fd;
  if (fd < 0) return std::nullopt;
  ItemFile file(fd);
  // One byte more than a record, so a longer file is seen as too long.
  std::array<uint8_t, kCheckpointBytes + 1> buf;
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != kCheckpointBytes) return std::nullopt;
  if (std::memcmp(buf.data(), kCheckpointMagic.data(), 8) != 0) return std::nullopt;
  if (load_le64(buf.data() + 8) != size) return std::nullopt;
  if (std::memcmp(buf.data() + 16, hash.data(), 32) != 0) return std::nullopt;
  const uint64_t offset = load_le64(buf.data() + 48);
  if (offset > size || offset > part_length) return std::nullopt;
  return offset;
}

void write_checkpoint(const PartialPaths& paths, uint64_t size, const Sha256Digest& hash,
                      uint64_t offset, bool durable) {
  const auto record = encode_checkpoint(size, hash, offset);
  const int dir = dir_of(paths);
  const fs::path slot = name_of(paths, checkpoint_slot(paths, offset));
  const fs::path tmp_name = name_of(paths, paths.tmp());
  {
    const int fd = open_partials_entry(dir, tmp_name.c_str(), O_WRONLY, EntryMaking::Afresh).fd;
    if (fd < 0) throw os_error(errno);
    ItemFile tmp(fd);
    tmp.write_all(record);
    if (durable) tmp.sync();
  }
  // The rename replaces the slot in one step: it is never missing meanwhile.
  if (replace_partials_entry(dir, tmp_name.c_str(), slot.c_str()) != 0) throw os_error(errno);
}

ItemFile::~ItemFile() { close(); }

ItemFile& ItemFile::operator=(ItemFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void ItemFile::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw os_error(errno);
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

void ItemFile::sync() {
  if (::fsync(fd_) != 0) throw os_error(errno);
}

void ItemFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::string size_text(uint64_t bytes) {
  constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace

std::optional<uint64_t> free_bytes(const fs::path& folder) noexcept {
  fs::path at = folder.empty() ? fs::path(".") : folder;
  for (;;) {
    struct statvfs st;
    if (::statvfs(at.c_str(), &st) == 0) {
      // A file system without a size (ramfs, some network ones) tells
      // nothing about its free space.
      if (st.f_blocks == 0) return std::nullopt;
      return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    }
    if (errno != ENOENT) return std::nullopt;
    fs::path up = at.parent_path();
    if (up.empty()) up = ".";
    if (up == at) return std::nullopt;
    at = std::move(up);
  }
}

void check_free_space(const fs::path& folder, uint64_t needed,
                      const std::function<uint64_t()>& held) {
  const auto available = free_bytes(folder);
  if (!available || *available >= needed) return;
  if (held) needed -= std::min(needed, held());
  if (*available >= needed) return;
  throw Error(
      fmt::format("not enough free space in {}: {} missing ({} needed, {} free)", shown(folder),
                  size_text(needed - *available), size_text(needed), size_text(*available)),
      os_error(ENOSPC).code());
}

namespace {

// Stand-ins made for one item before its commit gives up.
constexpr int kMaxDetours = 64;

// Runs `attempt` (which throws korva::Error) with where `destination` lands
// now; when it fails and a planned folder above it (or it, with `self`) is
// no folder any more, again under that folder's stand-in. Items are stored
// on several lanes: when another item found the folder gone and made its
// stand-in meanwhile, this one tries again where it lands now.
template <class Attempt>
auto with_detours(const fs::path& destination, const PlannedNames* planned, bool self,
                  Attempt&& attempt) {
  for (int detours = 0;; ++detours) {
    const std::optional<fs::path> elsewhere =
        planned ? planned->landing_elsewhere(destination) : std::nullopt;
    const fs::path& at = elsewhere ? *elsewhere : destination;
    try {
      return attempt(at);
    } catch (const Error&) {
      if (!planned || detours >= kMaxDetours) throw;
      if (planned->landing(destination) != at) continue;
      if (planned->route_around(destination, self)) continue;
      // Another lane may have made the stand-in between the two looks: its
      // folder then is no longer the one in the way.
      if (planned->landing(destination) != at) continue;
      throw;
    }
  }
}

// Common first step of an item with a body; the destination must be free.
void prepare_destination(const fs::path& destination) {
  create_parent(destination);
  if (entry_exists(destination)) {
    throw Error::wrap("create file " + shown(destination), os_error(EEXIST));
  }
}

}  // namespace

fs::path create_folder_item(const fs::path& destination, const PlannedNames* planned) {
  const fs::path made = with_detours(destination, planned, true, [&](const fs::path& at) {
    std::error_code ec;
    fs::create_directories(at, ec);
    if (!ec && !fs::is_directory(fs::symlink_status(at, ec))) {
      ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) throw Error::wrap("create directory " + shown(destination), fs_error(ec));
    return at;
  });
  // Should it get a stand-in later, its items go there and the batch says so.
  if (planned) planned->made(destination, made);
  return made;
}

PreparedItem prepare_legacy_file(const fs::path& destination, const PlannedNames* planned) {
  // Something other than a folder where a planned folder goes: a stand-in.
  const fs::path at = with_detours(destination, planned, false, [](const fs::path& landed) {
    prepare_destination(landed);
    return landed;
  });
  PreparedItem item;
  item.mode = StoreMode::Legacy;
  item.destination = at.native();
  try {
    auto [file, path] = create_temporary(at.parent_path());
    restrict_if_message(file.fd(), at);
    item.file = std::move(file);
    item.working = std::move(path);
  } catch (const std::exception& e) {
    throw Error::wrap("create file " + shown(destination), e);
  }
  return item;
}

PreparedItem prepare_resumable_file(const fs::path& out_dir, const fs::path& destination,
                                    uint64_t size, const Sha256Digest& hash, bool durable,
                                    bool initial_checkpoint) {
  return prepare_resumable_file(PartialsFolder::open(out_dir), out_dir, destination, size, hash,
                                durable, initial_checkpoint);
}

bool file_holds(const fs::path& path, uint64_t size, const Sha256Digest& hash) noexcept try {
  // Not blocking: a FIFO planted under the name must not hold us up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const ItemFile file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
    return false;
  }
  Sha256 hasher;
  // No larger than the file: many small files are checked one after another.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(size, kRehashChunk)));
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hasher.update({buf.data(), static_cast<size_t>(n)});
    done += static_cast<uint64_t>(n);
  }
  return done == size && hasher.finish() == hash;
} catch (const std::exception&) {
  return false;
}

namespace {

// How prepare_resumable goes about an item.
struct Preparing {
  bool durable = true;
  bool initial_checkpoint = true;
  // Leaves the partial file closed for open_working_file.
  bool ahead = false;
  ResumableFinds finds;
};

// Both ways of preparing a resumable item.
PreparedItem prepare_resumable(std::shared_ptr<const PartialsFolder> folder,
                               const fs::path& out_dir, std::string destination_given,
                               uint64_t size, const Sha256Digest& hash, const Preparing& how) {
  PreparedItem item;
  item.mode = StoreMode::Resumable;
  item.destination = std::move(destination_given);
  const fs::path destination(item.destination);
  if (how.finds.held || how.finds.may_be_present) {
    struct stat st;
    if (::lstat(destination.c_str(), &st) == 0) {
      // Read by the plan already, and still that file: nothing to read again.
      const bool same =
          how.finds.held && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
      if (same || file_holds(destination, size, hash)) {
        item.present = true;
        item.offset = size;
        return item;
      }
      // Other bytes there since the plan: never a reason to end the
      // transfer. Without a place of its own yet, the item lands as one
      // whose name was taken since the plan (commit_item).
      if (!how.ahead) throw Error::wrap("create file " + shown(destination), os_error(EEXIST));
    }
  }
  // Ahead of the body the partials folder is all it needs: its folder is
  // made when it is committed, and a name taken by then fails the commit,
  // which never replaces anything. The messages folder is made (and kept
  // private) at once.
  if (!how.ahead || common::is_message_destination(destination)) prepare_destination(destination);
  if (folder) {
    // Reached by name in the folder: the names alone, each made of one
    // component, are cheaper to make than full paths (many small items).
    item.partials =
        PartialPaths{common::partial_file_key(destination, size, hash), std::move(folder)};
  } else {
    item.partials = partial_paths(out_dir, destination, size, hash);
  }
  const PartialPaths& paths = *item.partials;
  item.working = paths.part();
  const fs::path part_name = name_of(paths, paths.part());
  if (how.ahead && how.finds.listed && !how.finds.listed->contains(part_name.native())) {
    item.open_later = true;
    item.fresh = true;
    return item;
  }
  // A partial made now holds nothing to resume: no checkpoint to look for,
  // nothing to cut or hash again.
  const auto [fd, fresh] =
      open_partials_entry(dir_of(paths), part_name.c_str(), O_RDWR, EntryMaking::IfMissing);
  if (fd < 0) {
    throw Error::wrap("open resumable partial " + shown(shown_partial(paths, paths.part())),
                      os_error(errno));
  }
  item.file = ItemFile(fd);
  restrict_if_message(fd, destination);
  if (fresh) {
    if (how.initial_checkpoint) {
      if (how.durable) item.file.sync();
      write_checkpoint(paths, size, hash, 0, how.durable);
      item.checkpoints = true;
    }
    if (how.ahead) {
      item.file.close();
      item.open_later = true;
    }
    return item;
  }
  item.checkpoints = true;
  struct stat st;
  if (::fstat(fd, &st) != 0) throw os_error(errno);
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  auto k0 = read_checkpoint(paths, paths.meta0(), size, hash, length);
  auto k1 = read_checkpoint(paths, paths.meta1(), size, hash, length);
  uint64_t keep = 0;
  if (k0 && k1) {
    keep = std::max(*k0, *k1);
  } else if (k0) {
    keep = *k0;
  } else if (k1) {
    keep = *k1;
  }
  if (::ftruncate(fd, static_cast<off_t>(keep)) != 0) throw os_error(errno);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(keep, kRehashChunk)));
  uint64_t done = 0;
  while (done < keep) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(keep - done, kRehashChunk));
    ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw os_error(errno);
    if (n == 0) throw Error("resumable partial ended before its checkpoint");
    item.hasher.update({buf.data(), static_cast<size_t>(n)});
    done += static_cast<uint64_t>(n);
  }
  if (::lseek(fd, static_cast<off_t>(keep), SEEK_SET) < 0) throw os_error(errno);
  if (!k0 && !k1 && how.initial_checkpoint) {
    if (how.durable) item.file.sync();
    write_checkpoint(paths, size, hash, 0, how.durable);
  }
  item.offset = keep;
  if (how.ahead) {
    item.file.close();
    item.open_later = true;
  }
  return item;
}

}  // namespace

PreparedItem prepare_resumable_file(std::shared_ptr<const PartialsFolder> folder,
                                    const fs::path& out_dir, const fs::path& destination,
                                    uint64_t size, const Sha256Digest& hash, bool durable,
                                    bool initial_checkpoint, bool may_be_present) {
  return prepare_resumable(std::move(folder), out_dir, destination, size, hash,
                           {.durable = durable,
                            .initial_checkpoint = initial_checkpoint,
                            .finds = {.may_be_present = may_be_present}});
}

PreparedItem prepare_resumable_ahead(std::shared_ptr<const PartialsFolder> folder,
                                     const fs::path& out_dir, std::string destination,
                                     uint64_t size, const Sha256Digest& hash,
                                     const ResumableFinds& finds) {
  return prepare_resumable(
      std::move(folder), out_dir, std::move(destination), size, hash,
      {.durable = false, .initial_checkpoint = false, .ahead = true, .finds = finds});
}

void open_working_file(PreparedItem& item) {
  if (!item.open_later || item.file.is_open() || item.present || !item.partials) return;
  const PartialPaths& paths = *item.partials;
  // Made now when it was not there at the plan; one whose kept bytes were
  // hashed must be that file still, unless it was to be written from 0.
  const EntryMaking making = item.fresh         ? EntryMaking::New
                             : item.offset == 0 ? EntryMaking::IfMissing
                                                : EntryMaking::None;
  const int fd =
      open_partials_entry(dir_of(paths), name_of(paths, paths.part()).c_str(), O_RDWR, making).fd;
  if (fd < 0) {
    throw Error::wrap("open resumable partial " + shown(shown_partial(paths, paths.part())),
                      os_error(errno));
  }
  item.file = ItemFile(fd);
  item.open_later = false;
  restrict_if_message(fd, item.destination);
  if (item.offset > 0 && ::lseek(fd, static_cast<off_t>(item.offset), SEEK_SET) < 0) {
    throw os_error(errno);
  }
}

void checkpoint_item(PreparedItem& item, uint64_t size, const Sha256Digest& hash, uint64_t received,
                     bool durable) {
  if (item.mode != StoreMode::Resumable) return;
  if (durable) item.file.sync();
  write_checkpoint(*item.partials, size, hash, received, durable);
  item.checkpoints = true;
}

void finish_item(PreparedItem& item, uint64_t size, const Sha256Digest& hash, bool durable) {
  if (item.mode == StoreMode::Resumable) checkpoint_item(item, size, hash, size, durable);
  if (durable && item.mode == StoreMode::Legacy) item.file.sync();
  item.file.close();
}

namespace {

// place_at_free_name where `wanted` lands now; when a planned folder above
// it is no folder any more, again under that folder's stand-in.
template <class Place>
fs::path land_at_free_name(const fs::path& wanted, const PlannedNames* planned, Place&& place) {
  return with_detours(wanted, planned, false, [&](const fs::path& at) {
    return place_at_free_name(at, planned, place);
  });
}

}  // namespace

void commit_item(PreparedItem& item, const PlannedNames* planned) {
  item.file.close();
  if (item.present) return;
  const auto move = [&item](const fs::path& to) {
    if (item.partials) {
      rename_no_replace_at(dir_of(*item.partials), name_of(*item.partials, item.working), to);
    } else {
      rename_no_replace(item.working, to);
    }
  };
  const auto move_making_folder = [&](const fs::path& to) {
    try {
      move(to);
    } catch (const Error& e) {
      // An item prepared ahead finds its folder made here, the first time.
      if (e.code() != std::errc::no_such_file_or_directory) throw;
      create_parent(to);
      move(to);
    }
  };
  try {
    item.destination = land_at_free_name(item.destination, planned, move_making_folder).native();
  } catch (const std::exception& e) {
    throw Error::wrap("commit verified file " + shown(item.destination), e);
  }
  item.working.clear();
  if (item.partials && item.checkpoints) {
    remove_partial_quietly(*item.partials, item.partials->meta0());
    remove_partial_quietly(*item.partials, item.partials->meta1());
  }
}

bool takes_whole_body(const PreparedItem& item) noexcept {
  return item.mode == StoreMode::Resumable && item.open_later && item.fresh && item.offset == 0 &&
         !item.present && item.partials && !item.file.is_open();
}

namespace {

// Set once naming a file by its descriptor alone was refused and naming it
// through /proc was not: older kernels keep that to a privilege users lack.
std::atomic<bool> g_named_through_proc{false};

// Names the open file `fd` (one without a name) `name` in `dir`, unless the
// name is taken. Throws korva::Error with the system's reason.
void link_unnamed(int fd, int dir, const fs::path& name) {
  if (!g_named_through_proc.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return;
    const int err = errno;
    // Refused for want of the privilege (ENOENT, EPERM), or a missing folder
    // (ENOENT too): /proc tells the two apart.
    if (err != ENOENT && err != EPERM && err != EINVAL) throw os_error(err);
  }
  // Through the file's entry in /proc: no privilege needed.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    throw os_error(errno);
  }
  g_named_through_proc.store(true, std::memory_order_relaxed);
}

// A file without a name in the folder `destination` goes to, made first
// when missing; -1 with the reason in `err` when it cannot be.
int open_unnamed_beside(const fs::path& destination, int& err) {
  // Cut from the text: parent_path() would take the whole path apart.
  const std::string& text = destination.native();
  const size_t slash = text.rfind('/');
  const std::string folder = slash == std::string::npos || slash == 0
                                 ? destination.parent_path().native()
                                 : text.substr(0, slash);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    create_parent(destination);
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  }
  err = fd < 0 ? errno : 0;
  return fd;
}

bool cannot_make_unnamed(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS;
}

// Naming through /proc refused (none there, no entry for the descriptor, a
// link the system does not allow): the usual way still can. Any other
// failure is the disk's own, which writing the body again would only meet
// again.
bool link_through_proc_refused(const std::error_code& code) {
  for (const auto refused : {std::errc::no_such_file_or_directory, std::errc::not_a_directory,
                             std::errc::operation_not_permitted, std::errc::permission_denied,
                             std::errc::cross_device_link, std::errc::too_many_symbolic_link_levels,
                             std::errc::operation_not_supported}) {
    if (code == refused) return true;
  }
  return false;
}

}  // namespace

void name_unnamed_through_proc(bool only) noexcept {
  g_named_through_proc.store(only, std::memory_order_relaxed);
}

bool save_verified_body(PreparedItem& item, uint64_t size, const Sha256Digest& hash,
                        std::span<const uint8_t> bytes, bool durable, const PlannedNames* planned) {
  // Where it lands when that is not its destination: a planned folder above
  // it had to take a stand-in.
  std::optional<fs::path> elsewhere;
  int err = 0;
  // Made once: the item keeps its destination as text.
  const fs::path destination(item.destination);
  // Something other than a folder where a planned folder goes: a stand-in.
  const int fd = with_detours(destination, planned, false, [&](const fs::path& at) {
    if (at.native() == item.destination) {
      elsewhere.reset();
    } else {
      elsewhere = at;
    }
    const int opened = open_unnamed_beside(at, err);
    if (opened < 0 && err == ENOTDIR) {
      throw Error::wrap("create file " + shown(item.destination), os_error(err));
    }
    return opened;
  });
  if (fd < 0 && cannot_make_unnamed(err)) return false;
  if (fd < 0) throw Error::wrap("create file " + shown(item.destination), os_error(err));
  ItemFile file(fd);
  restrict_if_message(fd, destination);
  file.write_all(bytes);
  if (durable) file.sync();
  const fs::path& landed = elsewhere ? *elsewhere : destination;
  try {
    const fs::path named = place_at_free_name(landed, planned, [fd](const fs::path& to) {
      link_unnamed(fd, AT_FDCWD, to);
    });
    item.destination = named.native();
  } catch (const Error& e) {
    // Not to be named this way: the usual way still can, and nothing of this
    // attempt stays.
    if (link_through_proc_refused(e.code())) return false;
    // Kept for the next transfer, which then needs no byte of it again.
    const PartialPaths& paths = *item.partials;
    try {
      const fs::path part = name_of(paths, paths.part());
      clear_partials_entry(dir_of(paths), part.c_str());
      link_unnamed(fd, dir_of(paths), part);
      write_checkpoint(paths, size, hash, size, durable);
      item.checkpoints = true;
    } catch (const std::exception&) {
    }
    throw Error::wrap("commit verified file " + shown(item.destination), e);
  }
  item.working.clear();
  item.open_later = false;
  return true;
}

void discard_item(PreparedItem& item) noexcept {
  item.file.close();
  if (item.present) return;
  if (item.partials) {
    remove_partial_quietly(*item.partials, item.working);
    if (item.checkpoints) {
      remove_partial_quietly(*item.partials, item.partials->meta0());
      remove_partial_quietly(*item.partials, item.partials->meta1());
    }
  } else {
    remove_quietly(item.working);
  }
  item.working.clear();
}

void abandon_item(PreparedItem& item) noexcept {
  item.file.close();
  if (item.mode == StoreMode::Legacy) remove_quietly(item.working);
  item.working.clear();
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
  rename_no_replace_at(AT_FDCWD, from, to);
}

void rename_no_replace_at(int from_dir, const fs::path& from, const fs::path& to) {
  if (::renameat2(from_dir, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot rename without replacing: a hard link fails on
    // an existing name just the same.
    if (::linkat(from_dir, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      ::unlinkat(from_dir, from.c_str(), 0);
      return;
    }
    err = errno;
  }
  if (err != EXDEV) throw os_error(err);
  // Another file system (received texts live apart from the output folder):
  // copy beside the destination, then move that copy into place.
  auto [file, tmp] = create_temporary(to.parent_path());
  try {
    copy_file_bytes(from_dir, from, file);
    file.close();
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      const int e = errno;
      if ((e != EINVAL && e != ENOSYS) || ::link(tmp.c_str(), to.c_str()) != 0) {
        throw os_error(e == EINVAL || e == ENOSYS ? errno : e);
      }
      ::unlink(tmp.c_str());
    }
  } catch (...) {
    remove_quietly(tmp);
    throw;
  }
  ::unlinkat(from_dir, from.c_str(), 0);
}

}  // namespace korva::engine::recv
