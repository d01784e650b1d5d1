#pragma once

#include <cstddef>
#include <vector>

namespace korva::desktop::models {

// One step that turns the old row list into the new one; the steps apply in
// order, each to the list the previous ones left.
struct RowEdit {
  enum class Kind { change, insert, remove, move };
  Kind kind;
  // change: the row; insert/remove: the first row; move: the source row.
  std::size_t first = 0;
  // insert/remove: how many rows; move: the destination as Qt counts it
  // (the row index before which the moved row lands, in the old list).
  std::size_t count = 0;
  bool operator==(const RowEdit&) const = default;
};

// The smallest edits the views need: the equal head and tail are left alone,
// rows that appear or go only in between are inserted or removed there, a
// single row moved across the rest is one move, and what remains is changed
// in place position by position (never a reset).
template <class Row, class Same>
std::vector<RowEdit> diff_rows(const std::vector<Row>& old_rows, const std::vector<Row>& new_rows,
                               Same same) {
  std::vector<RowEdit> edits;
  const std::size_t m = old_rows.size();
  const std::size_t n = new_rows.size();
  std::size_t head = 0;
  while (head < m && head < n && same(old_rows[head], new_rows[head])) ++head;
  std::size_t tail = 0;
  while (tail < m - head && tail < n - head &&
         same(old_rows[m - 1 - tail], new_rows[n - 1 - tail])) {
    ++tail;
  }
  const std::size_t old_mid = m - head - tail;
  const std::size_t new_mid = n - head - tail;
  if (old_mid == 0 && new_mid == 0) return edits;
  if (old_mid == 0) {
    edits.push_back({RowEdit::Kind::insert, head, new_mid});
    return edits;
  }
  if (new_mid == 0) {
    edits.push_back({RowEdit::Kind::remove, head, old_mid});
    return edits;
  }
  if (old_mid == new_mid && old_mid >= 2) {
    const std::size_t last = head + old_mid - 1;
    // First row of the middle moved to its end?
    bool to_end = same(old_rows[head], new_rows[last]);
    for (std::size_t k = head + 1; to_end && k <= last; ++k) {
      to_end = same(old_rows[k], new_rows[k - 1]);
    }
    if (to_end) {
      edits.push_back({RowEdit::Kind::move, head, last + 1});
      return edits;
    }
    // Last row of the middle moved to its start?
    bool to_start = same(old_rows[last], new_rows[head]);
    for (std::size_t k = head; to_start && k < last; ++k) {
      to_start = same(old_rows[k], new_rows[k + 1]);
    }
    if (to_start) {
      edits.push_back({RowEdit::Kind::move, last, head});
      return edits;
    }
  }
  const std::size_t common = old_mid < new_mid ? old_mid : new_mid;
  for (std::size_t k = head; k < head + common; ++k) {
    if (!same(old_rows[k], new_rows[k])) edits.push_back({RowEdit::Kind::change, k, 1});
  }
  if (new_mid > old_mid) {
    edits.push_back({RowEdit::Kind::insert, head + common, new_mid - old_mid});
  } else if (old_mid > new_mid) {
    edits.push_back({RowEdit::Kind::remove, head + common, old_mid - new_mid});
  }
  return edits;
}

}  // namespace korva::desktop::models
