#include "desktop/base/jobs/job_rows.hpp"


#include "core/utf8.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

// A text's and a picture's names are said in the current language; a file's
// is its own.
void name_item(TaskRow& row, ItemKind kind, std::string_view name) {
  if (kind == ItemKind::Text || kind == ItemKind::Image) {
    row.display_name.clear();
    row.said_name = ui_message(item_display_name(kind, name));
  } else {
    row.display_name = item_display_name(kind, name);
    row.said_name = {};
  }
}

// The name of the row standing for the whole job: what is being sent, or
// whom a receive comes from. Counts and the names of texts and pictures are
// shown in the current language; a file name is not.
void name_whole_job(TaskRow& row, const TransferJob& job, bool outgoing) {
  row.item_name.clear();
  if (!outgoing) {
    row.display_name.clear();
    row.said_name = ui_message("来自：{0}", {job.peer_name}, ArgsAre::PeerLabels);
    return;
  }
  const auto& items = job.send_items;
  row.multi_item = items.size() >= 2;
  if (items.empty()) return;
  const SendListItem& first = items.front();
  if (row.multi_item) {
    row.display_name.clear();
    row.said_name = ui_message("{0} 个待发送项目", {std::to_string(items.size())});
  } else {
    name_item(row, first.kind, path_to_utf8(first.path.filename()));
  }
}

}  // namespace

std::string item_display_name(ItemKind kind, std::string_view name) {
  if (kind == ItemKind::Text) return "文本消息";
  if (kind == ItemKind::Image) return "剪贴板图片";
  const fs::path p{std::string(name)};
  const std::string last = utf8_lossy(p.filename().string());
  return last.empty() ? std::string(name) : last;
}

TaskRow& put_job_row(AppState& state, std::string_view job_key, const TransferJob& job,
                     const RowItem& item, std::optional<uint64_t> row_id) {
  const bool outgoing = is_sending(job.kind);
  auto& rows = outgoing ? state.outgoing_tasks : state.incoming_tasks;
  TaskRow* row = find_task_row(state, outgoing, row_id);
  const bool made = row == nullptr;
  if (made) {
    row = &rows.emplace_back();
    row->row_id = row_id ? *row_id : state.next_row_id++;
  }
  const std::string old_key = made ? std::string() : row->row_key;
  const std::string old_item = made ? std::string() : row->item_name;
  // A row's time is when its item began: a row the first item takes over
  // starts again, unfinished.
  if (made || row->item_name != item.name) {
    row->created_at_ms = state.clock->unix_millis();
    row->state = ItemState::Unfinished;
  }
  row->row_key = job.row_key.empty() ? std::string(job_key) : job.row_key;
  row->job_key = std::string(job_key);
  row->peer_name = job.peer_name;
  row->method = job.method;
  if (item.name.empty()) {
    name_whole_job(*row, job, outgoing);
  } else {
    name_item(*row, item.kind, item.name);
    row->item_name = item.name;
    row->kind = item.kind;
  }
  if (item.local_path) row->local_path = *item.local_path;
  if (item.text) row->text = *item.text;
  if (item.size) row->size = *item.size;
  if (item.entry_count) row->entry_count = *item.entry_count;
  if (!made && (row->row_key != old_key || row->item_name != old_item)) {
    state.row_indexes.side(outgoing).note_renamed();
  }
  return *row;
}

void set_job_rows_method(AppState& state, const TransferJob& job) {
  for (auto* rows : {&state.outgoing_tasks, &state.incoming_tasks}) {
    for (auto& row : *rows) {
      if (row.row_key == job.row_key && !is_final(row.state)) row.method = job.method;
    }
  }
}

TaskRow* find_task_row(AppState& state, bool outgoing, std::optional<uint64_t> row_id) {
  auto& rows = outgoing ? state.outgoing_tasks : state.incoming_tasks;
  return state.row_indexes.side(outgoing).find(rows, row_id);
}

}  // namespace korva::desktop
