#include "desktop/base/jobs/child_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/utf8.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/failure_text.hpp"
#include "desktop/base/jobs/job_batch.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_rows.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/jobs/request_parse.hpp"
#include "desktop/base/send/failed_send.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/util/unique_id.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::string_view kNoSpaceHere = "本机磁盘空间不足，接收未完成：{0}";
constexpr std::string_view kRefusedName = "已拒绝接收，对方发来的名称不安全：{0}";

// Failures that end a receive before any request is shown: nobody was asked,
// so only the history tells the user.
bool refused_up_front(lines::FailureKind kind) {
  return kind == lines::FailureKind::NoSpace || kind == lines::FailureKind::RefusedName;
}

uint64_t add_capped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Where a sent file is on disk: a send-list entry itself, or a file below a
// folder of the list ("photos/a.jpg").
std::optional<fs::path> sent_file_path(const TransferJob& job, std::string_view name) {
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

// The first incoming row of the key that stands for that folder, or null.
TaskRow* saved_folder_row(AppState& state, std::string_view row_key, std::string_view name) {
  for (const size_t at :
       state.row_indexes.incoming.positions_of_item(state.incoming_tasks, row_key, name)) {
    if (state.incoming_tasks[at].kind == ItemKind::Folder) return &state.incoming_tasks[at];
  }
  return nullptr;
}

// One child line's handling with everything it needs at hand.
struct LineHandler {
  AppState& state;
  DesktopShell& shell;
  const std::string& key;
  std::string_view t;  // the trimmed line
  JobKind kind;
  bool send;
  bool receive;
  TransferJob* job;
  std::string row_key;
  // The request of a request line, read already; null when it was not.
  PreparedRequest* prepared;

  // Whether the pairing code was still being checked.
  bool forget_verification() {
    TransferJob* record = state.find_job(key);
    if (!record || !record->verification_text) return false;
    record->verification_text.reset();
    return true;
  }

  void apply(const JobEvent& event) {
    if (job) apply_job_event(*job, event);
  }

  void clear_current_row() {
    if (job) job->current_row_id.reset();
  }

  // Lines the job's phase no longer reads: a closed job reads none, a job
  // being cancelled or whose request was cancelled only the cancel's own
  // lines (and a receive service the next request, from a sender that
  // waited inside it), a declined send none.
  bool filtered() {
    const TransferJob* record = state.find_job(key);
    if (!record) return false;
    if (record->phase == JobPhase::Closing) return true;
    const bool cancel_line = lines::is_cancel_line(t);
    const bool next_request =
        kind == JobKind::ReceiveService && lines::parse_incoming_request(t).has_value();
    if (stopping(*record) && !cancel_line &&
        !(next_request && service_goes_on_after_cancel(*record))) {
      return true;
    }
    if (record->outcome == JobOutcome::Cancelled && !cancel_line && !next_request) return true;
    return send && record->outcome == JobOutcome::Declined;
  }

  // A receive of this job is under way (accepted and not yet recorded).
  bool receive_under_way() const {
    return job && job->request_accepted && !job->history_recorded;
  }

  // A failure of this device's own, told as such: a full disk is never the
  // other device's fault.
  std::string own_failure_text(const lines::Failure& failure, std::string_view detail) {
    if (failure.kind == lines::FailureKind::NoSpace) {
      return tr_fill(state, kNoSpaceHere, std::string(detail));
    }
    if (failure.kind == lines::FailureKind::RefusedName) {
      return tr_fill(state, kRefusedName, std::string(detail));
    }
    return std::string(detail);
  }

  void fail_with_peer_report() {
    if (receive && !send) {
      // The receive child reports its own failure next; that says which
      // side failed (a full disk is ours, whatever the sender saw).
      if (receive_under_way()) {
        if (job->error_text.empty()) {
          job->error_text = tr(state, kPeerReportedFailure);
          job->failure_from_peer = true;
        }
        return;
      }
      // About a receive that has ended: never the next one's failure.
      const bool pending =
          std::any_of(state.pending_requests.begin(), state.pending_requests.end(),
                      [&](const IncomingRequest& r) { return r.job_key == key; });
      if (!pending) return;
    }
    const std::string text = tr(state, kPeerReportedFailure);
    mark_rows_failed(state, row_key, text);
    state.notice_text = text;
    state.status = ui_message(kPeerReportedFailure);
    if (job) job->error_text = text;
    clear_current_row();
    if (send) {
      finish_send_job(state, shell, key, false);
    } else if (receive) {
      finish_receive_job(state, shell, key, JobOutcome::Failed);
      schedule_cancel_deadline(state, row_key);
    }
    set_status_message(state, text);
  }

  void incoming_request(std::string_view payload) {
    for (const auto& r : state.pending_requests) {
      if (r.job_key == key) return;
    }
    if (kind == JobKind::Receive && job && job->ignore_requests) return;
    forget_verification();
    // A pairing-code receive no longer waits for its sender: its request or
    // its transfer is shown from now on.
    state.forget_pairing_receive(key);
    auto read = prepared ? std::move(prepared->result) : parse_request_payload(payload);
    if (const auto* error = std::get_if<RequestParseError>(&read)) {
      state.notice_text = tr(state, *error == RequestParseError::Encoding
                                        ? "无法读取收到的传输请求。"
                                        : "无法解析收到的传输请求。");
      return;
    }
    ParsedRequest& p = std::get<ParsedRequest>(read);
    IncomingRequest r = std::move(p.request);
    r.job_key = key;
    if (job) {
      if (kind == JobKind::ReceiveService && service_goes_on_after_cancel(*job)) {
        // The cancelled receive is over: what it kept is kept, and the
        // service, no longer cut short, ends by itself once idle.
        job->kill_deadline.reset();
        write_held_history_entry(state, key);
      }
      if (kind == JobKind::ReceiveService) {
        job->row_key = key + ":" + new_unique_id();
        job->current_row_id.reset();
        job->placeholder_row_id.reset();
      }
      job->finished_items.clear();
      job->error_text.clear();
      job->failure_from_peer = false;
      job->cancelled_by_peer = false;
      job->peer_name = r.peer_name;
      job->speed = 0;
      job->batch = {};
      job->batch.announced = true;
      job->batch.total = p.batch;
      job->folder_names = p.folder_names;
      job->summary_word = std::move(p.summary_word);
      job->item_kinds = std::move(p.item_kinds);
      job->items = std::move(p.outside);
      job->requested_names = std::move(p.requested_names);
      job->folders.clear();
      for (const auto& f : r.folders) job->folders[f.name] = {f.item_count, f.total_bytes};
      job->saved_items.clear();
      job->saved_names.clear();
      job->received_bytes = 0;
      job->received_folders.clear();
      job->folder_saved_names.clear();
      job->request_accepted = false;
      job->history_recorded = false;
      job->entry_after_exit = false;
      job->receive_verified = false;
      apply_job_event(*job, job_event::RequestShown{});
    }
    std::erase_if(state.pending_requests,
                  [&](const IncomingRequest& p) { return p.job_key == key; });
    state.pending_requests.push_back(std::move(r));
    if (state.settings.auto_accept_requests.get()) {
      answer_incoming_request(state, key, true);
    } else {
      state.status = ui_message("收到新的传输请求，请确认后开始接收");
    }
  }

  void item_header(const lines::ItemHeader& h) {
    if (!job) return;
    apply_job_event(*job, job_event::Transferring{});
    const ItemKind item_kind = parse_item_kind(h.kind_word);
    if (send) begin_sent_item(job->batch, item_kind);
    if (TaskRow* prev = find_task_row(state, send, job->current_row_id); prev && !is_final(prev->status)) {
      prev->status = TaskStatus::Done;
      prev->bytes_done = prev->size;
      if (send) job->finished_items.push_back(prev->item_name);
    }
    job->current_item_name = h.name;
    if (item_kind == ItemKind::Folder) job->folder_names.push_back(h.name);
    RowItem item{h.name, item_kind};
    std::optional<uint64_t> row_id;
    if (send) {
      item.local_path = sent_item_path(*job, item_kind, h.name);
      if (item_kind == ItemKind::Text && item.local_path) {
        item.text = read_item_text(fs::path(*item.local_path)).value_or("");
      }
      // A send's first row stands for the batch; the items' rows replace it.
      if (const auto placeholder = job->placeholder_row_id) {
        std::erase_if(state.outgoing_tasks,
                      [&](const TaskRow& r) { return r.row_id == *placeholder; });
      }
    } else {
      // A receive's first row (who it comes from) becomes its first item's.
      row_id = job->placeholder_row_id;
    }
    job->placeholder_row_id.reset();
    job->current_row_id = put_job_row(state, key, *job, item, row_id).row_id;
    state.status = send ? ui_message("正在发送 {0}", {std::string(item_kind_label(item_kind))},
                                     ArgsAre::SourceTexts)
                        : ui_message("正在接收文件");
  }

  void receive_done(bool ok) {
    if (ok) {
      if (job) {
        job->batch.complete_all();
        job->receive_verified = true;
      }
      for (auto& row : state.incoming_tasks) {
        if (row.row_key == row_key && !is_final(row.status)) {
          row.status = TaskStatus::Done;
          row.bytes_done = row.size;
        }
      }
      for (auto& row : state.outgoing_tasks) {
        if (row.row_key == row_key && !is_final(row.status)) {
          row.status = TaskStatus::Done;
          row.bytes_done = row.size;
        }
      }
      state.status = ui_message("接收任务已完成");
    } else {
      std::string text =
          job && !job->error_text.empty() ? job->error_text : tr(state, "接收项目校验失败");
      if (job) job->error_text = text;
      mark_rows_failed(state, row_key, text);
      state.status = composed_message(text);
      set_status_message(state, text);
    }
    clear_current_row();
    finish_receive_job(state, shell, key, ok ? JobOutcome::Succeeded : JobOutcome::Failed);
    schedule_cancel_deadline(state, row_key);
  }

  void send_failure() {
    if (const TransferJob* record = state.find_job(key); record && stopping(*record)) return;
    // A pairing the user closed ends as closed, not as a failure.
    if (job && job->close_quietly && !job->transfer_begun) return;
    const lines::Failure failure = lines::classify_failure(t);
    // The sender prints its reason after "batch failed:"; keep it.
    if (const auto at = t.find(lines::kBatchFailedPrefix);
        job && job->error_text.empty() && at != std::string_view::npos) {
      job->error_text =
          send_failure_reason(state, failure, t.substr(at + lines::kBatchFailedPrefix.size()));
    }
    if (job && failure.kind == lines::FailureKind::PeerUnreachable) {
      mark_favorite_unreachable(state, job->pairing_code);
    }
    std::string_view own;
    const bool has_current = job && job->current_row_id.has_value();
    const bool has_finished = job && !job->finished_items.empty();
    if (failure.kind == lines::FailureKind::CodeTaken) {
      own = "临时配对码已被占用，请换一个临时配对码。";
    } else if (kind == JobKind::Host && !has_current && !has_finished) {
      own = "创建发送配对失败，查看日志";
    }
    std::string text;
    if (!own.empty()) {
      text = tr(state, own);
      if (job) job->error_text = text;
      state.notice_text = text;
      state.status = ui_message(own);
    } else {
      text =
          job && !job->error_text.empty() ? job->error_text : tr(state, "发送失败，查看历史和日志");
      state.status = ui_message("文件传输未完成，请在日志页查看具体原因。");
    }
    mark_rows_failed(state, row_key, text);
    const bool begun = job && job->transfer_begun;
    if (failure.kind == lines::FailureKind::InputUnavailable ||
        failure.kind == lines::FailureKind::SnapshotChanged) {
      state.status = ui_message(failure.kind == lines::FailureKind::InputUnavailable
                                    ? "所选内容 {0} 无法读取或在发送期间发生变化。可能被其他程序占用"
                                      "或没有读取权限；请关闭占用该内容的程序或检查权限后重试。"
                                    : "发送快照 {0} 已损坏，传输未完成。",
                                {failure.path});
      const std::string said = say(state, state.status);
      state.notice_text = said;
      set_status_message(state, said);
    }
    if (kind == JobKind::Host && failure.kind == lines::FailureKind::BadCode) {
      state.notice_text = tr(state,
                             "配对服务返回 HTTP 400 bad_code。配对码必须为 6–8 位大写英文字母 A–Z "
                             "或数字 0–9，请检查配对码并确认服务端已部署最新规则。");
    }
    if (begun) finish_send_job(state, shell, key, false);
  }

  void receive_failure() {
    if (forget_verification()) {
      switch (lines::classify_failure(t).kind) {
        case lines::FailureKind::RoomNotFound:
          state.status = ui_message("配对码不存在或已过期，本次接收已取消。");
          break;
        case lines::FailureKind::RoomClaimed:
          state.status = ui_message("此配对码已被其他接收端使用，本次接收已取消。");
          break;
        case lines::FailureKind::RoomCodeMalformed:
          state.status = ui_message("配对码格式错误，本次接收已取消。");
          break;
        default:
          state.status = ui_message("配对码验证失败，本次接收已取消，请检查配对码或网络。");
      }
    } else {
      state.status = job && !job->error_text.empty() ? composed_message(job->error_text)
                                                     : ui_message("接收失败，查看日志");
    }
    // The job's own reason stays as it was said.
    const std::string text = state.status.composed ? state.status.source : say(state, state.status);
    mark_rows_failed(state, row_key, text);
    state.notice_text = text;
    if (job) job->error_text = text;
    clear_current_row();
    // Refused before anyone was asked: no request became a task, yet the
    // user learns of it in the history.
    if (job && !receive_under_way() && refused_up_front(lines::classify_failure(t).kind)) {
      record_refused_receive(state, *job, text);
    }
    finish_receive_job(state, shell, key, JobOutcome::Failed);
    schedule_cancel_deadline(state, row_key);
    set_status_message(state, text);
  }

  // One handler per event.
  void on(const lines::event::Other&) {}

  void on(const lines::event::RequestWithdrawn&) {
    if (!receive) return;
    const bool pending = std::any_of(state.pending_requests.begin(), state.pending_requests.end(),
                                     [&](const IncomingRequest& r) { return r.job_key == key; });
    if (!pending) return;
    std::erase_if(state.pending_requests,
                  [&](const IncomingRequest& r) { return r.job_key == key; });
    forget_verification();
    remove_matching_keys(state.incoming_tasks, row_key);
    if (kind == JobKind::Receive) {
      apply(job_event::CancelAsked{});
      if (job) {
        job->current_row_id.reset();
        job->placeholder_row_id.reset();
      }
    }
    state.status = ui_message("发送方已取消传输请求。");
  }

  void on(const lines::event::ManifestSummary& e) {
    if (!send) return;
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
    if (TaskRow* row = find_task_row(state, true, job->placeholder_row_id)) {
      row->size = job->batch.total.bytes;
      row->entry_count = job->batch.total.items;
    }
  }

  void on(const lines::event::DeclinedByReceiver&) {
    apply(job_event::Declined{});
    set_unfinished_rows_status(state, row_key, TaskStatus::ReceiverDeclined);
    state.status = ui_message("接收方拒绝接收");
    append_transfer_log_line(state.transfer_log, fmt::format("发送任务 {} 被接收方拒绝", row_key));
  }

  void on(const lines::event::CancelledByReceiver&) {
    if (job) job->cancelled_by_peer = true;
    apply(job_event::CancelAsked{});
    schedule_job_deadline(state, key);
    set_unfinished_rows_status(state, row_key, TaskStatus::Cancelling);
    state.status = ui_message("接收方已取消接收，正在结束发送…");
  }

  void on(const lines::event::CancelledHere&) {
    if (!receive) return;
    // Said before the child keeps what it wrote: its end says what was kept.
    if (job) job->entry_after_exit = true;
    apply(job_event::CancelAsked{});
    set_unfinished_rows_status(state, row_key, TaskStatus::Cancelled);
    clear_current_row();
    finish_receive_job(state, shell, key, JobOutcome::Cancelled);
    schedule_cancel_deadline(state, row_key);
    state.status = ui_message("接收已取消");
    set_status_message(state, tr(state, "接收已取消"));
  }

  void on(const lines::event::CancelledBySender&) {
    if (job) job->cancelled_by_peer = true;
    if (kind == JobKind::Receive) {
      apply(job_event::CancelAsked{});
      schedule_job_deadline(state, key);
    }
    set_unfinished_rows_status(state, row_key, TaskStatus::Cancelled);
    finish_receive_job(state, shell, key, JobOutcome::Cancelled);
    clear_current_row();
    schedule_cancel_deadline(state, row_key);
    state.status = ui_message("发送方已取消发送");
    set_status_message(state, tr(state, "发送方已取消发送"));
  }

  void on(const lines::event::FailedByPeer&) { fail_with_peer_report(); }

  // A looping receiver lost a connection: the failure of the receive under
  // way, or a request refused before it was shown (a full disk, an unsafe
  // name).
  void on(const lines::event::ConnectionFailed& e) {
    if (!receive) return;
    const bool up_front = refused_up_front(e.failure.kind);
    if (!receive_under_way() && !up_front) return;
    if (job && (up_front || job->error_text.empty())) {
      job->error_text = own_failure_text(e.failure, e.text);
    }
    receive_failure();
  }

  void on(const lines::event::RoomClaimed&) {
    if (kind != JobKind::Receive) return;
    apply(job_event::Ready{});
    constexpr std::string_view kClaimed = "配对码验证成功，等待发送方传输请求";
    state.status = ui_message(kClaimed);
    if (!job) return;
    job->verification_text = std::string(kClaimed);
    job->room_ready = true;
    if (job->pairing_receive_status) job->pairing_receive_status = std::string(kClaimed);
  }

  void on(const lines::event::Request& e) { incoming_request(e.payload); }
  void on(const lines::event::DecisionProcessed&) { begin_accepted_receive(state, shell, key); }
  void on(const lines::event::RequestApproved&) {}

  void on(const lines::event::RequestDeclined&) {
    std::string peer = job ? job->peer_name : std::string(key);
    for (const auto& r : state.pending_requests) {
      if (r.job_key == key && !r.peer_name.empty()) peer = r.peer_name;
    }
    std::erase_if(state.pending_requests,
                  [&](const IncomingRequest& r) { return r.job_key == key; });
    state.status = ui_message("已拒绝来自 {0} 的传输请求", {isolated_peer_text(peer)});
    if (kind == JobKind::Receive) {
      remove_matching_keys(state.incoming_tasks, row_key);
      apply(job_event::Declined{});
    }
  }

  // The receiver's count of the batch it takes, once the transfer begins.
  void on(const lines::event::Manifest& e) {
    if (!job || !receive) return;
    JobBatch& batch = job->batch;
    if (e.manifest.files) {
      if (!batch.announced) batch.total.items = *e.manifest.files;
      batch.total.files = *e.manifest.files;
    }
    if (e.manifest.bytes) batch.total.bytes = *e.manifest.bytes;
    batch.announced = true;
  }

  void on(const lines::event::BatchBytes& e) {
    if (!send || !job || !e.bytes) return;
    job->batch.bytes_done = *e.bytes;
    job->batch.bytes_known = true;
  }

  // Until the sender has hashed what it sends, no receiver has been asked.
  void on(const lines::event::Preparing&) {
    if (!send) return;
    apply(job_event::Preparing{});
    set_unfinished_rows_status(state, row_key, TaskStatus::Preparing);
    state.status = ui_message(task_status_source_text(TaskStatus::Preparing));
  }

  void on(const lines::event::Prepared&) {
    if (!send) return;
    apply(job_event::Ready{});
    set_unfinished_rows_status(state, row_key,
                               kind == JobKind::Host ? TaskStatus::WaitingForPeer
                                                     : TaskStatus::WaitingForConnection);
    state.status = ui_message("等待接收方连接");
  }

  void on(const lines::event::WaitingForApproval&) {
    if (!send) return;
    apply(job_event::AwaitingApproval{});
    set_unfinished_rows_status(state, row_key, TaskStatus::WaitingForReceiver);
    state.status = ui_message("等待接收方确认后开始发送");
  }

  void on(const lines::event::SenderApproved&) {
    if (!send) return;
    apply(job_event::Transferring{});
    set_unfinished_rows_status(state, row_key, TaskStatus::Transferring);
    state.status = ui_message("接收方已接受，开始发送");
  }

  void on(const lines::event::ErrorText& e) {
    // A peer's report waits for this line only to learn whose failure it was.
    const bool keep_report = receive && job && job->failure_from_peer &&
                             e.failure.kind != lines::FailureKind::NoSpace;
    if (job && !keep_report) {
      job->failure_from_peer = false;
      job->error_text = receive ? own_failure_text(e.failure, e.text)
                        : send    ? send_failure_reason(state, e.failure, e.text)
                                  : e.text;
    }
    state.status = composed_message(e.text);
    failed();
  }

  void on(const lines::event::Failed&) { failed(); }

  void failed() {
    if (send) return send_failure();
    if (receive) return receive_failure();
  }

  void on(const lines::event::RoomCode& e) {
    if (kind == JobKind::Host) {
      if (job && job->pairing_code != e.code) {
        constexpr std::string_view kMismatch = "服务器返回的配对码与输入不一致";
        job->error_text = std::string(kMismatch);
        state.status = ui_message(kMismatch);
        state.send_when_pairing_ready = false;
        return;
      }
      if (job) {
        job->room_ready = true;
        apply_job_event(*job, job_event::Ready{});
      }
      if (auto p = state.pairings.find(key); p != state.pairings.end()) p->second.ready = true;
      // Content chosen before the pairing waits only for the send button.
      const bool content_chosen =
          !state.send_items.empty() || !trim_unicode_whitespace(shell.send_text()).empty();
      state.status = ui_message(content_chosen ? "发送配对已创建：{0}，点击“立即发送”开始发送"
                                               : "发送配对已创建：{0}，等待选择文件",
                                {job ? job->pairing_code : e.code});
      if (state.send_when_pairing_ready) {
        state.send_when_pairing_ready = false;
        state.notice_text.clear();
        if (shell.start_send(state, shell.send_text())) {
          shell.clear_send_text();
          shell.show_transfer_task_window();
        }
      }
    } else if (kind == JobKind::Receive) {
      state.status = ui_message("远程接收任务运行中，等待发送方连接");
    }
  }

  void on(const lines::event::Ticket& e) {
    if (kind != JobKind::ReceiveService) return;
    set_lan_announcer_ticket(state.lan, e.ticket);
    // A ticket printed again (a late port mapping) changes only what is
    // announced: the service is ready already, and may be receiving.
    if (job && job->room_ready) return;
    if (job) job->room_ready = true;
    apply(job_event::Ready{});
    // A background service's readiness never takes the line from a job
    // that is running or whose result is still listed.
    if (!other_job_on_show()) state.status = ui_message("局域网接收已就绪");
  }

  bool other_job_on_show() const {
    for (const auto& [row_key_of, record] : state.ended_records) {
      for (const bool outgoing : {true, false}) {
        const auto& rows = outgoing ? state.outgoing_tasks : state.incoming_tasks;
        if (!state.row_indexes.side(outgoing).positions_of_key(rows, row_key_of).empty()) {
          return true;
        }
      }
    }
    return std::any_of(state.jobs.begin(), state.jobs.end(), [&](const auto& entry) {
      return entry.first != key && !entry.second.ended();
    });
  }

  void on(const lines::event::Item& e) { item_header(e.header); }

  TaskRow* current_row() { return job ? find_task_row(state, send, job->current_row_id) : nullptr; }

  void on(const lines::event::ItemFileMib& e) {
    if (TaskRow* row = current_row()) row->size = mib_to_bytes(e.mib);
  }

  void on(const lines::event::ItemSizeBytes& e) {
    if (TaskRow* row = current_row(); row && e.size) row->size = *e.size;
  }

  void on(const lines::event::ItemProgress& e) {
    if (TaskRow* row = current_row()) {
      row->bytes_done = e.done;
      row->size = e.size;
    }
    // A receive's batch bytes: the items saved so far and the current one.
    if (receive && job) {
      job->batch.bytes_done = add_capped(job->received_bytes, e.done);
      job->batch.bytes_known = true;
    }
  }

  void on(const lines::event::ItemSpeed& e) {
    const double speed = std::max(0.0, e.progress.avg_mib_per_sec * kMiB);
    if (job) job->speed = speed;
    if (TaskRow* row = current_row()) {
      row->bytes_done = mib_to_bytes(e.progress.done_mib);
      row->speed = speed;
      if (row->size == 0) row->size = mib_to_bytes(e.progress.size_mib);
    }
  }

  void on(const lines::event::Saved& e) {
    if (receive && e.item) {
      apply_saved_item_line(state, key, e.item->kind_word, e.item->relative_path,
                            e.item->destination);
    }
  }

  void on(const lines::event::ReceiverDone& e) {
    if (receive) receive_done(e.all_matched);
  }

  void on(const lines::event::BatchResult&) {
    if (!send) return;
    if (job) {
      job->verdict_received = true;
      job->batch.complete_all();
    }
    finish_send_job(state, shell, key, true);
  }

  void on(const lines::event::PathChanged& e) {
    // An ended job's result keeps the line.
    if (!job) return;
    const TransferMethod method =
        e.path == lines::PathKind::Direct ? TransferMethod::Direct : TransferMethod::Relay;
    state.status =
        ui_message(method == TransferMethod::Direct ? "已建立 P2P 直连" : "当前通过中继传输");
    job->method = method;
    job->method_known = true;
    set_job_rows_method(state, *job);
  }

  void on(const lines::event::HashMismatch& e) {
    state.status = ui_message("接收项目校验失败：{0}", {e.name});
    const std::string text = say(state, state.status);
    if (job && job->current_row_id) set_incoming_row_status(state, key, *job->current_row_id, text);
    if (job && job->error_text.empty()) job->error_text = text;
  }

  void run() {
    if (filtered()) return;
    const auto side = send      ? lines::ChildSide::Sender
                      : receive ? lines::ChildSide::Receiver
                                : lines::ChildSide::Other;
    std::visit([this](const auto& event) { on(event); }, lines::parse_child_line(t, side));
  }
};

}  // namespace

uint64_t mib_to_bytes(double mib) {
  const double bytes = mib * kMiB;
  if (!(bytes > 0)) return 0;
  if (bytes >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(bytes);
}

void handle_child_output_line(AppState& state, DesktopShell& shell, const std::string& key,
                              std::string_view line, PreparedRequest* request) {
  const auto kind = state.job_kind(key);
  const bool send = is_sending(kind);
  const bool receive = is_receiving(kind);
  TransferJob* job = state.live_job(key);
  std::string row_key = job ? job->row_key : job_peer_id(state, key, send).value_or(key);
  if (row_key.empty()) row_key = key;
  const std::string_view text = trim_ascii_whitespace(line);
  LineHandler{state, shell, key, text, kind, send, receive, job, std::move(row_key), request}.run();
}

void apply_saved_item_line(AppState& state, std::string_view key, std::string_view kind_word,
                           std::string_view name, std::string_view path) {
  TransferJob* job = state.live_job(key);
  bool is_new = false;
  if (job) is_new = job->saved_names.insert(std::string(name)).second;
  if (job)
    job->saved_items.push_back({std::string(kind_word), std::string(name), std::string(path)});
  const ItemKind kind = parse_item_kind(kind_word);
  const fs::path saved{std::string(path)};
  // A folder's size is what the request announced for it: walking a
  // folder of 100,000 files here would hold the window for seconds.
  const uint64_t size = kind == ItemKind::Folder ? 0 : path_total_size(saved);
  if (job && is_new && kind != ItemKind::Folder) {
    job->received_bytes = add_capped(job->received_bytes, size);
    job->batch.bytes_done = std::max(job->batch.bytes_done, job->received_bytes);
    job->batch.bytes_known = true;
    count_item_done(job->batch, kind);
  }
  bool top_folder_with_files = false;
  if (job && kind == ItemKind::Folder && name.find('/') == std::string_view::npos) {
    if (std::find(job->received_folders.begin(), job->received_folders.end(), path) ==
        job->received_folders.end()) {
      job->received_folders.emplace_back(path);
    }
    auto entry = job->folders.find(name);
    if (entry == job->folders.end()) {
      entry = job->folders
                  .emplace(std::string(name),
                           FolderTotals{job->batch.total.files, job->batch.total.bytes})
                  .first;
    }
    const FolderTotals totals = entry->second;
    top_folder_with_files = totals.files != 0;
    const TaskRow* row = saved_folder_row(state, job->row_key, name);
    RowItem folder{std::string(name), ItemKind::Folder};
    folder.local_path = std::string(path);
    folder.size = totals.bytes;
    folder.entry_count = totals.files;
    put_job_row(state, key, *job, folder,
                row ? std::optional<uint64_t>(row->row_id) : std::nullopt);
  }
  if (job) {
    for (auto& [folder, totals] : job->folders) {
      if (folder == name || !name.starts_with(folder + "/")) continue;
      auto& names = job->folder_saved_names[folder];
      names.insert(std::string(name));
      for (const size_t at :
           state.row_indexes.incoming.positions_of_item(state.incoming_tasks, job->row_key, folder)) {
        TaskRow& row = state.incoming_tasks[at];
        if (row.kind == ItemKind::Folder) row.saved_count = names.size();
      }
    }
  }
  std::string text;
  if (kind == ItemKind::Text) {
    text = read_item_text(saved).value_or("");
    state.last_received_text = text;
  }
  if (job && job->current_row_id) {
    if (TaskRow* row = find_task_row(state, false, job->current_row_id)) {
      if (!top_folder_with_files) row->status = TaskStatus::Done;
      row->size = std::max(size, row->size);
      row->bytes_done = row->size;
      row->method = job->method;
      row->text = text;
      row->local_path = std::string(path);
    }
    job->current_row_id.reset();
  }
  state.status = ui_message("已收到：{0}", {utf8_lossy(saved.filename().string())});
}

}  // namespace korva::desktop
