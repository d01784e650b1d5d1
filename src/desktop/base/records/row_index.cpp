/*
 * Answers where a row is from three maps of positions, and rechecks those positions against the
 * caller's list. Each lookup first runs `catch_up`, which adds appended rows or rebuilds, then
 * tests its hit against the rows and rebuilds once if the hit no longer fits. The length and end
 * ids recorded by the last pass decide between the two.
 */
#include "desktop/base/records/row_index.hpp"

namespace korva::desktop {

namespace {

// Lookups return references, so a miss needs an empty vector that outlives the call.
const std::vector<size_t>& no_row_positions() {
  static const std::vector<size_t> none;
  return none;
}

}  // namespace

std::string TaskRowIndex::item_key(std::string_view key, std::string_view item) {
  std::string out;
  out.reserve(key.size() + 1 + item.size());
  out.append(key);
  // The separator keeps pairs apart that would join to the same text: "ab" with "c" and "a" with
  // "bc".
  out.push_back('\0');
  out.append(item);
  return out;
}

void TaskRowIndex::add(const TaskRow& row, size_t position) {
  // With a repeated id the first position stays, while the two maps below collect every position
  // in ascending order.
  by_id_.emplace(row.row_id, position);
  by_key_[row.row_key].push_back(position);
  by_item_[item_key(row.row_key, row.item_name)].push_back(position);
}

void TaskRowIndex::rebuild(const std::vector<TaskRow>& rows) {
  by_id_.clear();
  by_key_.clear();
  by_item_.clear();
  for (size_t i = 0; i < rows.size(); ++i) add(rows[i], i);
  seen_ = rows.size();
  first_id_ = rows.empty() ? 0 : rows.front().row_id;
  last_id_ = rows.empty() ? 0 : rows.back().row_id;
  stale_ = false;
}

void TaskRowIndex::catch_up(const std::vector<TaskRow>& rows) {
  // Appending keeps the rows seen where they were; anything else moves
  // some row, and then the ends or the length tell.
  const bool appended_only = !stale_ && rows.size() >= seen_ &&
                             (seen_ == 0 || (rows.front().row_id == first_id_ &&
                                             rows[seen_ - 1].row_id == last_id_));
  if (!appended_only) {
    rebuild(rows);
    return;
  }
  // With 3 rows seen and 5 now, the old third row still carrying `last_id_`, only positions 3 and
  // 4 are added.
  for (size_t i = seen_; i < rows.size(); ++i) add(rows[i], i);
  if (seen_ == 0 && !rows.empty()) first_id_ = rows.front().row_id;
  if (!rows.empty()) last_id_ = rows.back().row_id;
  seen_ = rows.size();
}

TaskRow* TaskRowIndex::find(std::vector<TaskRow>& rows, std::optional<uint64_t> row_id) {
  if (!row_id) return nullptr;
  catch_up(rows);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto it = by_id_.find(*row_id);
    if (it == by_id_.end()) return nullptr;
    if (it->second < rows.size() && rows[it->second].row_id == *row_id) return &rows[it->second];
    // The position went stale without the ends or length showing it; after this rebuild the second
    // pass either hits or finds the id gone.
    rebuild(rows);
  }
  return nullptr;
}

bool TaskRowIndex::holds(const std::vector<TaskRow>& rows, const std::vector<size_t>& positions,
                         std::string_view key, const std::string_view* item) const {
  // The two ends stand for the rest: checking every row would cost the walk
  // the index saves.
  for (const size_t p : {positions.front(), positions.back()}) {
    if (p >= rows.size() || rows[p].row_key != key) return false;
    if (item && rows[p].item_name != *item) return false;
  }
  return true;
}

// The reference points into the index, so a later lookup may extend or drop the vector behind it;
// use it before asking again.
const std::vector<size_t>& TaskRowIndex::positions_of_key(const std::vector<TaskRow>& rows,
                                                          std::string_view key) {
  catch_up(rows);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto it = by_key_.find(key);
    if (it == by_key_.end()) return no_row_positions();
    if (holds(rows, it->second, key, nullptr)) return it->second;
    rebuild(rows);
  }
  return no_row_positions();
}

const std::vector<size_t>& TaskRowIndex::positions_of_item(const std::vector<TaskRow>& rows,
                                                           std::string_view key,
                                                           std::string_view item) {
  catch_up(rows);
  const std::string wanted = item_key(key, item);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto it = by_item_.find(std::string_view(wanted));
    if (it == by_item_.end()) return no_row_positions();
    if (holds(rows, it->second, key, &item)) return it->second;
    rebuild(rows);
  }
  return no_row_positions();
}

std::unordered_map<std::string_view, const SavedItem*> saved_items_by_name(
    const std::vector<SavedItem>& saved) {
  std::unordered_map<std::string_view, const SavedItem*> out;
  out.reserve(saved.size());
  // Assigning over an earlier entry is what makes the last report win. The map refers into `saved`
  // and must not outlive it.
  for (const auto& item : saved) out.insert_or_assign(item.relative_path, &item);
  return out;
}

}  // namespace korva::desktop
