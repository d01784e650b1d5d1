/*
 * Derives what a task card shows from a job record: its state, the source text for it and the
 * counts of its batch. Until the batch is announced the counts come from the list a send was
 * started with, afterwards from the announced totals, so `record_figures` and `preparing_figures`
 * never both answer for the same record. Nothing is stored between calls and the record is only
 * read.
 */
#include "desktop/base/refresh/job_card.hpp"

#include <algorithm>

#include "core/number.hpp"
#include "desktop/base/records/job_state.hpp"

namespace korva::desktop::refresh {

// State and text are taken from the same status, so a card cannot show a text that belongs to
// another state.
CardState record_card_state(const TransferJob& job) {
  const TaskStatus status = job_status(job);
  return {task_state(status), task_status_source_text(status)};
}

std::string_view task_state_source_text(TaskState state) {
  switch (state) {
    case TaskState::Waiting:
      return "等待连接";
    case TaskState::AwaitingApproval:
      return "等待接收方确认";
    case TaskState::Transferring:
      return "传输中";
    case TaskState::Cancelling:
      return "正在取消…";
    case TaskState::Done:
      return "完成";
    case TaskState::Failed:
      return "失败";
    case TaskState::Cancelled:
      return "已取消";
    case TaskState::Declined:
      return "接收方拒绝";
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler can
  // warn when a state is added without its text.
  return "";
}

std::string_view task_state_key(TaskState state) {
  switch (state) {
    case TaskState::Waiting:
      return "waiting";
    case TaskState::AwaitingApproval:
      return "awaiting_approval";
    case TaskState::Transferring:
      return "transferring";
    case TaskState::Cancelling:
      return "cancelling";
    case TaskState::Done:
      return "done";
    case TaskState::Failed:
      return "failed";
    case TaskState::Cancelled:
      return "cancelled";
    case TaskState::Declined:
      return "declined";
  }
  return "waiting";
}

// Failure is the one outcome worded by direction; a cancelled or declined job reuses the text of
// its card state.
std::optional<std::string_view> ended_unannounced_summary(const TransferJob& job, bool outgoing) {
  if (job.batch.announced) return std::nullopt;
  switch (job.outcome) {
    case JobOutcome::Failed:
      return outgoing ? "发送失败" : "接收失败";
    case JobOutcome::Cancelled:
      return task_state_source_text(TaskState::Cancelled);
    case JobOutcome::Declined:
      return task_state_source_text(TaskState::Declined);
    case JobOutcome::None:
    case JobOutcome::Succeeded:
      break;
  }
  return std::nullopt;
}

std::optional<BatchFigures> record_figures(const TransferJob& job) {
  const JobBatch& batch = job.batch;
  if (!batch.announced) return std::nullopt;
  BatchFigures f;
  f.items = batch.total.items;
  f.files = batch.total.files;
  f.folders = batch.total.folders;
  f.texts = batch.total.texts;
  f.images = batch.total.images;
  f.text_bytes = batch.total.text_bytes;
  f.bytes = batch.total.bytes;
  const bool done = job.outcome == JobOutcome::Succeeded;
  // Success fills the counts whatever progress was last recorded. Otherwise progress is capped at
  // the total, so 12 done of 10 counts as 10 and a card never passes 100%.
  f.items_done = done ? f.items : std::min(batch.items_done, f.items);
  f.bytes_done = done ? f.bytes : std::min(batch.bytes_done, f.bytes);
  return f;
}

std::optional<BatchFigures> preparing_figures(
    const TransferJob& job, const std::function<uint64_t(const std::filesystem::path&)>& size_of) {
  if (job.batch.announced || !is_sending(job.kind) || job.send_items.empty() ||
      job.outcome != JobOutcome::None) {
    return std::nullopt;
  }
  BatchFigures f;
  for (const SendListItem& item : job.send_items) {
    if (item.kind == ItemKind::Folder) {
      ++f.folders;
      // A folder whose scan is not finished counts as a folder but adds no items or bytes yet.
      // Files found inside go to `items`, not to `files`: a folder scanned at 3 files and 30 bytes
      // plus a 5-byte text gives 4 items, 35 bytes, 1 folder, 1 text and 0 files.
      if (const auto& scan = item.folder_summary) {
        f.items = saturating_add(f.items, scan->files);
        f.bytes = saturating_add(f.bytes, scan->bytes);
      }
      continue;
    }
    const uint64_t size = size_of(item.path);
    f.items = saturating_add(f.items, 1);
    f.bytes = saturating_add(f.bytes, size);
    switch (item.kind) {
      case ItemKind::Text:
        ++f.texts;
        f.text_bytes = saturating_add(f.text_bytes, size);
        break;
      case ItemKind::Image:
        ++f.images;
        break;
      // Folders have already left the loop body, so what arrives here is counted as a plain file.
      default:
        ++f.files;
        break;
    }
  }
  return f;
}

}  // namespace korva::desktop::refresh
