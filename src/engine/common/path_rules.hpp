#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/kinds.hpp"
#include "engine/common/local_folders.hpp"

namespace korva::engine::common {

// The longest relative path a peer may send, and the most entries in a batch.
inline constexpr size_t kMaxTransferPathBytes = 4096;
inline constexpr size_t kMaxBatchEntries = 100000;

// The most header bytes a receiver takes in after the stream's first four:
// enough for any real batch, while a hostile one cannot make it hold
// gigabytes of paths. The sender's entries may fill all of it but the
// header's start (its version, count and the sender's name of at most 1 KiB).
inline constexpr uint64_t kMaxHeaderBytes = 64ull << 20;
inline constexpr uint64_t kMaxHeaderEntryBytes = kMaxHeaderBytes - 2048;
// What one entry adds to the header: its kind, path length, path, size and,
// but for a folder, its digest.
constexpr uint64_t header_entry_bytes(size_t path_bytes, bool folder) {
  return 1 + 4 + path_bytes + 8 + (folder ? 0 : 32);
}

// Checks a relative path received from a peer and splits it at "/" (a "\" counts
// as "/"). Throws korva::Error "invalid transfer path", "absolute paths are not
// allowed in transfers" or "unsafe relative path in transfer".
std::vector<std::string> sanitize_transfer_path(std::string_view path);

// The same checks without splitting the path.
void check_transfer_path(std::string_view path);

// Whether the receiver takes `name` as one part of a path, by the rules
// check_transfer_path applies to every part (and within the name limit most
// systems have): the sender offers no other name.
bool receiver_takes_name(std::string_view name);

// The sender's check of a path it is to offer: throws korva::Error, the
// receiver's words for a path it refuses and the quoted path, for one the
// receiver would split into other folders, would refuse for a control
// character, or refuses by check_transfer_path.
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

// Expands the inputs into the batch: folders walked in full (depth first,
// each folder's content by name), every name offered as one the receiver
// takes (receiver_takes_name) and that no other name beside it meets on the
// wire (transfer_key_char): a refused character or a final dot or space as
// "_", then numbered where that is not enough, at the top as
// numbered_send_name, in a folder as the receiver numbers a taken name, a
// device name right after its device part ("aux(1).h"). Links are refused,
// all of them named in one error, and so are names with a backslash or a
// control character. The listing stops as soon as the header's entries would
// pass `header_cap` bytes or the batch 100,000 entries. What was renamed is
// added to `renamed` when given. Blocking. Throws korva::Error.
std::vector<BatchEntry> prepare_send_entries(const std::vector<SendEntry>& inputs,
                                             std::vector<SendRename>* renamed = nullptr,
                                             uint64_t header_cap = kMaxHeaderEntryBytes);

// "report (1).pdf", "notes (1).", ".env (1)": a number before the last
// extension, with a space, within `limit` bytes (numbered_within).
std::string numbered_send_name(std::string_view name, uint64_t n,
                               size_t limit = kDefaultNameLimit);

}  // namespace korva::engine::common
