#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json.hpp"
#include "desktop/base/util/shared_list.hpp"

namespace korva::desktop {

inline constexpr std::string_view kHistoryFileName = "history.tsv";
inline constexpr std::string_view kHistoryAssetsDirName = "history-assets";
inline constexpr size_t kHistoryLimit = 500;

struct HistoryItem {
  std::string name;
  std::string kind;  // "file", "folder", "text", "clipboard-image"
  std::string path;
  std::string text;
  // A folder's files and the folders below it, as the transfer counted
  // them; none for entries that did not record them.
  std::optional<uint64_t> files;
  std::optional<uint64_t> folders;
  bool operator==(const HistoryItem&) const = default;
};

// What the window shows of an entry's items, worked out once per list (on
// the history writer's thread for a new entry), so an entry of 100,000 items
// is shown without reading them all again.
struct HistoryItemFacts {
  uint64_t text_bytes = 0;
  bool any_text = false;
  uint64_t images = 0;
  uint64_t files = 0;
  // The first two files' names; the folders' names, in order.
  std::vector<std::string> first_file_names;
  std::vector<std::string> folder_names;
  // Some item has a name that is not blank, a path or a text.
  bool has_content = false;
  // Some item's name came with right-to-left text or direction controls.
  bool names_need_isolation = false;
  static HistoryItemFacts of(std::span<const HistoryItem> items);
};
struct HistoryNameFacts {
  bool need_isolation = false;
  static HistoryNameFacts of(std::span<const std::string> names);
};
using HistoryItems = SharedList<HistoryItem, HistoryItemFacts>;
using HistoryNames = SharedList<std::string, HistoryNameFacts>;

enum class HistoryDirection : uint8_t { Sent, Received };
// How the bytes travelled; unknown for entries older than the method field.
enum class HistoryMethod : uint8_t { Direct, Relay, Unknown };
enum class HistoryOutcome : uint8_t { Failed, Succeeded, Cancelled, Declined };

// One finished transfer; members in the order of the file's fields (the
// outcome stands for three of them).
struct HistoryRecord {
  uint64_t finished_at_ms = 0;
  HistoryDirection direction = HistoryDirection::Received;
  std::string kind;  // single item's kind word, or "batch"
  std::string title;
  std::string status_message;
  std::string location;
  HistoryOutcome outcome = HistoryOutcome::Failed;
  std::string peer_name;
  uint64_t total_bytes = 0;
  HistoryMethod method = HistoryMethod::Unknown;
  // Shared by the record's copies (the window's, the writer's).
  HistoryNames item_names;
  HistoryItems items;
  std::string id;
  std::string peer_code;
  // The receive kept partial files for a resume. The file holds no field of
  // its own for it: the note at the end of the status message says so.
  bool partials_kept = false;
  bool operator==(const HistoryRecord&) const = default;

  bool sent() const { return direction == HistoryDirection::Sent; }
  bool received() const { return direction == HistoryDirection::Received; }
  bool succeeded() const { return outcome == HistoryOutcome::Succeeded; }
  bool cancelled() const { return outcome == HistoryOutcome::Cancelled; }
  bool declined() const { return outcome == HistoryOutcome::Declined; }
};

// The history file's words: "sent"/"received", "P2P"/"中继"/"未知".
std::string_view history_direction_word(HistoryDirection direction);
std::string_view history_method_word(HistoryMethod method);

struct PendingHistoryDeletion {
  bool all = false;
  std::vector<std::string> ids;
};
// The history page's own state: its filter, search text and management
// mode, and per entry what follows the entries.
struct HistoryViewState {
  std::string filter_key = "all";
  std::string query;
  bool managing = false;
  std::set<std::string> selected_history_ids;
  std::set<std::string> expanded_history_ids;
  std::optional<PendingHistoryDeletion> pending_history_deletion;
  // Forgets an entry that left the history.
  void forget(const std::string& id);
};

Json history_item_json(const HistoryItem& item);
// "name" and "kind" must be strings; "path" and "text" default to empty.
std::optional<HistoryItem> parse_history_item(const Json& value);

// The 16 fields, each base64url without padding, joined by "|".
std::string format_history_line(const HistoryRecord& record);

// Parses the file's text (the reader of start-up), keeping the last 500.
std::vector<HistoryRecord> parse_history_text(std::string_view text);
// Missing, unreadable or not UTF-8: an empty history.
std::vector<HistoryRecord> read_history_file(const std::filesystem::path& app_data_dir);

// Rewrites "history.tsv" atomically from the list, each line made as it is
// written.
std::error_code write_history_file(const std::filesystem::path& app_data_dir,
                                   const std::vector<HistoryRecord>& history);

// Appends the record and drops the oldest beyond 500.
void push_history_record(std::vector<HistoryRecord>& history, HistoryViewState& view,
                         HistoryRecord record);

// An id no entry of `history` has: "record-<finished_at_ms>-<n>", drawing n
// on `next_row_id`.
std::string new_history_id(std::span<const HistoryRecord> history, uint64_t finished_at_ms,
                           uint64_t& next_row_id);

// Gives the record an id when it has none (drawing on `next_row_id`), appends
// it, drops the oldest beyond 500 and rewrites the file.
std::error_code append_history_entry(const std::filesystem::path& app_data_dir,
                                     std::vector<HistoryRecord>& history, uint64_t& next_row_id,
                                     HistoryViewState& view, HistoryRecord record);

}  // namespace korva::desktop
