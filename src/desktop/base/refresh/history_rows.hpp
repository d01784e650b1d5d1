#pragma once

// The history page: its counters and flags, and its rows grouped by day.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/base/history/history_file.hpp"
#include "desktop/base/refresh/content_rows.hpp"
#include "desktop/base/refresh/rows.hpp"
#include "desktop/base/refresh/texts.hpp"

namespace korva::desktop::refresh {

struct HistoryPageInput {
  std::span<const HistoryRecord> records;  // oldest first
  std::string_view filter_key;             // "all", "sent" or "received"
  std::string_view query;                  // as typed
  bool managing = false;
  const HistoryViewState* view = nullptr;  // selection, open details, pending deletion
  int64_t now_unix_ms = 0;
  FileFactsCache::Clock::time_point now{};
  // Some file fact changed since the last run (opened details may differ).
  bool files_changed = false;
};

struct HistoryPageState {
  std::string summary;
  uint64_t count = 0;
  uint64_t selected_count = 0;
  bool manage_mode = false;
  bool all_selected = false;
  bool delete_dialog_visible = false;
  bool delete_all = false;
  uint64_t delete_count = 0;
  std::string filter;
  std::string search;
  std::vector<HistoryRow> rows;
  std::vector<HistoryDetailRow> detail_rows;
  std::vector<HistoryImagePreview> image_rows;
};

// The local calendar date of an instant as year * 10000 + month * 100 + day;
// -1 when the calendar cannot hold it.
int64_t local_date_key(int64_t unix_seconds);

// An open entry lists at most this many of its items; a note says how many
// more it holds.
inline constexpr size_t kHistoryDetailItemLimit = 1000;
// Of those, the first this many are looked at on disk as the entry opens:
// the details make at most that many rows at once. The others' facts come
// from the file facts' worker with a later refresh.
inline constexpr size_t kHistoryDetailItemsLookedAtFirst = 100;

// Builds the history page. What a record shows depends only on the record
// and the language, so it is worked out once per record and kept; only the
// day headers, the filter and the selection are decided on every run. An
// entry's items are shared with its record, never copied, and what the page
// says of them was worked out once with them (HistoryItemFacts): showing or
// opening an entry of 100,000 items costs what one of 1,000 does.
class HistoryPageBuilder {
 public:
  explicit HistoryPageBuilder(ContentRowBuilder& content) : content_(content) {}

  // The page for this input. A run whose input equals the last run's (same
  // records, filter, selection, open details, day and language, no file
  // change) returns the last page without building it again; changed() says
  // which happened.
  const HistoryPageState& build(const Tr& tr, const HistoryPageInput& in);
  bool changed() const { return changed_; }
  // The items the page lists for the entry `id`, as last built; none when
  // it has not shown the entry.
  const HistoryItems* items_of(const std::string& id) const;

 private:
  HistoryPageState build_page(const Tr& tr, const HistoryPageInput& in);
  static uint64_t fingerprint(const Tr& tr, const HistoryPageInput& in, int64_t today);

  struct Memo {
    // What the memo was made from.
    uint64_t finished_at_ms = 0;
    std::string title;
    std::string kind;
    std::string peer_name;
    std::string status_message;
    uint64_t items_serial = 0;
    uint64_t names_serial = 0;
    HistoryOutcome outcome = HistoryOutcome::Failed;
    // What the row shows.
    HistoryItems items;
    int64_t date_key = -1;
    std::string peer_title, kind_label, state_key, state_label, content_summary, title_text;
    std::string time_short, time_long;
    std::string haystack;  // lower-cased search text, made on the first search
    bool has_haystack = false;
    bool has_details = false;
    bool can_retry = false;
    uint64_t seen = 0;
  };
  Memo& memo_of(const Tr& tr, const HistoryRecord& r);
  void add_details(const Tr& tr, const Memo& m, HistoryRow& row, HistoryPageState& out,
                   FileFactsCache::Clock::time_point now);

  ContentRowBuilder& content_;
  std::string language_;
  std::unordered_map<std::string, Memo> memos_;
  uint64_t run_ = 0;
  bool built_ = false;
  bool changed_ = true;
  uint64_t fingerprint_ = 0;
  HistoryPageState page_;
};

}  // namespace korva::desktop::refresh
