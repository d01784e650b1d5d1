#pragma once

// Finding task rows without walking the list: a transfer of many items
// reports each of them, and a walk per line would make the whole transfer
// quadratic.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/base/records/job_records.hpp"

namespace korva::desktop {

// Where the rows of one list are: by row id, by row key, and by row key and
// item name. The lists are edited in many places, so the index does not rely
// on being told: what it answers is checked against the list, and it builds
// itself again whenever the list changed in a way that appending rows does
// not explain (rows removed, the list replaced). Rows appended since the
// last look are added as they are found. Only a change of a row's id, key or
// item name in place must be announced (`note_renamed`).
class TaskRowIndex {
 public:
  // The row of that id, or null.
  TaskRow* find(std::vector<TaskRow>& rows, std::optional<uint64_t> row_id);

  // The positions of the rows with that key, in list order.
  const std::vector<size_t>& positions_of_key(const std::vector<TaskRow>& rows,
                                              std::string_view key);

  // The positions of the rows with that key and item name, in list order.
  const std::vector<size_t>& positions_of_item(const std::vector<TaskRow>& rows,
                                               std::string_view key, std::string_view item);

  // A row's id, key or item name changed in place: look again from scratch.
  void note_renamed() { stale_ = true; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Positions = std::unordered_map<std::string, std::vector<size_t>, Hash, std::equal_to<>>;

  // Brings the index up to the list: the new rows at the end, or a rebuild.
  void catch_up(const std::vector<TaskRow>& rows);
  void rebuild(const std::vector<TaskRow>& rows);
  void add(const TaskRow& row, size_t position);
  // Whether the listed positions (never empty) still hold rows with that
  // key (and name).
  bool holds(const std::vector<TaskRow>& rows, const std::vector<size_t>& positions,
             std::string_view key, const std::string_view* item) const;
  static std::string item_key(std::string_view key, std::string_view item);

  std::unordered_map<uint64_t, size_t> by_id_;
  Positions by_key_;
  Positions by_item_;
  // The list as last seen: its length and the ids at its two ends.
  size_t seen_ = 0;
  uint64_t first_id_ = 0;
  uint64_t last_id_ = 0;
  bool stale_ = false;
};

// The two lists' indexes.
struct TaskRowIndexes {
  TaskRowIndex outgoing;
  TaskRowIndex incoming;
  TaskRowIndex& side(bool outgoing_rows) { return outgoing_rows ? outgoing : incoming; }
};

// The saved item a receive reported last under each name; the items stay
// where they are.
std::unordered_map<std::string_view, const SavedItem*> saved_items_by_name(
    const std::vector<SavedItem>& saved);

}  // namespace korva::desktop
