/*
 * Applies one parsed output line of a sending child to the app's state: the job, its batch counts,
 * its rows in the outgoing list and the status texts. Item lines create rows, receipts from the
 * other side complete them, and the batch result or a failure after the transfer began finishes
 * the job. Until the first item a placeholder row stands for the whole batch; after that the job's
 * current row id names the item being sent. Rows are kept by id and looked up again for each line,
 * because the list changes in between.
 */
#include "desktop/base/jobs/send_lines.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/jobs/failure_text.hpp"
#include "desktop/base/jobs/job_batch.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_rows.hpp"
#include "desktop/base/send/failed_send.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

// Where a sent file is on disk: a send-list entry itself, or a file below a
// folder of the list ("photos/a.jpg").
std::optional<fs::path> sent_file_path(const TransferJob& job, std::string_view name) {
  // With `/data/photos` in the send list, "photos/a.jpg" is looked up by its first part, "photos",
  // and gives `/data` / "photos/a.jpg". A bare "a.txt" has no parent part and gives the path of
  // its entry unchanged.
  const fs::path relative{std::string(name)};
  if (relative.empty()) return std::nullopt;
  const fs::path top = *relative.begin();
  const auto at = job.send_items_by_name.find(
      job.send_items, top.native(),
      [](const SendListItem& item) { return item.path.filename().native(); });
  if (!at) return std::nullopt;
  const fs::path& path = job.send_items[*at].path;
  return relative.has_parent_path() ? path.parent_path() / relative : path;
}

// The local path a sent item's row shows. A file's row counts among the
// job's files once the job is gone.
std::optional<std::string> sent_item_path(const TransferJob& job, ItemKind kind,
                                          std::string_view name) {
  std::optional<fs::path> path;
  switch (kind) {
    case ItemKind::Text:
      path = find_send_text_item(job, name);
      break;
    case ItemKind::Image:
      path = find_send_image_item(job, name);
      break;
    case ItemKind::Folder:
      // A folder below another one is no entry of the send list, so its name as sent is shown in
      // place of a disk path.
      if (name.find('/') != std::string_view::npos) return std::string(name);
      path = find_send_folder_item(job, name);
      break;
    case ItemKind::File:
      path = sent_file_path(job, name);
      break;
  }
  if (!path) return std::nullopt;
  return path_to_utf8(*path);
}

// Built anew for each line, so `job` is as current as the context it was copied from. It can be
// null, and handlers test it before use.
struct SendLines {
  LineContext& c;
  CommonLines common{c, true};
  AppState& state = c.state;
  TransferJob* job = c.job;

  // Unreadable JSON leaves the batch and folder names as they were. A readable manifest replaces
  // both, so counts from an earlier one do not add up with it.
  void on(const lines::event::ManifestSummary& e) {
    const Json j = Json::parse(e.json, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !job) return;
    job->batch = {};
    job->batch.announced = true;
    job->batch.total = announced_send_batch(j, job->send_items);
    const auto folders = announced_folders(j);
    job->folder_names.clear();
    for (const auto& f : folders) job->folder_names.push_back(f.name);
    // The entry reads these counts instead of walking the folder at the end.
    count_announced_folder(folders, job->batch.total.files, job->send_items);
    // The placeholder row shows the totals of the batch; it may be gone already, and then there is
    // nothing to update.
    if (TaskRow* row = find_task_row(state, true, job->placeholder_row_id)) {
      row->size = job->batch.total.bytes;
      row->entry_count = job->batch.total.items;
    }
  }

  // Until the sender has hashed what it sends, no receiver has been asked.
  void on(const lines::event::Preparing&) {
    c.apply(job_event::Preparing{});
    say_job_status(state, c.row_key, TaskStatus::Preparing);
    state.status = ui_message(task_status_source_text(TaskStatus::Preparing));
  }

  void on(const lines::event::Prepared&) {
    c.apply(job_event::Ready{});
    say_job_status(state, c.row_key,
                   c.kind == JobKind::Host ? TaskStatus::WaitingForPeer
                                           : TaskStatus::WaitingForConnection);
    state.status = ui_message("等待接收方连接");
  }

  void on(const lines::event::WaitingForApproval&) {
    c.apply(job_event::AwaitingApproval{});
    say_job_status(state, c.row_key, TaskStatus::WaitingForReceiver);
    state.status = ui_message("等待接收方确认后开始发送");
  }

  void on(const lines::event::SenderApproved&) {
    c.apply(job_event::Transferring{});
    say_job_status(state, c.row_key, TaskStatus::Transferring);
    state.status = ui_message("接收方已接受，开始发送");
  }

  void on(const lines::event::DeclinedByReceiver&) {
    c.apply(job_event::Declined{});
    // The decline ends the send: its items are declined.
    settle_unfinished_rows(state, c.row_key, ItemState::Declined);
    say_job_status(state, c.row_key, TaskStatus::ReceiverDeclined);
    state.status = ui_message("接收方拒绝接收");
    append_transfer_log_line(state.transfer_log,
                             fmt::format("发送任务 {} 被接收方拒绝", c.row_key));
  }

  // The job is not finished here: it is moved towards its end and given a deadline, and its rows
  // say "cancelling" meanwhile.
  void on(const lines::event::CancelledByReceiver&) {
    if (job) job->cancelled_by_peer = true;
    c.apply(job_event::CancelAsked{});
    schedule_job_deadline(state, c.key);
    say_job_status(state, c.row_key, TaskStatus::Cancelling);
    state.status = ui_message("接收方已取消接收，正在结束发送…");
  }

  void on(const lines::event::FailedByPeer&) {
    // The message is kept across finishing the job and set last, so it is the one left in the
    // status message.
    const Message said = c.peer_failed();
    finish_send_job(state, c.shell, c.key, false);
    set_status_message(state, said);
  }

  void on(const lines::event::Item& e) {
    if (!job) return;
    const lines::ItemHeader& h = e.header;
    apply_job_event(*job, job_event::Transferring{});
    const ItemKind item_kind = parse_item_kind(h.kind_word);
    // An item is done once the receiver has it (ItemsReceived); a folder,
    // which has no body, once the next item begins.
    if (TaskRow* prev = find_task_row(state, true, job->current_row_id);
        prev && prev->kind == ItemKind::Folder) {
      // A file's row stays open here, even though the next item has begun, because sending it does
      // not prove that it arrived.
      row_done(*prev);
    }
    job->current_item_name = h.name;
    if (item_kind == ItemKind::Folder) job->folder_names.push_back(h.name);
    RowItem item{h.name, item_kind};
    item.local_path = sent_item_path(*job, item_kind, h.name);
    // A text that cannot be read back leaves the row with empty text; the send itself goes on.
    if (item_kind == ItemKind::Text && item.local_path) {
      item.text = read_item_text(fs::path(*item.local_path)).value_or("");
    }
    // A send's first row stands for the batch; the items' rows replace it.
    if (const auto placeholder = job->placeholder_row_id) {
      // Erasing moves the rows behind it, so no pointer into the list may be held across this
      // step.
      std::erase_if(state.outgoing_tasks,
                    [&](const TaskRow& r) { return r.row_id == *placeholder; });
    }
    job->placeholder_row_id.reset();
    job->current_row_id = put_job_row(state, c.key, *job, item).row_id;
    // The batch is given the row's id so that a later receipt can be turned back into rows.
    begin_sent_item(job->batch, item_kind, job->current_row_id);
    state.status = ui_message("正在发送 {0}", {std::string(item_kind_label(item_kind))},
                              ArgsAre::SourceTexts);
  }

  void on(const lines::event::ItemsReceived& e) {
    if (!job) return;
    // A receipt carries a count, not names; the batch translates it into row ids. A row removed
    // from the list meanwhile is skipped.
    for (const uint64_t row_id : confirm_sent_items(job->batch, e.count)) {
      if (TaskRow* row = find_task_row(state, true, row_id)) row_done(*row);
    }
  }

  // Needs a non-null `job`, which both callers have checked. The test for a final state keeps a
  // row from being counted twice in `finished_items` and keeps a failed or cancelled row as it is.
  void row_done(TaskRow& row) {
    if (is_final(row.state)) return;
    row.state = ItemState::Done;
    row.bytes_done = row.size;
    job->finished_items.push_back(row.item_name);
  }

  void on(const lines::event::BatchBytes& e) {
    // A line without a readable number keeps the last known count instead of setting it to zero.
    if (!job || !e.bytes) return;
    job->batch.bytes_done = *e.bytes;
    job->batch.bytes_known = true;
  }

  void on(const lines::event::BatchResult&) {
    // The counts are filled up before the job is finished, so that finishing sees a complete
    // batch.
    if (job) job->batch.complete_all();
    finish_send_job(state, c.shell, c.key, true);
  }

  // The child's own reason replaces one reported by the peer. It is stored before `failed()` runs,
  // which then finds `error` set and uses it for the rows.
  void on(const lines::event::ErrorText& e) {
    if (job) {
      job->failure_from_peer = false;
      job->error = send_failure_reason(e.failure, e.text);
    }
    state.status = composed_message(e.text);
    failed();
  }

  void on(const lines::event::Failed&) { failed(); }

  void failed() {
    // A job that is already stopping returns before its rows are touched, so a failure printed on
    // the way out does not mark them failed.
    if (const TransferJob* record = state.find_job(c.key); record && stopping(*record)) return;
    // A pairing the user closed ends as closed, not as a failure.
    if (job && job->close_quietly && !job->transfer_begun) return;
    const lines::Failure failure = lines::classify_failure(c.t);
    // The sender prints its reason after "batch failed:"; keep it.
    if (const auto at = c.t.find(lines::kBatchFailedPrefix);
        job && job->error.empty() && at != std::string_view::npos) {
      // Takes the text behind the prefix, and only when no earlier line gave a reason.
      job->error = send_failure_reason(failure, c.t.substr(at + lines::kBatchFailedPrefix.size()));
    }
    if (job && failure.kind == lines::FailureKind::PeerUnreachable) {
      mark_favorite_unreachable(state, job->pairing_code);
    }
    // Stays empty unless the failure has a fixed text of its own: a code already taken, or a host
    // that fails with no current item and none finished. The taken code is tested first, as it
    // would otherwise be told as a general pairing failure.
    std::string_view own;
    const bool has_current = job && job->current_row_id.has_value();
    const bool has_finished = job && !job->finished_items.empty();
    if (failure.kind == lines::FailureKind::CodeTaken) {
      own = "临时配对码已被占用，请换一个临时配对码。";
    } else if (c.kind == JobKind::Host && !has_current && !has_finished) {
      own = "创建发送配对失败，查看日志";
    }
    Message reason;
    if (!own.empty()) {
      state.notice = ui_message(own);
      state.status = ui_message(own);
      reason = state.status;
      if (job) job->error = reason;
    } else {
      // The rows get the precise reason, while the status line only points to the log.
      reason = job && !job->error.empty() ? job->error : ui_message("发送失败，查看历史和日志");
      state.status = ui_message("文件传输未完成，请在日志页查看具体原因。");
    }
    // Rows are marked before the cases below replace the status, so they keep `reason` whatever
    // the status line says in the end.
    mark_rows_failed(state, c.row_key, reason);
    const bool begun = job && job->transfer_begun;
    if (failure.kind == lines::FailureKind::InputUnavailable ||
        failure.kind == lines::FailureKind::SnapshotChanged) {
      state.status = ui_message(failure.kind == lines::FailureKind::InputUnavailable
                                    ? "所选内容 {0} 无法读取或在发送期间发生变化。可能被其他程序占用"
                                      "或没有读取权限；请关闭占用该内容的程序或检查权限后重试。"
                                    : "发送快照 {0} 已损坏，传输未完成。",
                                {failure.path});
      state.notice = state.status;
      set_status_message(state, state.status);
    }
    // Replaces just the notice; the status and the rows keep what was set above.
    if (c.kind == JobKind::Host && failure.kind == lines::FailureKind::BadCode) {
      state.notice = ui_message(
          "配对服务返回 HTTP 400 bad_code。配对码必须为 6–8 位大写英文字母 A–Z "
          "或数字 0–9，请检查配对码并确认服务端已部署最新规则。");
    }
    // A failure before the transfer began changes rows and texts but does not finish the job here.
    if (begun) finish_send_job(state, c.shell, c.key, false);
  }

  // A send pairing's room is made: the send may begin once items are chosen.
  void on(const lines::event::RoomCode& e) {
    if (c.kind != JobKind::Host) return;
    // A code other than the one asked for ends the handling here: the room is not marked ready,
    // and the waiting send is dropped so that it cannot start under the wrong code.
    if (job && job->pairing_code != e.code) {
      constexpr std::string_view kMismatch = "服务器返回的配对码与输入不一致";
      state.status = ui_message(kMismatch);
      job->error = state.status;
      state.send_when_pairing_ready = false;
      return;
    }
    if (job) {
      job->room_ready = true;
      apply_job_event(*job, job_event::Ready{});
    }
    // The pairing has its own ready flag beside the job's, and it is set even when there is no
    // job.
    if (auto p = state.pairings.find(c.key); p != state.pairings.end()) p->second.ready = true;
    // Content chosen before the pairing waits only for the send button.
    const bool content_chosen =
        !state.send_items.empty() || !trim_unicode_whitespace(c.shell.send_text()).empty();
    state.status = ui_message(content_chosen ? "发送配对已创建：{0}，点击“立即发送”开始发送"
                                             : "发送配对已创建：{0}，等待选择文件",
                              {job ? job->pairing_code : e.code});
    if (state.send_when_pairing_ready) {
      // Cleared before the send starts, so a room code printed again cannot start a second one.
      // The typed text is cleared only after a successful start; otherwise the user keeps it.
      state.send_when_pairing_ready = false;
      state.notice = {};
      if (c.shell.start_send(state, c.shell.send_text())) {
        c.shell.clear_send_text();
        c.shell.show_transfer_task_window();
      }
    }
  }

  // Overload resolution prefers the exact handlers above, so this takes the remaining events. An
  // event type added later compiles without a handler here and goes to the common lines.
  template <class Event>
  void on(const Event& e) {
    common.on(e);
  }
};

}  // namespace

void handle_send_line(LineContext& c, const lines::ChildEvent& event) {
  run_handler(SendLines{c}, event);
}

}  // namespace korva::desktop
