#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "engine/common/kinds.hpp"

namespace korva::engine::common {

// The file inside every snapshot folder that marks it as ours and names the
// process that made it.
inline constexpr std::string_view kSnapshotMarkerName = ".korvaline-snapshot";

// The system's temporary folder.
std::filesystem::path snapshot_parent_dir();

// Where large temporary files belong when the temporary folder is in memory.
inline constexpr std::string_view kLargeTempDir = "/var/tmp";

// Where snapshot folders may be made, best first: the system's temporary
// folder, then, unless the user chose that folder (TMPDIR and its kin),
// kLargeTempDir: /tmp is often a RAM disk at half the memory, smaller than a
// file someone sends.
std::vector<std::filesystem::path> snapshot_parent_dirs();

// The first of `candidates` that can take `needed` bytes. The first passes
// when its free space cannot be read; a later one must show the room. None:
// "not enough free space for the sender snapshot in {first}: {needed}
// needed, {free} free", then "; in {other}: {free} free" for each other.
// Throws korva::Error.
std::filesystem::path choose_snapshot_parent(std::span<const std::filesystem::path> candidates,
                                             uint64_t needed);

// A new private folder (mode 0700) in `parent`, named
// "KorvaLine-send-<pid>-<nanoseconds>-<counter>", holding the marker. The
// process keeps track of it until remove_sender_snapshot_dir. Throws korva::Error.
std::filesystem::path create_sender_snapshot_dir(
    const std::filesystem::path& parent = snapshot_parent_dir());

// The same in `parent`, with a given clock reading; 128 attempts at most.
std::filesystem::path create_sender_snapshot_dir_in(const std::filesystem::path& parent,
                                                    unsigned __int128 nanos);

// Removes one snapshot folder of this process with all it holds. Never fails.
void remove_sender_snapshot_dir(const std::filesystem::path& dir) noexcept;

// Snapshot folders holding up to this many files are removed at once; larger
// ones by a process of their own (below).
inline constexpr size_t kSnapshotFilesRemovedInline = 256;

// The same, for a folder of `files` files, without making the caller wait
// for a large one: on a busy disk a file's removal costs milliseconds, and a
// send of 100,000 files would end minutes after its verdict. A folder above
// kSnapshotFilesRemovedInline files is handed to a process of its own, which
// holds no descriptor of ours, removes it and ends; one left by a remover that
// was stopped is a leftover of an ended sender, removed by the next start.
// Where no such process can be made, it is removed here. Never fails.
void release_sender_snapshot_dir(const std::filesystem::path& dir, size_t files) noexcept;

// Removes every snapshot folder this process still holds, for endings that
// skip the usual unwinding (a termination signal, the end of a mode with work
// still running); later attempts to make one fail. Never fails.
void remove_live_snapshot_dirs() noexcept;

// Removes from `parent` the snapshot folders of processes that no longer run:
// only folders named like ours, owned by this user, holding our marker with
// the same process id, and whose process (id and start time) is gone.
// Anything else is left alone. A large one is handed to a remover of its own
// (release_sender_snapshot_dir), so that a start never waits for it. Never
// fails; returns how many went or are going.
size_t remove_stale_snapshot_dirs_in(const std::filesystem::path& parent) noexcept;
// The same in the temporary folder and kLargeTempDir, whichever a sender of
// another setting may have used.
size_t remove_stale_snapshot_dirs() noexcept;

// choose_snapshot_parent with `folder` alone.
void check_snapshot_space(const std::filesystem::path& folder, uint64_t needed);

// The next value the process-wide snapshot counter will hand out.
uint64_t peek_snapshot_counter() noexcept;

// Creates a file for snapshot content, readable by the owner only (0600).
// Fails when the file exists. Throws korva::Error.
void create_private_file(const std::filesystem::path& path);

// {"folders":[{"item_count":..,"name":..,"total_bytes":..}],"total_bytes":..,
// "total_files":..,"total_images":..,"total_projects":..,"total_text_bytes":..}
OrderedJson manifest_summary(std::span<const ItemFacts> items);

// "sender-manifest-summary<TAB><compact JSON>".
void print_manifest_summary(std::span<const ItemFacts> items);

// "SOURCE_FILE_CHANGED<TAB><base64url of the escaped path>".
void report_source_file_changed(const std::filesystem::path& path);

}  // namespace korva::engine::common
