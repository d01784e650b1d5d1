/*
 * Makes, tracks and deletes the private temporary folders a sender keeps its snapshots in, and
 * sums up a list of items as JSON. A new folder carries the process id in its name, a marker file
 * with that id and the process's start time, and an entry in a mutex-guarded set. Removal takes
 * the entry out first and then deletes the folder, here or in a detached process. At an ending the
 * set is closed and emptied. Folders that outlive their process are recognised later by name,
 * owner and marker together.
 */
#include "engine/common/snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/base64.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/json_names.hpp"
#include "core/number.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "lines/lines.hpp"

namespace korva::engine::common {

namespace fs = std::filesystem;

namespace {

// Every attempt to make a folder uses up one value, so two threads that read the same clock time
// still get different names.
std::atomic<uint64_t> g_snapshot_counter{1};

// Takes digits from the lowest up and puts each in front: 120 grows as "0", "20", "120". Zero
// needs its own case, since the loop would leave an empty string, which parse_digits refuses when
// the name is read back.
std::string u128_to_string(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return digits;
}

// The snapshot folders this process holds. Once closed (the process is
// ending) no new folder is made.
struct LiveSnapshots {
  // Guards both fields below. Creation holds it from the check of `closed` until the folder is in
  // `dirs`.
  std::mutex mutex;
  std::set<fs::path> dirs;
  bool closed = false;
};

LiveSnapshots& live_snapshots() {
  // Never destroyed: a signal may end the process while statics go.
  static auto* live = new LiveSnapshots;
  return *live;
}

// The start time of process `pid` in clock ticks since boot (field 22 of
// /proc/<pid>/stat); none when the process does not exist or cannot be read.
std::optional<uint64_t> process_start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // `i` is the field's number in the stat line: the first one after the ')' is field 3, so the
  // loop ends with field 22 in `field`. A shorter line gives none.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// read_marker accepts exactly this layout, down to the last newline, so the two must change
// together.
std::string marker_text(pid_t pid, std::optional<uint64_t> start) {
  return fmt::format("korva-line sender snapshot\npid {}\nstart {}\n", pid,
                     start ? std::to_string(*start) : std::string("unknown"));
}

void write_marker(const fs::path& dir) {
  const fs::path marker = dir / kSnapshotMarkerName;
  // O_EXCL and O_NOFOLLOW make sure the marker is a new file in this folder, not an existing one
  // or the target of a link.
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  std::string text = marker_text(::getpid(), process_start_time(::getpid()));
  bool ok = fd >= 0;
  // One write may take only part of the text, so `done` moves on by what was taken. An interrupted
  // write is repeated; a write of zero bytes counts as a failure, or the loop could spin.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Saved before close, which may overwrite errno.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    std::error_code ec(err, std::generic_category());
    throw Error({"create sender snapshot directory " + escaped_path(dir.native()), ec.message()},
                ec);
  }
}

// Decimal digits only, at most `max_digits` of them.
std::optional<uint64_t> parse_digits(std::string_view text, size_t max_digits) {
  // The caller's limit also bounds the value: 9 digits give at most 999,999,999, which fits a
  // pid_t. Where 40 digits are allowed the sum may wrap, so that caller checks the form only and
  // drops the value.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The process id in a name "KorvaLine-send-<pid>-<nanoseconds>-<counter>".
std::optional<pid_t> pid_of_snapshot_name(std::string_view name) {
  constexpr std::string_view kPrefix = "KorvaLine-send-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  std::array<std::string_view, 3> parts;
  // The first two parts end at a dash and the third takes the rest: "12-34-5" gives "12", "34" and
  // "5". With one more dash, the third part would be "5-6", which parse_digits refuses.
  for (size_t i = 0; i < 3; ++i) {
    const size_t dash = i < 2 ? name.find('-') : name.size();
    if (dash == std::string_view::npos) return std::nullopt;
    parts[i] = name.substr(0, dash);
    // After the last part, dash + 1 is one more than what is left, and removing more than the view
    // holds is undefined; hence the minimum.
    name.remove_prefix(std::min(name.size(), dash + 1));
  }
  const auto pid = parse_digits(parts[0], 9);
  if (!pid || !parse_digits(parts[1], 40) || !parse_digits(parts[2], 20)) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// What a marker says: the process id and its start time ("unknown" as none).
std::optional<std::pair<pid_t, std::optional<uint64_t>>> read_marker(const fs::path& dir) {
  const fs::path marker = dir / kSnapshotMarkerName;
  const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string text(256, '\0');
  ssize_t n = -1;
  // The checks are made on the open descriptor, so they concern the very file that is read. Only a
  // regular file of this user counts.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    // One read is enough: the longest marker accepted has 68 bytes, made of 31 for the head, 9 for
    // the id, 7 before the start time, 20 for it and the newline.
    n = ::read(fd, text.data(), text.size());
  }
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  constexpr std::string_view kHead = "korva-line sender snapshot\npid ";
  constexpr std::string_view kStart = "\nstart ";
  std::string_view rest(text);
  if (!rest.starts_with(kHead) || !rest.ends_with('\n')) return std::nullopt;
  rest.remove_prefix(kHead.size());
  rest.remove_suffix(1);
  const size_t at = rest.find(kStart);
  if (at == std::string_view::npos) return std::nullopt;
  const auto pid = parse_digits(rest.substr(0, at), 9);
  const std::string_view start_text = rest.substr(at + kStart.size());
  if (!pid) return std::nullopt;
  std::optional<uint64_t> start;
  // "unknown" leaves `start` empty and is still a valid marker; any other text that is not a
  // number makes the whole marker invalid.
  if (start_text != "unknown") {
    start = parse_digits(start_text, 20);
    if (!start) return std::nullopt;
  }
  return std::pair{static_cast<pid_t>(*pid), start};
}

// Answers true only on evidence, because true lets the caller delete the folder. Process ids are
// used again, so a live id alone proves nothing: a marker with start 500 is stale when the process
// of that id now started at 900.
bool process_gone(pid_t pid, std::optional<uint64_t> start) {
  if (pid <= 0) return false;
  // A marker with our own id but another start time comes from an earlier process that had the
  // same id.
  if (pid == ::getpid()) return start && start != process_start_time(pid);
  // Signal 0 delivers nothing and only tests for the process. Any error other than ESRCH, such as
  // EPERM, does not show that it is gone.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A running process of that id: the same one only if it started then.
  if (!start) return false;
  const auto now = process_start_time(pid);
  return now && *now != *start;
}

// Removes `dir` and what it holds. A snapshot folder holds files only: they
// go by name relative to the open folder, without a lookup of the whole path
// each; anything else falls back to the general removal.
void remove_snapshot_tree(const fs::path& dir) noexcept {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    // From here the listing owns the descriptor and closedir closes it; only when fdopendir fails
    // is it closed directly.
    if (DIR* listing = ::fdopendir(fd)) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
      }
      ::closedir(listing);
    } else {
      ::close(fd);
    }
  }
  std::error_code ec;
  // rmdir succeeds only on an empty folder, so whatever the loop could not unlink, a subfolder for
  // instance, leads to the general removal. Its errors land in `ec` instead of being thrown.
  if (::rmdir(dir.c_str()) != 0) fs::remove_all(dir, ec);
}

// A folder's own size once it has listed some hundreds of names.
constexpr off_t kLargeListingBytes = 65536;

// In the child of a process with threads: system calls only, no allocation.
[[noreturn]] void remove_tree_and_exit(const char* dir) noexcept {
  // Nothing of the parent's (its output pipes above all) is held open.
  ::close_range(0, ~0U, 0);
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    // Aligned because the entries are read in place as dirent64 structures.
    alignas(8) char buf[32768];
    for (;;) {
      // Zero marks the end of the folder and a negative value a failure; both end the listing, and
      // the rmdir below is tried either way.
      const ssize_t n = ::getdents64(fd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
        // Entries differ in length, so each gives the step to the next. The step comes before the
        // test for "." and "..", or skipping one of them would loop for ever.
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        ::unlinkat(fd, name, 0);
      }
    }
    ::close(fd);
  }
  ::rmdir(dir);
  ::_exit(0);
}

// Removes `dir` in a grandchild, so that nobody waits for it and no child of
// ours is left unreaped; false when it could not be started.
bool remove_tree_detached(const fs::path& dir) noexcept {
  const char* path = dir.c_str();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const pid_t remover = ::fork();
    if (remover == 0) remove_tree_and_exit(path);
    ::_exit(remover < 0 ? 1 : 0);
  }
  // The child waited for here exits right after its own fork, so the wait is short however large
  // the folder is. Its status 0 says that the remover was started, not that the folder is gone.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For example, 1572864 becomes "1572864 bytes (1.5 MiB)".
std::string bytes_text(uint64_t bytes) {
  return fmt::format("{} bytes ({:.1f} MiB)", bytes, static_cast<double>(bytes) / 1048576.0);
}

}  // namespace

uint64_t peek_snapshot_counter() noexcept { return g_snapshot_counter.load(); }

fs::path snapshot_parent_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // temp_directory_path reports an error when the configured path is not a folder.
  if (ec) tmp = "/tmp";
  return tmp;
}

fs::path create_sender_snapshot_dir_in(const fs::path& parent, unsigned __int128 nanos) {
  const std::string prefix =
      "KorvaLine-send-" + std::to_string(::getpid()) + "-" + u128_to_string(nanos) + "-";
  for (int attempt = 0; attempt < 128; ++attempt) {
    // Taken inside the loop, so a retry after EEXIST tries a different name. Any other mkdir error
    // ends the attempts at once.
    const uint64_t counter = g_snapshot_counter.fetch_add(1);
    fs::path path = parent / (prefix + std::to_string(counter));
    // Typed texts and images may be private: owner only.
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      std::error_code ec(errno, std::generic_category());
      throw Error({"create sender snapshot directory " + escaped_path(path.native()), ec.message()},
                  ec);
    }
    // Held until the folder is registered. So remove_live_snapshot_dirs either finds it in the set
    // or has closed the set before, and then the folder just made is taken away again below.
    LiveSnapshots& live = live_snapshots();
    std::lock_guard lock(live.mutex);
    try {
      if (live.closed) throw Error("the process is ending; no sender snapshot is made");
      write_marker(path);
      live.dirs.insert(path);
    } catch (...) {
      // Removal errors are dropped so that the caller gets the exception that caused them to be
      // needed.
      std::error_code ignored;
      fs::remove_all(path, ignored);
      throw;
    }
    return path;
  }
  throw Error("could not allocate a unique sender snapshot directory");
}

std::vector<fs::path> snapshot_parent_dirs() {
  std::vector<fs::path> dirs{snapshot_parent_dir()};
  // The variables the temporary folder is taken from: one set is the user's choice.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    // A variable set to an empty string counts as not set.
    if (const auto v = env_var(name); v && !v->empty()) return dirs;
  }
  if (dirs.front() != kLargeTempDir) dirs.emplace_back(kLargeTempDir);
  return dirs;
}

// Walks the candidates in order and collects the reasons for refusal as it goes; they are used
// only if none fits. With 5000 bytes needed, 1000 free in the first and 9000 in a writable second,
// the second is returned and the text is dropped.
fs::path choose_snapshot_parent(std::span<const fs::path> candidates, uint64_t needed) {
  std::string message;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const fs::path& folder = candidates[i];
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) != 0) {
      // An unreadable first folder is still accepted, so a real problem with it shows when the
      // snapshot folder is made.
      if (i == 0) return folder;
      continue;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes are 4,096,000 bytes.
    const uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    // A later folder must also let us in: it was not the user's choice.
    if (needed <= free_bytes && (i == 0 || ::access(folder.c_str(), W_OK | X_OK) == 0)) {
      return folder;
    }
    // The first candidate has either been returned or opens the message here, so the later parts
    // always have a beginning to follow.
    message += i == 0
                   ? fmt::format(
                         "not enough free space for the sender snapshot in {}: {} "
                         "needed, {} free",
                         escaped_path(folder.native()), bytes_text(needed), bytes_text(free_bytes))
                   : fmt::format("; in {}: {} free", escaped_path(folder.native()),
                                 bytes_text(free_bytes));
  }
  throw Error(message, std::make_error_code(std::errc::no_space_on_device));
}

fs::path create_sender_snapshot_dir(const fs::path& parent) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast;
  // zero is used instead.
  const unsigned __int128 nanos = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
  return create_sender_snapshot_dir_in(parent, nanos);
}

void remove_sender_snapshot_dir(const fs::path& dir) noexcept {
  {
    LiveSnapshots& live = live_snapshots();
    std::lock_guard lock(live.mutex);
    // The lock covers only the set; the deletion runs after it is released, so a slow disk does
    // not hold up other threads that make or drop folders.
    live.dirs.erase(dir);
  }
  remove_snapshot_tree(dir);
}

void release_sender_snapshot_dir(const fs::path& dir, size_t files) noexcept {
  {
    LiveSnapshots& live = live_snapshots();
    std::lock_guard lock(live.mutex);
    live.dirs.erase(dir);
  }
  // 256 files are still removed here and 257 go to the detached remover. If that cannot be
  // started, control falls through to the direct removal.
  if (files > kSnapshotFilesRemovedInline && remove_tree_detached(dir)) return;
  remove_snapshot_tree(dir);
}

void remove_live_snapshot_dirs() noexcept {
  std::set<fs::path> dirs;
  {
    LiveSnapshots& live = live_snapshots();
    std::lock_guard lock(live.mutex);
    // Set under the same lock as the swap, so no folder can be registered after the set was
    // emptied.
    live.closed = true;
    dirs.swap(live.dirs);
  }
  for (const auto& dir : dirs) remove_snapshot_tree(dir);
}

// Each test only narrows the choice, and a folder that fails one is skipped. An error while
// listing ends the scan, and an exception is swallowed with the count so far returned.
size_t remove_stale_snapshot_dirs_in(const fs::path& parent) noexcept {
  size_t removed = 0;
  try {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path dir = it->path();
      const auto named_pid = pid_of_snapshot_name(path_to_utf8(dir.filename()));
      if (!named_pid) continue;
      struct stat st;
      // lstat does not follow links, so a symbolic link with a fitting name fails the folder test.
      if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        continue;
      }
      const auto marker = read_marker(dir);
      // Name and marker must agree, so a folder renamed to another process id stays.
      if (!marker || marker->first != *named_pid) continue;
      if (!process_gone(marker->first, marker->second)) continue;
      // A large folder (its listing alone takes more than a few blocks) may
      // be one an ended sender's remover is still at: the start does not
      // wait for it.
      if (st.st_size > kLargeListingBytes && remove_tree_detached(dir)) {
        ++removed;
        continue;
      }
      std::error_code remove_ec;
      fs::remove_all(dir, remove_ec);
      // A removal done here counts only when it succeeded, while one handed to a remover counts as
      // soon as that has started.
      if (!remove_ec) ++removed;
    }
  } catch (const std::exception&) {
  }
  return removed;
}

size_t remove_stale_snapshot_dirs() noexcept {
  const fs::path tmp = snapshot_parent_dir();
  size_t removed = remove_stale_snapshot_dirs_in(tmp);
  if (tmp != kLargeTempDir) removed += remove_stale_snapshot_dirs_in(fs::path(kLargeTempDir));
  return removed;
}

void check_snapshot_space(const fs::path& folder, uint64_t needed) {
  // The returned folder is the one passed in; what matters is the exception when there is too
  // little room.
  choose_snapshot_parent(std::span(&folder, 1), needed);
}

void create_private_file(const fs::path& path) {
  // O_EXCL also refuses a symbolic link at this name, so no file is created elsewhere through it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::error_code ec(errno, std::generic_category());
    throw Error({"create snapshot file " + escaped_path(path.native()), ec.message()}, ec);
  }
  ::close(fd);
}

// Adds up the totals, then the top-level folders, then the project count. With a directory "a", a
// directory "a/sub" and a 10-byte file "a/x", folder "a" gets item_count 2 and total_bytes 10.
// Sums of sizes saturate instead of wrapping.
OrderedJson manifest_summary(std::span<const ItemFacts> items) {
  uint64_t total_files = 0, total_bytes = 0, total_text_bytes = 0, total_images = 0;
  for (const auto& item : items) {
    total_bytes = saturating_add(total_bytes, item.size);
    if (item.kind == TransferItemKind::File) ++total_files;
    if (item.kind == TransferItemKind::Text) {
      total_text_bytes = saturating_add(total_text_bytes, item.size);
    }
    if (item.kind == TransferItemKind::Image) ++total_images;
  }

  // Top-level folders in item order; items are matched by their first component.
  struct Folder {
    std::string name;
    uint64_t item_count = 0;
    uint64_t total_bytes = 0;
  };
  std::vector<Folder> folders;
  // The keys are views into the names in `folders`, so that vector must not grow or change once
  // the index is filled.
  std::multimap<std::string_view, size_t> by_name;
  for (const auto& item : items) {
    if (item.kind == TransferItemKind::Directory && item.path.find('/') == std::string::npos) {
      folders.push_back({item.path});
    }
  }
  for (size_t i = 0; i < folders.size(); ++i) by_name.emplace(folders[i].name, i);
  for (const auto& item : items) {
    auto slash = item.path.find('/');
    if (slash == std::string::npos) continue;
    // Two directory items with the same path make two folders, and an item below that path counts
    // in both; hence the multimap and the range.
    auto [lo, hi] = by_name.equal_range(std::string_view(item.path).substr(0, slash));
    for (auto it = lo; it != hi; ++it) {
      Folder& f = folders[it->second];
      ++f.item_count;
      if (item.kind == TransferItemKind::File)
        f.total_bytes = saturating_add(f.total_bytes, item.size);
    }
  }
  std::vector<OrderedJson> folder_objects;
  for (const auto& f : folders) {
    OrderedJson o;
    o["item_count"] = f.item_count;
    o["name"] = f.name;
    o["total_bytes"] = f.total_bytes;
    folder_objects.push_back(std::move(o));
  }

  // Without folders every item counts as a project. With folders, the count is the non-directory
  // items whose first component is not among the collected names, plus the item counts of all
  // folders.
  uint64_t total_projects = items.size();
  if (!folder_objects.empty()) {
    std::set<std::string> names;
    for (auto& n : collect_json_names(folder_objects)) names.insert(std::move(n));
    uint64_t loose = 0;
    for (const auto& item : items) {
      if (item.kind == TransferItemKind::Directory) continue;
      auto first = item.path.substr(0, item.path.find('/'));
      if (!names.contains(first)) ++loose;
    }
    total_projects = loose;
    for (const auto& o : folder_objects) {
      const auto& count = o["item_count"];
      if (count.is_number_unsigned()) {
        total_projects = saturating_add(total_projects, count.get<uint64_t>());
      }
    }
  }

  OrderedJson summary;
  // Set up as an array first, so that a list without folders still gives "[]".
  summary["folders"] = OrderedJson::array();
  for (auto& o : folder_objects) summary["folders"].push_back(std::move(o));
  summary["total_bytes"] = total_bytes;
  summary["total_files"] = total_files;
  summary["total_images"] = total_images;
  summary["total_projects"] = total_projects;
  summary["total_text_bytes"] = total_text_bytes;
  return summary;
}

void print_manifest_summary(std::span<const ItemFacts> items) {
  emit_output_line(lines::format_manifest_summary(dump_compact(manifest_summary(items))));
}

void report_source_file_changed(const fs::path& path) {
  emit_output_line(lines::format_source_file_changed(path.native()));
}

}  // namespace korva::engine::common
