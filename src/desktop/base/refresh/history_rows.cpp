/*
 * Turns history records into the rows, details and counters of the history page, newest record
 * first. build hashes its input and returns the stored page when nothing differs; otherwise
 * build_page walks the records, filters them and fills each row from a memo that memo_of keeps per
 * record. add_details appends the item rows of open entries to lists shared by the whole page. The
 * run counter marks which memos a build touched, so that stale ones can be dropped, and a language
 * change discards them all.
 */
#include "desktop/base/refresh/history_rows.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include "core/utf8.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/history/kept_partials.hpp"
#include "desktop/base/util/desktop_helpers.hpp"

namespace korva::desktop::refresh {

namespace {

// Rounds down where C++ division rounds toward zero: -1 ms divided by 1000 gives -1 s, not 0, so
// instants before 1970 fall in the right second. The divisor must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A record without an id is keyed by finish time and title. Two such records with equal values
// share one memo, which memo_of remakes whenever the other fields it compares differ.
std::string memo_key(const HistoryRecord& r) {
  if (!r.id.empty()) return r.id;
  return "@" + std::to_string(r.finished_at_ms) + "|" + r.title;
}

}  // namespace

int64_t local_date_key(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  // Where time_t is narrower than 64 bits, a value that does not survive the cast gives -1 rather
  // than a wrong date.
  if (static_cast<int64_t>(t) != unix_seconds) return -1;
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return -1;
  // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 become 20240305.
  return (static_cast<int64_t>(tm.tm_year) + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// Returns the kept memo while the compared fields match, and otherwise remakes it in place. The
// serials stand in for comparing the lists item by item. The reference holds until the memo is
// erased.
HistoryPageBuilder::Memo& HistoryPageBuilder::memo_of(const Tr& tr, const HistoryRecord& r) {
  Memo& m = memos_[memo_key(r)];
  m.seen = run_;
  // A memo just created by the map lookup could equal a blank record; its empty state_key shows
  // that it was never filled, as filling always sets one.
  const bool same = m.finished_at_ms == r.finished_at_ms && m.title == r.title &&
                    m.kind == r.kind && m.peer_name == r.peer_name &&
                    m.status_message == r.status_message && m.items_serial == r.items.serial() &&
                    m.names_serial == r.item_names.serial() && m.outcome == r.outcome &&
                    !m.state_key.empty();
  if (same) return m;
  // The reset also drops the search text, which is then made again from the new contents on the
  // next search. The run mark has to be set again after it.
  m = Memo{};
  m.seen = run_;
  m.finished_at_ms = r.finished_at_ms;
  m.title = r.title;
  m.kind = r.kind;
  m.peer_name = r.peer_name;
  m.status_message = r.status_message;
  m.items_serial = r.items.serial();
  m.names_serial = r.item_names.serial();
  m.outcome = r.outcome;
  m.items = entry_items(r);

  const int64_t secs = floor_div(static_cast<int64_t>(r.finished_at_ms), 1000);
  m.date_key = local_date_key(secs);
  m.peer_title =
      tr.fill(r.sent() ? "发送给 {0}" : "接收自 {0}", {tr.peer_label(r.peer_name)});
  m.state_key = r.cancelled() ? "cancelled" : r.succeeded() ? "success" : "failed";
  // Declined is tested first and changes only the label; state_key above remains one of three
  // words.
  m.state_label = tr.ui(r.declined()    ? "接收方拒绝"
                        : r.cancelled() ? "已取消"
                        : r.succeeded() ? "成功"
                                        : "失败");
  if (r.kind == "text") {
    m.kind_label = tr.ui("文本");
    m.title_text = tr.ui("文本消息");
  } else if (r.kind == "image") {
    m.kind_label = tr.ui("剪贴板图片");
    m.title_text = r.title;
  } else if (r.kind == "clipboard-image") {
    m.kind_label = tr.ui("剪贴板图片");
    m.title_text = tr.ui("剪贴板图片");
  } else if (r.kind == "batch") {
    m.kind_label = tr.ui("多个项目");
    m.title_text = tr.dynamic(r.title);
  } else if (r.kind == "folder" || r.kind == "directory") {
    m.kind_label = tr.ui("文件夹");
    m.title_text = r.title;
  } else {
    m.kind_label = tr.ui("文件");
    m.title_text = r.title;
  }
  std::string summary;
  // A note of nothing but whitespace counts as empty, so the fallbacks below apply.
  const std::string_view note = trim_unicode_whitespace(r.status_message);
  if (r.cancelled() && (m.items.empty() || says_partials_kept(r))) {
    // A kept partial is told even where the items are listed: they are
    // what the receive left unfinished.
    summary = note.empty() ? std::string("已取消，未完成任何项目") : std::string(note);
  } else if (r.outcome == HistoryOutcome::Failed && !note.empty()) {
    // A failed entry says why.
    summary = std::string(note);
  } else {
    summary = summarize_item_facts(tr, m.items.facts());
  }
  m.content_summary = tr.dynamic(summary);
  const auto ms = static_cast<int64_t>(r.finished_at_ms);
  m.time_short = format_timestamp_ms(ms, false);
  m.time_long = format_timestamp_ms(ms, true);
  m.has_details = m.items.facts().has_content;
  m.can_retry = r.sent() && !r.succeeded() && !r.declined();
  return m;
}

// Builds the entry's rows locally, then appends them to out.detail_rows. Entries lie there one
// after another in page order, and row.detail_rows says how many belong to this one.
void HistoryPageBuilder::add_details(const Tr& tr, const Memo& m, HistoryRow& row,
                                     HistoryPageState& out, FileFactsCache::Clock::time_point now) {
  std::vector<HistoryDetailRow> rows;
  std::string joined;
  bool had_text = false;
  // image_rows is shared by all open entries, so only growth past this size means that this entry
  // has images.
  size_t images_before = out.image_rows.size();
  const size_t listed = std::min(m.items.size(), kHistoryDetailItemLimit);
  for (size_t i = 0; i < listed; ++i) {
    ContentRow c = content_.build(tr, m.items[i], now, i < kHistoryDetailItemsLookedAtFirst);
    if (c.kind == "text") {
      // Text items get no row of their own: their texts are joined with a blank line between them
      // for the single content row.
      if (had_text) joined += "\n\n";
      joined += c.text;
      had_text = true;
      continue;
    }
    // Thumbnail and path are copied here, before the moves below empty the content row.
    if (c.kind == "image" && c.thumbnail) out.image_rows.push_back({c.thumbnail, c.path});
    HistoryDetailRow d;
    d.detail = std::move(c.detail);
    d.kind = std::move(c.kind);
    d.name = std::move(c.title);
    d.path = std::move(c.path);
    d.has_preview = c.thumbnail != nullptr;
    d.has_icon = c.icon != nullptr;
    d.preview = std::move(c.thumbnail);
    d.icon = std::move(c.icon);
    d.path_exists = c.exists;
    if (d.kind == "folder") ++row.detail_folders;
    rows.push_back(std::move(d));
  }
  const bool had_images = out.image_rows.size() > images_before;
  if (had_text || had_images) {
    HistoryDetailRow content;
    content.kind = "content";
    content.name = tr.ui("内容");
    content.text = std::move(joined);
    // Whether a content row is needed is known only after all items were walked, so it is put in
    // front afterwards.
    rows.insert(rows.begin(), std::move(content));
    row.details_have_content = true;
  }
  if (listed < m.items.size()) {
    HistoryDetailRow more;
    more.kind = "more";
    // With 1,250 items, 1,000 are walked and this row reports the other 250.
    more.name = tr.fill("另有 {0} 个项目未在此列出", {std::to_string(m.items.size() - listed)});
    rows.push_back(std::move(more));
  }
  // Done last, because the content and "more" rows change which row is first and which is last.
  for (size_t i = 0; i < rows.size(); ++i) rows[i].has_next = i + 1 < rows.size();
  row.detail_rows = static_cast<int32_t>(rows.size());
  for (auto& d : rows) out.detail_rows.push_back(std::move(d));
}

namespace {

// FNV-1a over the parts of the input, each ended by a separator.
class Fingerprint {
 public:
  void add(std::string_view s) {
    for (unsigned char c : s) mix(c);
    // The byte 0xFF never occurs in valid UTF-8, so "ab" then "c" hashes differently from "a" then
    // "bc". Numbers need no separator, as they always take eight bytes.
    mix(0xFF);
  }
  void add(uint64_t v) {
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(v >> (8 * i)));
  }
  uint64_t value() const { return h_; }

 private:
  void mix(unsigned char c) { h_ = (h_ ^ c) * 0x100000001b3ULL; }
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

}  // namespace

// Of the clock only the day enters, so the page is rebuilt when the date changes but not on every
// tick. Whatever else build_page comes to read from its input must be added here, or a change in
// it would leave the old page showing.
uint64_t HistoryPageBuilder::fingerprint(const Tr& tr, const HistoryPageInput& in, int64_t today) {
  Fingerprint f;
  f.add(tr.code());
  f.add(in.filter_key);
  f.add(in.query);
  f.add(uint64_t{in.managing});
  f.add(static_cast<uint64_t>(today));
  if (in.view != nullptr) {
    for (const auto& id : in.view->selected_history_ids) f.add(id);
    // A marker between the lists makes an id moved from selected to expanded change the hash.
    f.add(uint64_t{0x5E1});
    for (const auto& id : in.view->expanded_history_ids) f.add(id);
    f.add(uint64_t{0xE8});
    if (const auto& d = in.view->pending_history_deletion) {
      f.add(uint64_t{d->all});
      for (const auto& id : d->ids) f.add(id);
    }
  }
  f.add(in.records.size());
  for (const auto& r : in.records) {
    f.add(r.id);
    f.add(r.finished_at_ms);
    f.add(static_cast<uint64_t>(r.direction));
    f.add(r.kind);
    f.add(r.title);
    f.add(r.status_message);
    f.add(r.peer_name);
    f.add(static_cast<uint64_t>(r.method));
    f.add(r.location);
    f.add(static_cast<uint64_t>(r.outcome));
    // A list's serial changes with its contents (and only then).
    f.add(r.item_names.serial());
    f.add(r.items.serial());
  }
  return f.value();
}

// The pointer leads into the memo, so a later build may replace the items behind it or erase them.
const HistoryItems* HistoryPageBuilder::items_of(const std::string& id) const {
  const auto it = memos_.find(id);
  return it == memos_.end() ? nullptr : &it->second.items;
}

const HistoryPageState& HistoryPageBuilder::build(const Tr& tr, const HistoryPageInput& in) {
  const int64_t today = local_date_key(floor_div(in.now_unix_ms, 1000));
  const uint64_t print = fingerprint(tr, in, today);
  // File changes are not part of the hash, so they force a rebuild by themselves.
  changed_ = !built_ || print != fingerprint_ || in.files_changed;
  if (changed_) {
    page_ = build_page(tr, in);
    fingerprint_ = print;
    built_ = true;
  }
  return page_;
}

HistoryPageState HistoryPageBuilder::build_page(const Tr& tr, const HistoryPageInput& in) {
  if (language_ != tr.code()) {
    // Memos hold translated labels, so none may outlive a language change.
    memos_.clear();
    language_ = tr.code();
  }
  ++run_;
  static const HistoryViewState kNoView;
  const HistoryViewState& view = in.view ? *in.view : kNoView;
  HistoryPageState out;
  out.rows.reserve(in.records.size());
  const std::string query = unicode_lower(in.query);
  const HistoryFilter filter(in.records, in.filter_key, query);

  uint64_t sent = 0;
  uint64_t received = 0;
  // Counted over all records, so the summary ignores the filter and the search.
  for (const auto& r : in.records) {
    if (r.sent()) ++sent;
    if (r.received()) ++received;
  }
  out.count = in.records.size();
  out.summary =
      tr.fill("共 {0} 条历史记录，发送 {1} 条，接收 {2} 条",
              {std::to_string(out.count), std::to_string(sent), std::to_string(received)});
  out.selected_count = view.selected_history_ids.size();
  out.manage_mode = in.managing;
  out.delete_dialog_visible = view.pending_history_deletion.has_value();
  if (view.pending_history_deletion) {
    out.delete_all = view.pending_history_deletion->all;
    out.delete_count =
        out.delete_all ? in.records.size() : view.pending_history_deletion->ids.size();
  }
  out.filter = std::string(in.filter_key);
  out.search = std::string(in.query);

  const int64_t now_s = floor_div(in.now_unix_ms, 1000);
  const int64_t today = local_date_key(now_s);
  const int64_t yesterday = local_date_key(now_s - 86400);
  // 0 today, 1 yesterday, 2 older; -1 before the first row.
  int last_group = -1;
  bool any_visible = false;
  bool all_visible_selected = true;
  // Records come oldest first, so walking backwards puts the newest on top. The test before the
  // decrement also copes with an empty history, as the index is unsigned.
  for (size_t i = in.records.size(); i-- > 0;) {
    const HistoryRecord& r = in.records[i];
    if (!filter.passes_direction_and_folders(r)) continue;
    Memo& m = memo_of(tr, r);
    if (filter.has_query()) {
      // The search text is made on the first search that reaches the record and kept in its memo,
      // so later keystrokes only scan it.
      if (!m.has_haystack) {
        m.haystack = history_search_text(r, m.items);
        m.has_haystack = true;
      }
      if (m.haystack.find(query) == std::string::npos) continue;
    }
    any_visible = true;
    const bool selected = view.selected_history_ids.contains(r.id);
    all_visible_selected = all_visible_selected && selected;

    // A record whose date is -1 counts as older, even if today's key is -1 too.
    const int group = m.date_key >= 0 && m.date_key == today       ? 0
                      : m.date_key >= 0 && m.date_key == yesterday ? 1
                                                                   : 2;
    HistoryRow row;
    row.direction = std::string(history_direction_word(r.direction));
    row.peer_title = m.peer_title;
    // Only the first row of a run of equal groups gets a header: groups 0, 0, 2 give headers on
    // the first and third rows. This relies on the records being in time order.
    if (group != last_group) {
      row.day_header = tr.ui(group == 0 ? "今天" : group == 1 ? "昨天" : "更早");
      last_group = group;
    }
    row.id = r.id;
    row.kind_label = m.kind_label;
    row.record_detail = std::string(history_method_word(r.method));
    row.state_key = m.state_key;
    row.state_label = m.state_label;
    row.content_summary = m.content_summary;
    row.show_date = group == 2;
    row.time_text = row.show_date ? m.time_long : m.time_short;
    row.title_text = m.title_text;
    row.has_details = m.has_details;
    row.can_retry = m.can_retry;
    row.details_open = m.has_details && view.expanded_history_ids.contains(r.id);
    row.selected = selected;
    if (row.details_open) add_details(tr, m, row, out, in.now);
    out.rows.push_back(std::move(row));
  }
  // The running flag starts true, so a page without visible rows needs the extra test to avoid
  // reading as all selected. Selected records hidden by the filter do not matter here.
  out.all_selected = any_visible && !view.selected_history_ids.empty() && all_visible_selected;
  // Forget records that left the history.
  if (memos_.size() > in.records.size() + 64) {
    // The slack of 64 avoids a sweep on each small change: with 100 records it starts at 165
    // memos. It also drops memos of records filtered out before memo_of in this run; they are made
    // again when next needed.
    std::erase_if(memos_, [&](const auto& kv) { return kv.second.seen != run_; });
  }
  return out;
}

}  // namespace korva::desktop::refresh
