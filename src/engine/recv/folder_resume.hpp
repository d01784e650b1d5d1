#pragma once

// Folders of an unfinished transfer are taken again by its retry. Each
// top-level folder a confirmed transfer creates is remembered in the partials
// folder with the items planned below it; a later batch whose folder holds
// some of those items unchanged and none of them changed takes that folder
// again (its files then resume from their partials, files already there are
// kept, and items added since go in beside them), while any other taken name
// is numbered as before. A file already in that folder counts as the item's
// only while it is the file saved there: the stamp the file system gave it
// when it was saved (size, identity, modification and change times) still
// holds, or, where no stamp was kept or it no longer holds, its bytes still
// have the item's digest. A saved file changed since keeps the folder from
// being taken again, and the batch is numbered beside it. All of it blocks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "engine/recv/storage.hpp"
#include "engine/transfer/stream_format.hpp"

namespace korva::engine::recv {

// Record of one remembered folder: magic, then the digest of everything
// below it (records of earlier versions, still read) ...
inline constexpr std::string_view kFolderRecordMagic = "KRVLFLD1";
// ... or magic, then per item below it the digest of its path and the digest
// of the whole item (kind, path, size, hash).
inline constexpr std::string_view kFolderItemsMagic = "KRVLFLD2";

// The digest of the items below each top-level folder item of a batch, keyed
// by the folder's name in the batch. Folders with no body below are left out.
std::map<std::string, Sha256Digest> folder_digests(std::span<const transfer::WireItem> items);

// Name of a folder's record inside the partials folder.
std::string folder_record_name(const std::string& folder_name);

// Log of the files saved in a remembered folder, beside its record: magic,
// then per file the digest of its path below the folder (as the items record
// has it) and its stamp, each little-endian: size, inode, modification time
// and change time in nanoseconds. A later line for a path stands for it.
inline constexpr std::string_view kSavedFilesMagic = "KRVLSAV1";
std::string saved_files_name(const std::string& folder_name);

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
  size_t fresh_ = 0;         // noted since the last writer took them
  uint64_t fresh_bytes_ = 0;  // their files' bytes
  bool writing_ = false;
  bool closed_ = false;
};

class FolderResume {
 public:
  FolderResume(std::shared_ptr<const PartialsFolder> partials, std::filesystem::path out_dir,
               std::span<const transfer::WireItem> items);

  // For plan_receive_paths: whether the existing entry `candidate` of the
  // output folder may be taken again for the batch's top-level `name`. It may
  // when its record names at least one item below `name` as this batch has it
  // and none otherwise, it is a folder of this user and not a link, and what
  // is already in it fits the batch.
  bool take_again(const std::string& name, const std::string& candidate);

  // After a plan: reads the bytes of every file a folder was taken again for
  // on its stamp alone (a stamp can look unchanged over other bytes: a
  // network file system's cached attributes, a clock stepped back, a damaged
  // log). A folder where one does not hold its item's bytes is not taken
  // again after all; then every name taken is let go and the batch must be
  // planned again (the folders that held up are taken again without a second
  // look). Returns whether it must. Blocks.
  bool check_taken();

  // Records every remembered folder under its chosen name, given the
  // destinations the plan chose for the batch's items. Throws korva::Error.
  void remember(const std::vector<std::string>& destinations);

  // Whether the item's destination may already hold its bytes: it lies in a
  // folder taken again.
  bool in_taken_folder(size_t index) const;
  // Whether the item's destination held exactly its bytes when the plan
  // looked (by digest, or by its stamp and then check_taken()).
  bool held(size_t index) const;

  // After remember(): what to call once item `index` is saved, with where it
  // landed; it notes the file when that is its `destination` in a
  // remembered folder. Empty for any other item.
  std::function<void(const std::string&)> on_saved(size_t index,
                                                   const std::string& destination) const;

  // The transfer ended unfinished: the lines of the files saved so far are
  // written. Blocks; never fails.
  void keep_saved() noexcept;

  // The batch arrived whole: its records go. Never fails.
  void forget() noexcept;

 private:
  struct Below {
    std::string rest;  // below the top-level folder, "/"-joined native bytes
    bool is_folder = false;
    uint64_t size = 0;
    Sha256Digest sha256{};
  };
  // What the plan found at an item's place below a folder taken again.
  enum class Found : uint8_t { Nothing, Stamped, Holds };
  // What is at each item's place below `name` in `folder`, when all of it
  // fits the batch; `log` is the folder's saved-files log as read.
  std::optional<std::vector<Found>> fits(const std::filesystem::path& folder,
                                         const std::string& name,
                                         std::span<const uint8_t> log) const;

  std::shared_ptr<const PartialsFolder> partials_;
  std::filesystem::path out_dir_;
  // Whether the record read for `name` fits this batch's items below it.
  bool record_fits(const std::string& name, std::span<const uint8_t> record) const;

  std::map<std::string, Sha256Digest> digests_;
  // Per top-level name: (path digest, item digest) of each item below it.
  std::map<std::string, std::vector<std::pair<Sha256Digest, Sha256Digest>>> item_digests_;
  std::map<std::string, std::vector<Below>> below_;
  std::map<std::string, size_t> folder_item_;  // top-level name -> its item
  std::vector<std::string> top_of_item_;       // each item's top-level name ("" for messages)
  // Each item's place in its folder's lists (item_digests_, below_).
  std::vector<uint32_t> place_of_item_;
  // The remembered folders' logs, and each top-level name's log among them.
  std::shared_ptr<SavedFiles> saved_;
  std::map<std::string, size_t> log_of_;
  std::set<std::string> taken_;
  // Per top-level name taken again: the candidate and what is at each place.
  std::map<std::string, std::pair<std::string, std::vector<Found>>> found_;
  // (name, candidate) pairs check_taken() found other bytes in.
  std::set<std::pair<std::string, std::string>> refused_;
  std::vector<std::string> recorded_;
};

}  // namespace korva::engine::recv
