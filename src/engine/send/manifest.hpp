#pragma once

// What a sender offers: every chosen file copied once into a private snapshot
// folder (cloned where the file system allows, its holes kept as holes), its
// size and SHA-256 taken from that copy in the same pass, so that what is
// announced, hashed and sent is one fixed set of bytes. A file chosen under
// several names (hard links) is copied once; its other names share that
// copy. Tiny bodies are held in memory instead, within a fixed budget: the
// same frozen bytes, without a file to make and remove.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "engine/common/kinds.hpp"
#include "engine/common/path_rules.hpp"

namespace korva::engine::send {

using common::TransferItemKind;
// One thing the user chose: File (a file or a folder), Text or Image.
using SendInput = common::SendEntry;

// Identity of an origin file's contents as the file system reports it.
struct FileFingerprint {
  uint64_t size = 0;
  // Last-write time in nanoseconds since the epoch; compared only for equality.
  std::optional<int64_t> modified;
  bool operator==(const FileFingerprint&) const = default;
};

// Throws korva::Error carrying the system error.
FileFingerprint fingerprint_of_path(const std::filesystem::path& path);
FileFingerprint fingerprint_of_fd(int fd);

// The snapshot folder of one send; removed with everything in it when the
// last holder lets go (failures ignored).
class SnapshotDir {
 public:
  explicit SnapshotDir(std::filesystem::path path);
  ~SnapshotDir();
  SnapshotDir(const SnapshotDir&) = delete;
  SnapshotDir& operator=(const SnapshotDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }
  // The folder held open, its files reached by name through it (a short walk
  // each); -1 when it could not be opened, and full paths serve.
  int fd() const noexcept { return fd_; }
  // Opens file `name` in the folder, as ::open would `path() / name`.
  int open_file(const std::string& name, int flags, mode_t mode = 0) const;
  // Gives file `from` in the folder a second name `to`; false when refused.
  bool link_file(const std::string& from, const std::string& to) const;
  // How many files it holds: a large folder goes without its last holder
  // waiting (common::release_sender_snapshot_dir).
  void set_files(size_t files) noexcept { files_ = files; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  size_t files_ = 0;
};

// An atomic flag that can live in a vector (copies take the current value).
class ReportedFlag {
 public:
  ReportedFlag(bool v = false) : v_(v) {}  // NOLINT: implicit on purpose
  ReportedFlag(const ReportedFlag& o) : v_(o.load()) {}
  ReportedFlag& operator=(const ReportedFlag& o) {
    v_.store(o.load());
    return *this;
  }
  bool load() const noexcept { return v_.load(); }
  // True for the one caller that turned it from false to true.
  bool try_set() noexcept {
    bool expected = false;
    return v_.compare_exchange_strong(expected, true);
  }

 private:
  std::atomic<bool> v_;
};

// The name of item `index`'s snapshot file in the snapshot folder.
std::string snapshot_file_name(size_t index);

// A batch holds up to 100,000 items, so an item keeps no more than it needs:
// its snapshot file's path is made from the folder and its index when asked
// for, and its origin is kept as the path's bytes (a std::filesystem::path
// also keeps every component apart).
struct TransferItem {
  std::string path;  // relative, "/"-joined
  TransferItemKind kind = TransferItemKind::File;
  uint32_t snapshot_index = 0;  // its file is snapshot_file_name(snapshot_index)
  uint64_t size = 0;
  Sha256Digest sha256{};
  std::optional<std::string> origin_path;  // the file the user chose, native bytes
  std::optional<FileFingerprint> origin_fingerprint;
  ReportedFlag change_reported;
  std::shared_ptr<SnapshotDir> snapshot_dir;
  // The body itself, when it is held in memory: it then has no snapshot file.
  std::optional<std::string> held_body;
  // Its snapshot file has holes: they are filled with zeros, not read.
  bool holes = false;

  bool has_body() const noexcept { return kind != TransferItemKind::Directory; }
  // The snapshot file; none without a snapshot folder or for a held body.
  std::optional<std::filesystem::path> source_path() const;
};

struct TransferManifest {
  std::vector<TransferItem> items;
};

std::vector<common::ItemFacts> item_facts(const TransferManifest& manifest);

// Bodies up to kHeldBodyBytes are held in memory rather than copied into a
// snapshot file, until those held reach kHeldBudgetBytes in one manifest (an
// item holds at most a few hundred bytes more than one with a file).
inline constexpr uint64_t kHeldBodyBytes = 512;
inline constexpr uint64_t kHeldBudgetBytes = 16 << 20;

// Set to stop a preparation between two chunks; it then fails and removes
// what it made.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// How a snapshot file gets its bytes, best first: a clone sharing the
// origin's blocks where the file system can make one, a copy made inside the
// kernel, a copy through our own buffers. Each falls back to the next where
// the file systems refuse it.
enum class SnapshotCopy { Clone, KernelCopy, PlainCopy };

struct SnapshotBytes {
  uint64_t size = 0;
  Sha256Digest sha256{};  // of the snapshot's own bytes, whatever the origin did meanwhile
  SnapshotCopy used = SnapshotCopy::PlainCopy;
};

// Blocking: fills `out`, a new empty file open for reading and writing, with
// the bytes of `in` from its position on, trying `first` and the ways after
// it, and hashes them in the same pass. Throws korva::Error.
SnapshotBytes copy_into_snapshot(int in, int out, uint64_t expected_size,
                                 SnapshotCopy first = SnapshotCopy::Clone,
                                 const StopFlag& stop = nullptr);

// Called after each chunk of an origin's copy with the origin's path and the
// bytes copied so far, so that tests can change a file under its copy. Set
// before a preparation starts; workers may call it side by side.
using SnapshotCopyHook = std::function<void(const std::string& origin, uint64_t copied)>;
void set_snapshot_copy_hook_for_tests(SnapshotCopyHook hook);

// Blocking: snapshots every entry with a body into one shared folder, made
// when the first body needs it, holding tiny bodies in memory up to
// `held_budget` bytes in all. Throws korva::Error; a failure leaves no
// snapshot folder behind.
TransferManifest build_manifest_from_entries(const std::vector<common::BatchEntry>& entries,
                                             const StopFlag& stop = nullptr,
                                             uint64_t held_budget = kHeldBudgetBytes);

// Blocking: expands the inputs and snapshots every body; what is offered
// under another name is added to `renamed` when given. Throws korva::Error;
// a failure leaves no snapshot folder behind.
TransferManifest build_manifest_blocking(const std::vector<SendInput>& inputs,
                                         const StopFlag& stop = nullptr,
                                         std::vector<common::SendRename>* renamed = nullptr);

// Prints the opening line, builds the manifest on the blocking pool, prints
// which names it renamed (when it did), the summary and "sender manifest
// prepared: N entries in S.SSs".
Task<TransferManifest> build_transfer_manifest(std::vector<SendInput> inputs,
                                               std::string opening_line, StopFlag stop = nullptr);

}  // namespace korva::engine::send
