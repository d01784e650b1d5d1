/*
 * Builds the send page's two states: the list with its rows and totals, and the chosen target with
 * whether sending can start. List sizes and existence come from the file facts cache, asked with
 * the caller's `now` throughout, so one refresh uses a single point in time. The list state builds
 * its rows through `build_send_list_rows`, while the target state takes the same list only to
 * learn whether there is content. Jobs, children and favourites are optional pointers, and a null
 * one counts as having no entries.
 */
#include "desktop/base/refresh/send_page.hpp"

#include <limits>

#include "core/number.hpp"
#include "core/utf8.hpp"
#include "desktop/base/records/job_helpers.hpp"

namespace korva::desktop::refresh {

namespace {

// Gives 0 for whatever cannot be measured: a folder without a finished scan, an entry without a
// path, or a path that is not a regular file. The totals therefore grow once a scan arrives.
uint64_t entry_size(const SendEntry& e, FileFactsCache& facts,
                    FileFactsCache::Clock::time_point now) {
  if (e.kind == ItemKind::Folder) return e.scan ? e.scan->bytes : 0;
  if (e.path.empty()) return 0;
  const FileFacts f = facts.facts(e.path, now);
  return f.is_file ? f.size : 0;
}

}  // namespace

std::vector<SendItemRow> build_send_list_rows(const Tr& tr, std::span<const SendEntry> list,
                                              FileFactsCache& facts, ImageSource& images,
                                              FileFactsCache::Clock::time_point now) {
  std::vector<SendItemRow> rows;
  rows.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const SendEntry& e = list[i];
    if (e.kind == ItemKind::Image) continue;
    SendItemRow row;
    // The id is the index in the whole list, pictures included, so ids may have gaps: file,
    // picture, text gives rows 0 and 2. It is capped because the field is 32 bits wide.
    row.id = static_cast<int32_t>(std::min<size_t>(i, INT32_MAX));
    // Text rows are finished before any file lookup, and their `path` and icon stay empty.
    if (e.kind == ItemKind::Text) {
      row.name = tr.ui("文本消息");
      row.kind = "text";
      row.detail = tr.ui("文本内容");
      rows.push_back(std::move(row));
      continue;
    }
    const FileFacts f = facts.facts(e.path, now);
    // The disk can override the recorded kind: an entry listed as a file whose path is now a
    // directory gets a folder's icon and kind. The detail text below still follows the recorded
    // kind, because only a folder entry carries a scan.
    const bool folder = e.kind == ItemKind::Folder || f.is_directory;
    row.icon = images.file_icon(e.path, folder);
    row.has_icon = row.icon != nullptr;
    row.name = path_to_utf8(e.path.filename());
    row.kind = folder ? "folder" : "file";
    row.path = path_to_utf8(e.path);
    if (e.kind == ItemKind::Folder) {
      row.detail = e.scan ? tr.fill("共 {0} 个文件夹，{1} 个文件", {std::to_string(e.scan->folders),
                                                                    std::to_string(e.scan->files)})
                          : tr.ui("正在统计…");
    } else {
      row.detail = format_byte_size(f.is_file ? f.size : 0);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

SendListState build_send_list_state(const Tr& tr, std::span<const SendEntry> list,
                                    FileFactsCache& facts, ImageSource& images,
                                    FileFactsCache::Clock::time_point now) {
  SendListState s;
  uint64_t all = 0;
  uint64_t files = 0;
  // The files added: a file counts one, a folder what its scan found below
  // it (none until it has), a text or picture none.
  uint64_t file_total = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const SendEntry& e = list[i];
    const uint64_t size = entry_size(e, facts, now);
    all = saturating_add(all, size);
    // Two sums are kept because the two summaries differ: a 100-byte file and a 50-byte picture
    // give 2 items and 150 bytes in `size_summary`, but 1 file and 100 bytes in `added_summary`.
    if (e.kind != ItemKind::Image) files = saturating_add(files, size);
    if (e.kind == ItemKind::Image) {
      ++s.image_count;
      // The position counts the whole list, as the row ids do, so both kinds of row refer to the
      // same indexes.
      s.image_rows.push_back({e.image, static_cast<int32_t>(std::min<size_t>(i, INT32_MAX))});
    }
    if (e.kind == ItemKind::File) file_total = saturating_add(file_total, 1);
    if (e.kind == ItemKind::Folder && e.scan) file_total = saturating_add(file_total, e.scan->files);
    if (e.kind == ItemKind::Folder) ++s.folder_count;
  }
  s.item_count = list.size();
  // The send bar says "files" beside "folders": every file that goes, as
  // "Files added" counts them, not only those outside the folders.
  s.file_count = file_total;
  s.size_summary =
      tr.fill("共 {0} 项 · 约 {1}", {std::to_string(s.item_count), format_byte_size(all)});
  s.rows = build_send_list_rows(tr, list, facts, images, now);
  s.added_summary =
      tr.fill("已添加 {0} 个文件，共 {1}",
              {std::to_string(file_total), format_byte_size(files)});
  return s;
}

// Resolves the selected key against favourites and nearby targets, then derives the label and the
// readiness. The pointers taken below refer into `in` and are not kept in the result.
SendTargetState build_send_target_state(const Tr& tr, const SendTargetInput& in,
                                        std::span<const SendEntry> list, FileFactsCache& facts,
                                        FileFactsCache::Clock::time_point now) {
  SendTargetState s;
  constexpr std::string_view kFavoritePrefix = "favorite:";
  const FavoriteTarget* favorite = nullptr;
  if (in.selected_target_key.size() >= kFavoritePrefix.size() &&
      in.selected_target_key.starts_with(kFavoritePrefix) && in.favorites != nullptr &&
      !in.favorites->empty()) {
    auto it = in.favorites->find(in.selected_target_key.substr(kFavoritePrefix.size()));
    if (it != in.favorites->end()) favorite = &it->second;
  }
  const NearbyTarget* nearby = nullptr;
  const NearbyTarget* latest = nullptr;
  for (const auto& t : in.nearby) {
    if (t.key == in.selected_target_key) nearby = &t;
    // Finds the pairing seen last, whether or not it is selected. With `>=` the later entry in
    // iteration order wins a tie.
    if (t.job_key && (latest == nullptr || t.last_seen_ms >= latest->last_seen_ms)) latest = &t;
  }
  if (latest != nullptr && latest->display_text) s.active_pairing_text = *latest->display_text;
  // A favourite without an alias falls through to a nearby target with the same key; when neither
  // matches, the label stays empty.
  if (favorite != nullptr && !favorite->alias.empty()) {
    s.target_label = favorite->alias;
  } else if (nearby != nullptr) {
    // The label its card shows: a send pairing's name is a text of ours.
    s.target_label = nearby->display_text ? *nearby->display_text
                     : nearby->ticket
                         ? device_display_label(tr, nearby->name, nearby->id)
                         : device_label_or_alias(tr, nearby->name, nearby->id, nearby->alias);
  }
  // This flag describes the latest pairing, while `target_ready` below looks at the selected
  // target, so the two can differ.
  if (latest != nullptr) {
    const JobInput* job = find_job(in.jobs, *latest->job_key);
    s.pairing_ready = job != nullptr && job->pairing_ready;
  }

  // Text that is more than whitespace is enough on its own. Otherwise the loop stops at the first
  // entry whose path exists, which spares the remaining lookups.
  bool content = !trim_unicode_whitespace(in.send_text).empty();
  for (size_t i = 0; !content && i < list.size(); ++i) {
    content = !list[i].path.empty() && facts.facts(list[i].path, now).exists;
  }
  bool target = false;
  // The first branch that matches decides. An offline favourite does not end the search, since a
  // nearby target under the same key may still qualify, and a ticket is preferred over a pairing
  // job.
  if (favorite != nullptr && favorite->online) {
    target = true;
  } else if (nearby != nullptr && nearby->ticket) {
    target = true;
  } else if (nearby != nullptr && nearby->job_key) {
    const JobInput* job = find_job(in.jobs, *nearby->job_key);
    bool stdin_open = false;
    if (in.children != nullptr) {
      auto it = in.children->find(*nearby->job_key);
      stdin_open = it != in.children->end() && it->second;
    }
    // A pairing can take the send only while its job is ready, its transfer has not begun and its
    // child's standard input is still open. A missing job or child leaves the target not ready.
    target = job != nullptr && job->pairing_ready &&
             !(job->record != nullptr && job->record->transfer_begun) && stdin_open;
  }
  s.target_ready = target;
  s.send_ready = content && target;
  return s;
}

}  // namespace korva::desktop::refresh
