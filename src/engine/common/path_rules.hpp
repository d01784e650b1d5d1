#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/kinds.hpp"

namespace korva::engine::common {

// The longest relative path a peer may send, and the most entries in a batch.
inline constexpr size_t kMaxTransferPathBytes = 4096;
inline constexpr size_t kMaxBatchEntries = 100000;

// Checks a relative path received from a peer and splits it at "/" (a "\" counts
// as "/"). Throws korva::Error "invalid transfer path", "absolute paths are not
// allowed in transfers" or "unsafe relative path in transfer".
std::vector<std::string> sanitize_transfer_path(std::string_view path);

// The same checks without splitting the path.
void check_transfer_path(std::string_view path);

// The sender's check of a name it is to offer: throws korva::Error, the
// receiver's words for an unsafe path and the quoted name, for one the
// receiver would split into other folders or would refuse for a control
// character.
void check_send_name(std::string_view name);

// Whether `c` separates a received path's components.
constexpr bool is_transfer_separator(char c) { return c == '/' || c == '\\'; }

// What the receiver compares two paths of a batch by, a byte at a time: "\\"
// is "/", and ASCII letters in either case are one. Two paths whose bytes
// agree so are one path to it, and a batch holding both is refused.
constexpr char transfer_key_char(char c) {
  if (is_transfer_separator(c)) return '/';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// One thing chosen for sending: kind File (a file or a folder), Text or Image.
struct SendEntry {
  std::filesystem::path path;
  TransferItemKind kind = TransferItemKind::File;
};

// One entry of the batch: its relative path in the transfer, where its bytes
// come from (none for a folder; the path's native bytes, as a batch holds up
// to 100,000 entries and a std::filesystem::path keeps each component apart
// too) and its kind.
struct BatchEntry {
  std::string name;
  std::optional<std::string> source;
  TransferItemKind kind = TransferItemKind::File;
  bool operator==(const BatchEntry&) const = default;
};

// An entry offered under another name than its own, so that no two names of
// the batch meet on the wire (transfer_key_char).
struct SendRename {
  std::string local;    // the chosen path or the file's, its native bytes
  std::string offered;  // its name in the batch
  bool operator==(const SendRename&) const = default;
};

// Expands the inputs into the batch: top-level names that do not meet (a
// later one numbered as numbered_send_name), folders walked in full (depth
// first, each folder's content by name; a name that meets a sibling's
// numbered as the receiver numbers a taken name), links refused, names with
// a backslash or a control character refused. What was renamed is added to
// `renamed` when given. Blocking. Throws korva::Error.
std::vector<BatchEntry> prepare_send_entries(const std::vector<SendEntry>& inputs,
                                             std::vector<SendRename>* renamed = nullptr);

// Appends everything inside `folder` under the transfer name `name`. Walks with
// an explicit stack, so folder depth is not bounded by the thread's stack.
void walk_send_folder(const std::filesystem::path& folder, const std::string& name,
                      std::vector<BatchEntry>& out, std::vector<SendRename>* renamed = nullptr);

// "report (1).pdf", "notes (1).", ".env (1)": a number before the last
// extension, with a space.
std::string numbered_send_name(std::string_view name, uint64_t n);

}  // namespace korva::engine::common
