#pragma once

// The log of the files saved in a remembered folder, kept in the partials
// folder beside the folder's record: which file a retry finds there is the
// one saved, by the stamp the file system gave it when it was saved.
//
// On disk: kSavedFilesMagic, then one SavedLine per saved file, each field
// little-endian. A later line for a path stands for it; a torn last line is
// left out.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sha256.hpp"
#include "engine/recv/storage.hpp"
#include "engine/transfer/stream_format.hpp"

namespace korva::engine::recv {

inline constexpr std::string_view kSavedFilesMagic = "KRVLSAV1";
// A remembered folder's files are named by its key: its record with this
// ending, its log with kSavedFilesSuffix.
inline constexpr std::string_view kFolderRecordSuffix = ".folder";
inline constexpr std::string_view kSavedFilesSuffix = ".saved";

// One line: the digest of the file's path below the folder (as the folder's
// record has it), then its stamp.
struct SavedLine {
  static constexpr size_t kPathAt = 0;
  static constexpr size_t kSizeAt = 32;
  static constexpr size_t kInodeAt = 40;
  static constexpr size_t kModifiedAt = 48;  // nanoseconds
  static constexpr size_t kChangedAt = 56;   // nanoseconds
  static constexpr size_t kBytes = 64;
};

// A log grows by the files saved in each try; past a few batches' worth it
// is not read, and every file there is checked by its digest.
inline constexpr size_t kMaxSavedFilesBytes =
    kSavedFilesMagic.size() + 4 * SavedLine::kBytes * size_t{transfer::kMaxItemCount};

// The key both files of the remembered folder `folder_name` are named by.
std::string remembered_folder_key(const std::string& folder_name);
// Name of a folder's saved-files log inside the partials folder.
std::string saved_files_name(const std::string& folder_name);

// What the file system tells of a file, as a log line keeps it.
struct FileStamp {
  uint64_t size = 0;
  uint64_t inode = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
  static FileStamp of(const struct stat& st) noexcept;
};

struct DigestKeyHash {
  size_t operator()(const Sha256Digest& d) const noexcept {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

using SavedStamps = std::unordered_map<Sha256Digest, FileStamp, DigestKeyHash>;

// The stamps a log as read holds, by path digest; none for one that is not
// a log.
SavedStamps read_saved_stamps(std::span<const uint8_t> log);

// Writes the lines noted so far in every log of this process still open: a
// transfer ended by a signal ends unfinished, as any other. Blocks; never
// fails.
void settle_all_saved_files() noexcept;

// The saved-files logs of a batch's remembered folders, shared by the threads
// that save their files. Noting a saved file costs no disk work: its stamp is
// read and its line written later, off the saving path, a few hundred files
// at a time. A line lost (the process killed meanwhile) only costs a digest
// check on the retry.
class SavedFiles : public std::enable_shared_from_this<SavedFiles> {
 public:
  // `names`: each log's name in the partials folder.
  SavedFiles(std::shared_ptr<const PartialsFolder> partials, std::vector<std::string> names);
  SavedFiles(const SavedFiles&) = delete;
  SavedFiles& operator=(const SavedFiles&) = delete;
  // Writes what is still noted. Blocks.
  ~SavedFiles();

  // Notes that the file of `size` bytes now at `destination` was saved under
  // `path` (the digest of its path below the folder) in log `log`. Its line
  // is written once the file system's clock has moved on from the file's
  // last change: a change made right after might leave its stamp as it is,
  // so until then it is not recorded (where that takes long it never is, and
  // the file is checked by its digest). Never fails.
  void note(size_t log, const Sha256Digest& path, uint64_t size,
            const std::string& destination) noexcept;
  // Writes every line noted so far, waiting a moment for the clock where it
  // must. Blocks; never fails.
  void settle() noexcept;
  // Drops what is noted and notes nothing more, once a write under way has
  // ended. Blocks; never fails.
  void close() noexcept;

 private:
  struct Noted {
    uint32_t log = 0;
    bool deferred = false;  // waited for the clock once already
    Sha256Digest path{};
    std::string destination;
    std::chrono::steady_clock::time_point noted_at;
  };
  // Under mutex_: starts a writer on the blocking pool.
  void start_writer();
  void run_writer() noexcept;
  // Writes the lines of `noted` whose files the clock has moved on from;
  // returns those it has not. Blocking; no lock held.
  // `all`: also the files noted within a clock tick, which the clock has
  // most likely not moved on from yet (a round passes them over unread).
  std::vector<Noted> write_lines(std::vector<Noted> noted, bool all) noexcept;

  std::shared_ptr<const PartialsFolder> partials_;
  std::vector<std::string> names_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<Noted> noted_;
  size_t fresh_ = 0;          // noted since the last writer took them
  uint64_t fresh_bytes_ = 0;  // their files' bytes
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace korva::engine::recv
