#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/json.hpp"
#include "engine/common/kinds.hpp"

namespace korva::engine::common {

// A new private folder (mode 0700) in the system's temporary folder, named
// "KorvaLine-send-<pid>-<nanoseconds>-<counter>". Throws korva::Error.
std::filesystem::path create_sender_snapshot_dir();

// The same in `parent`, with a given clock reading; 128 attempts at most.
std::filesystem::path create_sender_snapshot_dir_in(const std::filesystem::path& parent,
                                                    unsigned __int128 nanos);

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

// "SOURCE_FILE_CHANGED<TAB><base64url of the path's UTF-8>".
void report_source_file_changed(const std::filesystem::path& path);

}  // namespace korva::engine::common
