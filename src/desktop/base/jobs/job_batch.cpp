/*
 * Turns what a sender or a request announces into batch totals, then moves the done counts towards
 * them. For a send, items are queued as they are handed on and leave the queue in that order once
 * the receiver confirms them, so each must be queued before its confirmation is applied. Folders
 * are counted apart and never add to the item totals.
 */
#include "desktop/base/jobs/job_batch.hpp"

#include <algorithm>

#include "core/utf8.hpp"

namespace korva::desktop {

uint64_t unsigned_or_zero(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

BatchCounts announced_send_batch(const Json& summary, std::span<const SendListItem> send_items) {
  BatchCounts c;
  c.files = unsigned_or_zero(summary, "total_files");
  c.images = unsigned_or_zero(summary, "total_images");
  c.bytes = unsigned_or_zero(summary, "total_bytes");
  c.text_bytes = unsigned_or_zero(summary, "total_text_bytes");
  c.texts = static_cast<uint64_t>(std::count_if(
      send_items.begin(), send_items.end(),
      [](const SendListItem& item) { return item.kind == ItemKind::Text; }));
  // Text bytes with no text in the send list still stand for at least one text.
  if (c.texts == 0 && c.text_bytes > 0) c.texts = 1;
  if (const auto f = summary.find("folders"); f != summary.end() && f->is_array()) {
    c.folders = f->size();
  }
  c.items = c.files + c.texts + c.images;
  return c;
}

std::vector<AnnouncedFolder> announced_folders(const Json& summary) {
  std::vector<AnnouncedFolder> out;
  const auto f = summary.find("folders");
  if (f == summary.end() || !f->is_array()) return out;
  for (const auto& folder : *f) {
    if (folder.is_string()) {
      out.push_back({folder.get<std::string>()});
      continue;
    }
    if (!folder.is_object()) continue;
    const auto name = folder.find("name");
    if (name == folder.end() || !name->is_string()) continue;
    // `counted` is true for the object form even if a number is missing and reads as 0; the plain
    // string form above leaves it false.
    out.push_back({name->get<std::string>(), unsigned_or_zero(folder, "item_count"),
                   unsigned_or_zero(folder, "total_bytes"), true});
  }
  return out;
}

void count_announced_folder(std::span<const AnnouncedFolder> folders, uint64_t total_files,
                            std::span<SendListItem> send_items) {
  if (folders.size() != 1 || !folders.front().counted) return;
  const AnnouncedFolder& folder = folders.front();
  SendListItem* match = nullptr;
  uint64_t loose = 0;
  for (auto& item : send_items) {
    if (item.kind != ItemKind::File && item.kind != ItemKind::Folder) continue;
    // A loose file that bears the folder's name is taken as the match too, so it either collides
    // with the folder or fails the kind check below.
    if (path_to_utf8(item.path.filename()) != folder.name) {
      if (item.kind == ItemKind::File) ++loose;
      continue;
    }
    // Two of that name: the child sent one under another name.
    if (match != nullptr) return;
    match = &item;
  }
  if (match == nullptr || match->kind != ItemKind::Folder || match->folder_summary ||
      loose > total_files) {
    return;
  }
  // With 4 files in the batch, 1 of them loose, and 5 items announced below the folder, 3 files
  // are its own and 5 - 3 + 1 = 3 folders remain, itself included. The checks before each
  // subtraction keep the unsigned values from wrapping.
  const uint64_t files = total_files - loose;
  if (files > folder.items) return;
  // Counted as the send page counts a folder: itself among its folders.
  match->folder_summary = SendListItem::FolderSummary{folder.items - files + 1, files, folder.bytes};
}

BatchCounts announced_request_batch(std::span<const RequestItem> items, uint64_t folders,
                                    uint64_t total_bytes) {
  BatchCounts c;
  for (const auto& item : items) {
    switch (parse_item_kind(item.kind)) {
      case ItemKind::Text:
        ++c.texts;
        c.text_bytes += item.size;
        break;
      case ItemKind::Image:
        ++c.images;
        break;
      case ItemKind::Folder:
        continue;
      case ItemKind::File:
        ++c.files;
        break;
    }
  }
  c.items = c.files + c.texts + c.images;
  c.folders = folders;
  c.bytes = total_bytes;
  return c;
}

void count_item_done(JobBatch& batch, ItemKind kind) {
  if (kind == ItemKind::Folder) return;
  // Without an announcement there is no total to stop at, so the count runs free; files have a cap
  // of their own.
  if (batch.items_done < batch.total.items || !batch.announced) ++batch.items_done;
  if (kind == ItemKind::File && (batch.files_done < batch.total.files || !batch.announced)) {
    ++batch.files_done;
  }
}

void begin_sent_item(JobBatch& batch, ItemKind kind, std::optional<uint64_t> row_id) {
  if (kind != ItemKind::Folder) batch.handed_on.push_back({kind, row_id});
}

std::vector<uint64_t> confirm_sent_items(JobBatch& batch, uint64_t count) {
  std::vector<uint64_t> rows;
  // `count` is a running total, not an increment: with 2 received and a count of 5, three items
  // are taken, and repeating 5 takes none. If the queue runs out first, `items_received` stays
  // behind and a later call catches up.
  while (batch.items_received < count && !batch.handed_on.empty()) {
    const JobBatch::HandedOn item = batch.handed_on.front();
    batch.handed_on.pop_front();
    ++batch.items_received;
    count_item_done(batch, item.kind);
    if (item.row_id) rows.push_back(*item.row_id);
  }
  return rows;
}

}  // namespace korva::desktop
