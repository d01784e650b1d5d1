#pragma once

// Where a received item's bytes go on disk: folders, straight files (legacy
// mode) and resumable partial files with two checkpoint slots (confirmed
// mode). Every function here blocks; the session calls them through
// run_blocking. Nothing here ever replaces or truncates a file that is already
// at an item's destination: bodies are written under a temporary name and
// moved into place only once their hash matched, and only if the name is free.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "core/sha256.hpp"
#include "engine/recv/planned_names.hpp"

namespace korva::engine::recv {

namespace fs = std::filesystem;

// Size of one checkpoint record, and its magic.
inline constexpr size_t kCheckpointBytes = 56;
inline constexpr std::string_view kCheckpointMagic = "KRVLPRT3";
// Reads of kept bytes when a partial file is resumed.
inline constexpr size_t kRehashChunk = 262144;

// The output folder's partials folder, held open: every partial file is
// reached through this descriptor, so a link planted under the folder's name
// later cannot send partial data elsewhere.
// How long an unfinished item's partial files and its folder's record are
// kept for a retry.
inline constexpr std::chrono::seconds kPartialsKeptFor = std::chrono::hours(24 * 30);

class PartialsFolder {
 public:
  // Creates the folder (owner only), and the output folder, when missing.
  // Refuses a symbolic link, anything that is not a folder, and a folder of
  // another user, with "open partials folder {path}" over the reason. Throws
  // korva::Error.
  static std::shared_ptr<const PartialsFolder> open(const fs::path& out_dir);
  // The folder as open() takes it when it is there already; none when it is
  // missing or refused. Creates nothing; never fails.
  static std::shared_ptr<const PartialsFolder> open_existing(const fs::path& out_dir) noexcept;
  ~PartialsFolder();
  PartialsFolder(const PartialsFolder&) = delete;
  PartialsFolder& operator=(const PartialsFolder&) = delete;

  // Removes the files in the folder (partial files, their checkpoints,
  // folder records) last changed longer than `age` ago: a transfer nobody
  // retried for that long is not coming back. Returns how many went; never
  // fails.
  size_t expire(std::chrono::seconds age) const noexcept;
  // The length of the regular file `name` here, unless `expire(age)` would
  // remove it.
  std::optional<uint64_t> kept_length(const std::string& name,
                                      std::chrono::seconds age) const noexcept;

  // The names of the files in the folder now (none when it cannot be read).
  std::unordered_set<std::string> names() const;

  int fd() const noexcept { return fd_; }
  const fs::path& path() const noexcept { return path_; }

 private:
  PartialsFolder(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  fs::path path_;
};

// The three files of one item in confirmed mode, plus the shared temporary
// file the checkpoint slots are written through: `stem` with ".part",
// ".meta0", ".meta1" or ".tmp" after it. With `folder` the files are reached
// through it by name; without, by their full paths. One text, not four: many
// prepared items wait at once.
struct PartialPaths {
  std::string stem;
  std::shared_ptr<const PartialsFolder> folder;

  fs::path part() const { return stem + ".part"; }
  fs::path meta0() const { return stem + ".meta0"; }
  fs::path meta1() const { return stem + ".meta1"; }
  fs::path tmp() const { return stem + ".tmp"; }
};

PartialPaths partial_paths(const fs::path& out_dir, const fs::path& destination, uint64_t size,
                           const Sha256Digest& hash);
PartialPaths partial_paths(std::shared_ptr<const PartialsFolder> folder, const fs::path& out_dir,
                           const fs::path& destination, uint64_t size, const Sha256Digest& hash);

// The 56-byte record: magic, size (LE), hash, offset (LE).
std::array<uint8_t, kCheckpointBytes> encode_checkpoint(uint64_t size, const Sha256Digest& hash,
                                                        uint64_t offset);

// The slot a checkpoint at `offset` goes into: bit 20 of the offset.
fs::path checkpoint_slot(const PartialPaths& paths, uint64_t offset);

// The slot's offset when it is a valid checkpoint of this item whose offset
// fits in the .part file's current length; never fails.
std::optional<uint64_t> read_checkpoint(const fs::path& slot, uint64_t size,
                                        const Sha256Digest& hash, uint64_t part_length);
std::optional<uint64_t> read_checkpoint(const PartialPaths& paths, const fs::path& slot,
                                        uint64_t size, const Sha256Digest& hash,
                                        uint64_t part_length);

// Writes the checkpoint through the .tmp file into its slot. Throws korva::Error.
// `durable` syncs the record to the disk before it replaces the slot.
void write_checkpoint(const PartialPaths& paths, uint64_t size, const Sha256Digest& hash,
                      uint64_t offset, bool durable = true);

// An open file the body is written to; closed when dropped.
class ItemFile {
 public:
  ItemFile() = default;
  explicit ItemFile(int fd) : fd_(fd) {}
  ~ItemFile();
  ItemFile(ItemFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ItemFile& operator=(ItemFile&& o) noexcept;
  ItemFile(const ItemFile&) = delete;
  ItemFile& operator=(const ItemFile&) = delete;

  bool is_open() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  // Appends all bytes at the current position. Throws korva::Error.
  void write_all(std::span<const uint8_t> bytes);
  // Flushes to the disk. Throws korva::Error.
  void sync();
  void close() noexcept;

 private:
  int fd_ = -1;
};

// How a body is being written.
enum class StoreMode { Legacy, Resumable };

// One item with a body, ready to take bytes from `offset` on.
struct PreparedItem {
  StoreMode mode = StoreMode::Legacy;
  // Kept as text: a path object holds each of its parts as well, and many
  // prepared items wait at once.
  std::string destination;
  // Where the bytes go until the hash matched: the .part file (resumable) or a
  // hidden temporary file beside the destination (legacy).
  fs::path working;
  std::optional<PartialPaths> partials;  // resumable only
  // The destination already holds exactly these bytes (a folder taken again
  // on resume): nothing is written, nothing committed.
  bool present = false;
  ItemFile file;
  uint64_t offset = 0;
  Sha256 hasher;  // over the bytes [0, offset)
  // Checkpoint files may exist for it (resumable): its partial was there
  // already, or a checkpoint was written since. A partial made fresh that
  // never took one has none to remove.
  bool checkpoints = false;
  // Resumable: `file` is opened by open_working_file when the bytes come,
  // so that an item prepared early holds no descriptor; `fresh` when there
  // was no partial, which is then made (and must not exist by then).
  bool open_later = false;
  bool fresh = false;
};

// Bytes this user may still write in the file system that holds `folder`
// (or its nearest existing parent); none when that cannot be told.
std::optional<uint64_t> free_bytes(const fs::path& folder) noexcept;

// Fails before anything is written when the file system cannot take `needed`
// more bytes: "not enough free space in {folder}: {missing} missing ({needed}
// needed, {free} free)". `held` tells how many of them are on the disk
// already (partial files a resume goes on from); it is asked only when
// `needed` does not fit as it is. Throws korva::Error with ENOSPC.
void check_free_space(const fs::path& folder, uint64_t needed,
                      const std::function<uint64_t()>& held = {});

// A folder item: the folder with its parents. Returns where it landed: with
// `planned`, something other than a folder at its place (or a planned
// folder's above it) gives that folder a stand-in. Throws "create directory {}".
fs::path create_folder_item(const fs::path& destination, const PlannedNames* planned = nullptr);

// Legacy mode: a new hidden temporary file beside the destination (beside
// where it lands now, with `planned`: see commit_item). Throws "create file {}".
PreparedItem prepare_legacy_file(const fs::path& destination,
                                 const PlannedNames* planned = nullptr);

// Confirmed mode: opens or creates the .part file, picks the best checkpoint,
// cuts the file to it and re-hashes the kept bytes. Throws korva::Error.
// Without `initial_checkpoint` a fresh partial gets no checkpoint at 0: a
// partial without a valid checkpoint resumes from 0 just the same.
PreparedItem prepare_resumable_file(const fs::path& out_dir, const fs::path& destination,
                                    uint64_t size, const Sha256Digest& hash, bool durable = true,
                                    bool initial_checkpoint = true);
// The same in an opened partials folder of `out_dir`. With `may_be_present`
// a destination that exists is accepted when it is a regular file holding
// exactly the item's bytes (the item is then `present`); otherwise, as
// always, an existing destination fails the item.
PreparedItem prepare_resumable_file(std::shared_ptr<const PartialsFolder> folder,
                                    const fs::path& out_dir, const fs::path& destination,
                                    uint64_t size, const Sha256Digest& hash, bool durable,
                                    bool initial_checkpoint, bool may_be_present = false);

// What an item may find on the disk already, as the plan saw it.
struct ResumableFinds {
  // A destination that exists is accepted when it is a regular file holding
  // exactly the item's bytes (the item is then `present`).
  bool may_be_present = false;
  // The names of the partials folder's files read before the transfer: a
  // partial whose name is not among them is fresh, and nothing of it is
  // touched now.
  const std::unordered_set<std::string>* listed = nullptr;
  // The destination was found holding the item's bytes already: while a
  // regular file of its size is there, it is `present` without being read
  // again.
  bool held = false;
};

// The same without an initial checkpoint, for items prepared ahead of their
// bodies: the partial file is left closed (a resumed one cut and hashed
// already) and opened by open_working_file. A destination that does not
// hold the item's bytes (with `may_be_present` or `held`) fails nothing
// here: the item is prepared as any other, and its commit lands beside it.
PreparedItem prepare_resumable_ahead(std::shared_ptr<const PartialsFolder> folder,
                                     const fs::path& out_dir, std::string destination,
                                     uint64_t size, const Sha256Digest& hash,
                                     const ResumableFinds& finds);

// Opens the working file of an item prepared ahead, at its offset; nothing
// when it is open already or there is none. Throws korva::Error.
void open_working_file(PreparedItem& item);

// Whether `path` is a regular file (not a link) of `size` bytes whose SHA-256
// is `hash`. Never fails.
bool file_holds(const fs::path& path, uint64_t size, const Sha256Digest& hash) noexcept;

// Confirmed mode, during the body: the partial file's bytes up to `received`
// (synced first when `durable`) are recorded as a checkpoint. Throws korva::Error.
void checkpoint_item(PreparedItem& item, uint64_t size, const Sha256Digest& hash, uint64_t received,
                     bool durable = true);

// After the last byte: syncs, and in confirmed mode writes the checkpoint at
// the full size; closes the file. Throws korva::Error.
void finish_item(PreparedItem& item, uint64_t size, const Sha256Digest& hash, bool durable = true);

// Moves the verified bytes to the destination without replacing anything
// there; removes the checkpoint slots. When the name has been taken since
// the plan, the item lands under the next free numbered name instead
// ("IMG(1).jpg"), skipping `planned`, and `item.destination` names it; a
// planned folder above it that is no folder any more gets a stand-in
// (PlannedNames). Throws "commit verified file {}".
void commit_item(PreparedItem& item, const PlannedNames* planned = nullptr);

// Whether save_verified_body may take the item: prepared ahead, fresh, from
// its first byte.
bool takes_whole_body(const PreparedItem& item) noexcept;

// An item's whole body, its hash checked already, written in one go as a file
// without a name in the destination's folder and named once it holds every
// byte, never replacing anything there: no partial file is made or moved.
// A name taken since the plan gives way to a free one as in commit_item.
// Returns false, having written nothing, where the file system cannot make
// or name such a file. When no free name is found, the bytes are kept as the
// item's partial, complete, for the next transfer, and "commit verified file
// {}" is thrown. Throws korva::Error.
bool save_verified_body(PreparedItem& item, uint64_t size, const Sha256Digest& hash,
                        std::span<const uint8_t> bytes, bool durable,
                        const PlannedNames* planned = nullptr);

// Unnamed files are named by their descriptor where the kernel allows it,
// else through /proc. With `only` true they are named through /proc alone,
// as on a kernel that refuses the first way (tests of that way).
void name_unnamed_through_proc(bool only) noexcept;

// Removes what was written for an item whose hash failed. Never fails.
void discard_item(PreparedItem& item) noexcept;

// Legacy temporary files are never resumed: drops one left by a failed item.
// Confirmed-mode partials stay for the next transfer. Never fails.
void abandon_item(PreparedItem& item) noexcept;

// Renames `from` to `to` only when nothing is at `to` (EEXIST otherwise);
// across file systems the bytes are copied. Throws korva::Error.
void rename_no_replace(const fs::path& from, const fs::path& to);
// The same with `from` relative to the folder descriptor `from_dir`.
void rename_no_replace_at(int from_dir, const fs::path& from, const fs::path& to);

}  // namespace korva::engine::recv
