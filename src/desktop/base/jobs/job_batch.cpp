#include "desktop/base/jobs/job_batch.hpp"

#include <algorithm>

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
  if (c.texts == 0 && c.text_bytes > 0) c.texts = 1;
  if (const auto f = summary.find("folders"); f != summary.end() && f->is_array()) {
    c.folders = f->size();
  }
  c.items = c.files + c.texts + c.images;
  return c;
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
  if (batch.items_done < batch.total.items || !batch.announced) ++batch.items_done;
  if (kind == ItemKind::File && (batch.files_done < batch.total.files || !batch.announced)) {
    ++batch.files_done;
  }
}

void begin_sent_item(JobBatch& batch, ItemKind kind) {
  if (batch.open_item) count_item_done(batch, *batch.open_item);
  batch.open_item.reset();
  if (kind != ItemKind::Folder) batch.open_item = kind;
}

}  // namespace korva::desktop
