/*
 * Finds, notes and deletes the partial files that an unfinished receive left on disk, starting
 * from its history entry. The entry is first turned into candidate destinations, which are grouped
 * by parent folder so that each partials folder is opened and scanned once. A checkpoint there
 * supplies a size and digest, and its files count as the entry's only when these and a candidate
 * lead back to the same file name. Checks and deletion go through the open folder descriptor, so
 * they stay with the folder that was examined.
 */
#include "desktop/base/history/kept_partials.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "core/utf8.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/recv/partials_entry.hpp"
#include "engine/recv/storage.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPart = ".part";
constexpr std::array<std::string_view, 2> kCheckpoints = {".meta0", ".meta1"};

// Closes the descriptor at the end of the scope. It may hold the -1 of a failed open, which
// callers test for afterwards. Copying is barred because a second owner would close the same
// number again, by then perhaps another file's.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The partials folder of one receive folder, opened without following a
// link and only when it is this user's.
int open_partials_folder(const fs::path& receive_folder) {
  const fs::path folder = receive_folder / std::string(engine::common::kPartialsDirName);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Checked on the open descriptor, not on the path, so the folder examined here is the one used
  // later even if the path is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A link is judged as the link itself, so one that points to a regular file does not count.
bool is_regular_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Size and digest of a checkpoint file's record.
struct Checkpoint {
  uint64_t size = 0;
  std::array<uint8_t, 32> sha256{};
};
// The record starts with 8 bytes of magic, then the size in 8 bytes, lowest first, then the 32
// digest bytes. A file that cannot be opened, is too short or has another magic gives nothing.
std::optional<Checkpoint> read_checkpoint_at(int dir, const std::string& name) {
  const Fd fd(engine::recv::open_partials_entry(dir, name.c_str(), O_RDONLY,
                                                engine::recv::EntryMaking::None)
                  .fd);
  if (fd.fd < 0) return std::nullopt;
  std::array<uint8_t, engine::recv::kCheckpointBytes> record{};
  if (::read(fd.fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
      std::memcmp(record.data(), engine::recv::kCheckpointMagic.data(), 8) != 0) {
    return std::nullopt;
  }
  Checkpoint c;
  // Bytes 00 10 followed by zeros give 0x10 << 8, that is 4096. The cast comes before the shift
  // because a promoted int is too narrow for shifts up to 56.
  for (size_t i = 0; i < 8; ++i) c.size |= static_cast<uint64_t>(record[8 + i]) << (8 * i);
  std::memcpy(c.sha256.data(), record.data() + 16, 32);
  return c;
}

// The names (".part" and checkpoints) in the open folder that belong to one
// of the destinations.
std::vector<std::string> names_for(int dir, const fs::path& receive_folder,
                                   std::span<const fs::path> destinations) {
  // Keyed by the name without its checkpoint suffix. When both slots are readable the first one
  // met stays, as emplace does not overwrite. A ".part" with no readable checkpoint gets no stem
  // here and so is not listed.
  std::map<std::string, Checkpoint> stems;
  {
    // closedir closes the descriptor it was given, so it gets a duplicate and the caller's stays
    // usable. The two share one read position: a second scan needs a newly opened folder.
    const int copy = ::dup(dir);
    if (copy < 0) return {};
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
      ::close(copy);
      return {};
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      for (const auto slot : kCheckpoints) {
        if (!name.ends_with(slot) || !is_regular_at(dir, name)) continue;
        if (auto c = read_checkpoint_at(dir, name)) {
          stems.emplace(name.substr(0, name.size() - slot.size()), *c);
        }
      }
    }
    ::closedir(d);
  }
  std::vector<std::string> names;
  for (const auto& [stem, checkpoint] : stems) {
    bool ours = false;
    for (const auto& destination : destinations) {
      // The size and digest come from the checkpoint because the history entry is not asked for
      // them. Only the file name is compared, with the stem plus ".part".
      const auto files = engine::common::partial_file_path(receive_folder, destination,
                                                           checkpoint.size, checkpoint.sha256);
      ours = ours || path_to_utf8(files[0].filename()) == stem + std::string(kPart);
    }
    if (!ours) continue;
    // Whichever of the three files exist are listed, so checkpoints are found even when their
    // ".part" is gone.
    for (const auto suffix : {kPart, kCheckpoints[0], kCheckpoints[1]}) {
      const std::string name = stem + std::string(suffix);
      if (is_regular_at(dir, name)) names.push_back(name);
    }
  }
  return names;
}

// Destinations grouped by the receive folder they are in.
std::map<fs::path, std::vector<fs::path>> by_folder(std::span<const fs::path> destinations) {
  std::map<fs::path, std::vector<fs::path>> out;
  for (const auto& d : destinations) {
    // "/in/a" and "/in/b" both go under "/in". A bare name without a folder is dropped.
    if (d.has_parent_path()) out[d.parent_path()].push_back(d);
  }
  return out;
}

}  // namespace

// False when nothing is on disk or the entry carries the note already, so repeated calls do not
// append it twice. The flag and the text are set together.
bool note_kept_partials(HistoryRecord& record) {
  const auto destinations = unfinished_destinations(record);
  if (kept_partials(destinations).empty() || says_partials_kept(record)) return false;
  const std::string args[] = {record.status_message};
  record.status_message = fill_text_placeholders(kPartialsKeptNote, args);
  record.partials_kept = true;
  return true;
}

bool says_partials_kept(const HistoryRecord& record) { return record.partials_kept; }

bool notes_partials_kept(std::string_view status_message) {
  // Skips the three bytes of "{0}" and compares the fixed rest, so the note has to keep its
  // placeholder at the very front.
  return status_message.ends_with(kPartialsKeptNote.substr(3));
}

namespace {

// Where the receiver may have written an item named `destination`: that
// name, or, when it was taken, the first numbered name that was free (a
// numbered name on disk is a copy received before).
void add_receive_candidates(const fs::path& destination, std::vector<fs::path>& out) {
  out.push_back(destination);
  const fs::path folder = destination.parent_path();
  const std::string name = path_to_utf8(destination.filename());
  std::error_code ec;
  // symlink_status looks at the name itself, so a dangling link also counts as taken. When the
  // plain name is free, it is the only candidate.
  if (name.empty() || !fs::exists(fs::symlink_status(destination, ec))) return;
  constexpr uint64_t kMostNumbers = 1000;
  const size_t limit = engine::common::name_limit(folder);
  // With numbers 1 and 2 on disk and 3 free, the list gets the plain name, 1, 2 and 3, then ends.
  // The upper bound limits how many names are looked up.
  for (uint64_t n = 1; n <= kMostNumbers; ++n) {
    fs::path candidate = folder / engine::common::numbered_receive_name(name, n, limit);
    const bool taken = fs::exists(fs::symlink_status(candidate, ec));
    out.push_back(std::move(candidate));
    if (!taken) return;
  }
}

}  // namespace

std::vector<fs::path> unfinished_destinations(const HistoryRecord& record) {
  std::vector<fs::path> out;
  if (!record.received() || record.succeeded()) return out;
  for (const auto& item : record.items) {
    if (item.kind != "file") continue;
    if (!item.path.empty()) {
      add_receive_candidates(item.path, out);
    } else if (!record.location.empty() && !item.name.empty()) {
      // Never written, so listed without a path: the entry's location is
      // where the one item was to go, or the folder the items were.
      add_receive_candidates(record.items.size() == 1
                                 ? fs::path(record.location)
                                 : fs::path(record.location) / item.name,
                             out);
    }
  }
  // An entry without items is taken as a single file named by its title: location "/in" and title
  // "a.bin" give "/in/a.bin". A title with a slash is left out, since it would lead into another
  // folder.
  if (record.items.empty() && !record.location.empty() && !record.title.empty() &&
      record.title.find('/') == std::string::npos) {
    add_receive_candidates(fs::path(record.location) / record.title, out);
  }
  return out;
}

std::vector<fs::path> kept_partials(std::span<const fs::path> destinations) {
  std::vector<fs::path> out;
  for (const auto& [folder, list] : by_folder(destinations)) {
    const Fd dir(open_partials_folder(folder));
    // A folder that is missing or refused is skipped, and the others are still searched.
    if (dir.fd < 0) continue;
    for (const auto& name : names_for(dir.fd, folder, list)) {
      out.push_back(folder / std::string(engine::common::kPartialsDirName) / name);
    }
  }
  return out;
}

size_t remove_kept_partials(std::span<const fs::path> destinations) {
  size_t removed = 0;
  for (const auto& [folder, list] : by_folder(destinations)) {
    const Fd dir(open_partials_folder(folder));
    if (dir.fd < 0) continue;
    for (const auto& name : names_for(dir.fd, folder, list)) {
      // The names were collected before the first deletion, so the folder is not changed while it
      // is being read. A file that cannot be removed is not counted and does not stop the rest.
      if (::unlinkat(dir.fd, name.c_str(), 0) == 0) ++removed;
    }
  }
  return removed;
}

}  // namespace korva::desktop
