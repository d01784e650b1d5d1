#include "desktop/base/jobs/receive_lines.hpp"

#include <algorithm>
#include <filesystem>

#include "core/utf8.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/jobs/failure_text.hpp"
#include "desktop/base/jobs/job_batch.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_rows.hpp"
#include "desktop/base/jobs/request_parse.hpp"
#include "desktop/base/lan/lan_state.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/util/unique_id.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoSpaceHere = "本机磁盘空间不足，接收未完成：{0}";
constexpr std::string_view kRefusedName = "已拒绝接收，对方发来的名称不安全：{0}";
constexpr std::string_view kRequestGone = "发送方已断开，这个传输请求已失效。";

// Failures that end a receive before any request is shown: nobody was asked,
// so only the history tells the user.
bool refused_up_front(lines::FailureKind kind) {
  return kind == lines::FailureKind::NoSpace || kind == lines::FailureKind::RefusedName;
}

// The first incoming row of the key that stands for that folder, or null.
TaskRow* saved_folder_row(AppState& state, std::string_view row_key, std::string_view name) {
  for (const size_t at :
       state.row_indexes.incoming.positions_of_item(state.incoming_tasks, row_key, name)) {
    if (state.incoming_tasks[at].kind == ItemKind::Folder) return &state.incoming_tasks[at];
  }
  return nullptr;
}

struct ReceiveLines {
  LineContext& c;
  CommonLines common{c, false};
  AppState& state = c.state;
  TransferJob* job = c.job;

  // A receive of this job is under way (accepted and its outcome not yet
  // recorded).
  bool receive_under_way() const {
    return job && job->request_accepted && job->outcome == JobOutcome::None;
  }

  bool request_pending() const {
    return std::any_of(state.pending_requests.begin(), state.pending_requests.end(),
                       [&](const IncomingRequest& r) { return r.job_key == c.key; });
  }

  // A failure of this device's own, told as such: a full disk is never the
  // other device's fault.
  static Message own_failure(const lines::Failure& failure, std::string_view detail) {
    if (failure.kind == lines::FailureKind::NoSpace) {
      return ui_message(kNoSpaceHere, {std::string(detail)});
    }
    if (failure.kind == lines::FailureKind::RefusedName) {
      return ui_message(kRefusedName, {std::string(detail)});
    }
    return composed_message(detail);
  }

  // A child waits on one request at a time: a new one means the one shown
  // is gone, and the new one takes its place before any answer is given.
  void on(const lines::event::Request& e) {
    if (c.kind == JobKind::Receive && job && job->ignore_requests) return;
    if (request_pending()) withdraw_request();
    c.forget_verification();
    // A pairing-code receive no longer waits for its sender: its request or
    // its transfer is shown from now on.
    state.forget_pairing_receive(c.key);
    auto read = c.prepared ? std::move(c.prepared->result) : parse_request_payload(e.payload);
    if (const auto* error = std::get_if<RequestParseError>(&read)) {
      state.notice = ui_message(*error == RequestParseError::Encoding
                                    ? "无法读取收到的传输请求。"
                                    : "无法解析收到的传输请求。");
      return;
    }
    ParsedRequest& p = std::get<ParsedRequest>(read);
    IncomingRequest r = std::move(p.request);
    r.job_key = c.key;
    if (job) {
      if (c.kind == JobKind::ReceiveService && service_goes_on_after_cancel(*job)) {
        // The cancelled receive is over: what it kept is kept, and the
        // service, no longer cut short, ends by itself once idle.
        job->kill_deadline.reset();
        write_held_history_entry(state, c.key);
      }
      if (c.kind == JobKind::ReceiveService) {
        job->row_key = c.key + ":" + new_unique_id();
        job->current_row_id.reset();
        job->placeholder_row_id.reset();
      }
      job->finished_items.clear();
      job->error = {};
      job->failure_from_peer = false;
      job->cancelled_by_peer = false;
      job->peer_name = r.peer_name;
      job->speed = 0;
      job->bytes_moved_at.reset();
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
      job->entry_after_exit = false;
      job->refused_request.reset();
      apply_job_event(*job, job_event::RequestShown{});
    }
    const RequestId shown =
        push_incoming_request(state.pending_requests, std::move(r), state.last_request_serial);
    if (state.settings.auto_accept_requests.get()) {
      answer_incoming_request(state, shown, true);
    } else {
      state.status = ui_message("收到新的传输请求，请确认后开始接收");
    }
  }

  // The child took an answer. One the user gave a request that has gone can
  // reach the child just after it showed the next one, which nobody has
  // answered yet: that receive is cancelled, never taken unasked.
  void on(const lines::event::RequestApproved&) {
    const auto shown =
        std::find_if(state.pending_requests.begin(), state.pending_requests.end(),
                     [&](const IncomingRequest& r) { return r.job_key == c.key; });
    if (shown == state.pending_requests.end() || shown->state != RequestState::Pending) return;
    withdraw_request();
    cancel_transfer(state, c.shell, c.key);
    state.status = ui_message("接收已取消");
  }

  void on(const lines::event::DecisionProcessed&) { begin_accepted_receive(state, c.shell, c.key); }

  void on(const lines::event::RequestDeclined&) {
    std::string peer = job ? job->peer_name : std::string(c.key);
    for (const auto& r : state.pending_requests) {
      if (r.job_key == c.key && !r.peer_name.empty()) peer = r.peer_name;
    }
    std::erase_if(state.pending_requests,
                  [&](const IncomingRequest& r) { return r.job_key == c.key; });
    state.status = peer_message("已拒绝来自 {0} 的传输请求", peer);
    if (c.kind == JobKind::Receive) {
      remove_matching_keys(state.incoming_tasks, c.row_key);
      c.apply(job_event::Declined{});
    }
  }

  void on(const lines::event::RequestWithdrawn&) {
    if (!request_pending()) return;
    withdraw_request();
    c.forget_verification();
    if (c.kind == JobKind::Receive) {
      c.apply(job_event::CancelAsked{});
      if (job) {
        job->current_row_id.reset();
        job->placeholder_row_id.reset();
      }
    }
    state.status = ui_message("发送方已取消传输请求。");
  }

  // The request shown leaves the screen, and the rows it made.
  void withdraw_request() {
    std::erase_if(state.pending_requests,
                  [&](const IncomingRequest& r) { return r.job_key == c.key; });
    remove_matching_keys(state.incoming_tasks, c.row_key);
  }

  void on(const lines::event::RoomClaimed&) {
    if (c.kind != JobKind::Receive) return;
    c.apply(job_event::Ready{});
    constexpr std::string_view kClaimed = "配对码验证成功，等待发送方传输请求";
    state.status = ui_message(kClaimed);
    if (!job) return;
    job->verification_text = state.status;
    job->room_ready = true;
    if (job->pairing_receive_status) job->pairing_receive_status = state.status;
  }

  void on(const lines::event::RoomCode&) {
    if (c.kind == JobKind::Receive) state.status = ui_message("远程接收任务运行中，等待发送方连接");
  }

  void on(const lines::event::Ticket& e) {
    if (c.kind != JobKind::ReceiveService) return;
    set_lan_announcer_ticket(state.lan, e.ticket);
    // A ticket printed again (a late port mapping) changes only what is
    // announced: the service is ready already, and may be receiving.
    if (job && job->room_ready) return;
    if (job) job->room_ready = true;
    c.apply(job_event::Ready{});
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
      return entry.first != c.key && !entry.second.ended();
    });
  }

  // The receiver's count of the batch it takes, once the transfer begins.
  void on(const lines::event::Manifest& e) {
    if (!job) return;
    JobBatch& batch = job->batch;
    if (e.manifest.files) {
      if (!batch.announced) batch.total.items = *e.manifest.files;
      batch.total.files = *e.manifest.files;
    }
    if (e.manifest.bytes) batch.total.bytes = *e.manifest.bytes;
    batch.announced = true;
  }

  void on(const lines::event::Item& e) {
    if (!job) return;
    const lines::ItemHeader& h = e.header;
    apply_job_event(*job, job_event::Transferring{});
    const ItemKind item_kind = parse_item_kind(h.kind_word);
    if (TaskRow* prev = find_task_row(state, false, job->current_row_id);
        prev && !is_final(prev->state)) {
      prev->state = ItemState::Done;
      prev->bytes_done = prev->size;
    }
    job->current_item_name = h.name;
    if (item_kind == ItemKind::Folder) job->folder_names.push_back(h.name);
    // A receive's first row (who it comes from) becomes its first item's.
    const std::optional<uint64_t> row_id = job->placeholder_row_id;
    job->placeholder_row_id.reset();
    job->current_row_id = put_job_row(state, c.key, *job, RowItem{h.name, item_kind}, row_id).row_id;
    state.status = ui_message("正在接收文件");
  }

  void on(const lines::event::ItemProgress& e) {
    common.on(e);
    // A receive's batch bytes: the items saved so far and the current one.
    if (job) {
      job->batch.bytes_done = add_bytes_capped(job->received_bytes, e.done);
      job->batch.bytes_known = true;
    }
  }

  void on(const lines::event::Saved& e) {
    if (e.item) {
      apply_saved_item_line(state, c.key, e.item->kind_word, e.item->relative_path,
                            e.item->destination, c.saved_size);
    }
  }

  void on(const lines::event::HashMismatch& e) {
    state.status = ui_message("接收项目校验失败：{0}", {e.name});
    if (job && job->current_row_id) {
      set_incoming_row_status(state, c.key, *job->current_row_id, state.status);
    }
    if (job && job->error.empty()) job->error = state.status;
  }

  void on(const lines::event::ReceiverDone& e) {
    const bool ok = e.all_matched;
    if (ok) {
      if (job) job->batch.complete_all();
      for (auto* rows : {&state.incoming_tasks, &state.outgoing_tasks}) {
        for (auto& row : *rows) {
          if (row.row_key == c.row_key && !is_final(row.state)) {
            row.state = ItemState::Done;
            row.bytes_done = row.size;
          }
        }
      }
      say_receive_done(state);
    } else {
      state.status =
          job && !job->error.empty() ? job->error : ui_message("接收项目校验失败");
      if (job) job->error = state.status;
      mark_rows_failed(state, c.row_key, state.status);
      set_status_message(state, state.status);
    }
    c.clear_current_row();
    finish_receive_job(state, c.shell, c.key, ok ? JobOutcome::Succeeded : JobOutcome::Failed);
    schedule_cancel_deadline(state, c.row_key);
  }

  void on(const lines::event::CancelledHere&) {
    // Said before the child keeps what it wrote: its end says what was kept.
    if (job) job->entry_after_exit = true;
    c.apply(job_event::CancelAsked{});
    settle_unfinished_rows(state, c.row_key, ItemState::Cancelled);
    say_job_status(state, c.row_key, TaskStatus::Cancelled);
    c.clear_current_row();
    finish_receive_job(state, c.shell, c.key, JobOutcome::Cancelled);
    schedule_cancel_deadline(state, c.row_key);
    state.status = ui_message("接收已取消");
    set_status_message(state, state.status);
  }

  void on(const lines::event::CancelledBySender&) {
    if (job) job->cancelled_by_peer = true;
    if (c.kind == JobKind::Receive) {
      c.apply(job_event::CancelAsked{});
      schedule_job_deadline(state, c.key);
    }
    settle_unfinished_rows(state, c.row_key, ItemState::Cancelled);
    say_job_status(state, c.row_key, TaskStatus::Cancelled);
    finish_receive_job(state, c.shell, c.key, JobOutcome::Cancelled);
    c.clear_current_row();
    schedule_cancel_deadline(state, c.row_key);
    state.status = ui_message("发送方已取消发送");
    set_status_message(state, state.status);
  }

  void on(const lines::event::FailedByPeer&) {
    // The receive child reports its own failure next; that says which side
    // failed (a full disk is ours, whatever the sender saw).
    if (receive_under_way()) {
      if (job->error.empty()) {
        job->error = ui_message(kPeerReportedFailure);
        job->failure_from_peer = true;
      }
      return;
    }
    // About a receive that has ended: never the next one's failure.
    if (!request_pending()) return;
    const Message said = c.peer_failed();
    finish_receive_job(state, c.shell, c.key, JobOutcome::Failed);
    schedule_cancel_deadline(state, c.row_key);
    set_status_message(state, said);
  }

  // The child refused a request before showing it; the failure that says
  // why comes next and records it.
  void on(const lines::event::RequestRefused& e) {
    if (!job || receive_under_way()) return;
    auto read = c.prepared ? std::move(c.prepared->result) : parse_request_payload(e.payload);
    auto* p = std::get_if<ParsedRequest>(&read);
    if (!p) return;
    job->refused_request = TransferJob::RefusedRequest{
        std::move(p->request.peer_name), std::move(p->summary_word),
        std::move(p->requested_names), std::move(p->item_kinds), p->request.total_bytes};
  }

  // A looping receiver lost a connection: the failure of the receive under
  // way, or a request refused before it was shown (a full disk, an unsafe
  // name).
  void on(const lines::event::ConnectionFailed& e) {
    const bool up_front = refused_up_front(e.failure.kind);
    if (!receive_under_way() && !up_front) {
      // The connection of the request shown ended before it was taken on:
      // its sender is gone, and so is the request.
      if (request_pending()) {
        withdraw_request();
        state.status = ui_message(kRequestGone);
      }
      return;
    }
    if (job && (up_front || job->error.empty())) {
      job->error = own_failure(e.failure, e.text);
    }
    failed();
  }

  void on(const lines::event::ErrorText& e) {
    // A peer's report waits for this line only to learn whose failure it was.
    const bool keep_report =
        job && job->failure_from_peer && e.failure.kind != lines::FailureKind::NoSpace;
    if (job && !keep_report) {
      job->failure_from_peer = false;
      job->error = own_failure(e.failure, e.text);
    }
    state.status = composed_message(e.text);
    failed();
  }

  void on(const lines::event::Failed&) { failed(); }

  void failed() {
    if (c.forget_verification()) {
      switch (lines::classify_failure(c.t).kind) {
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
      state.status = job && !job->error.empty() ? job->error : ui_message("接收失败，查看日志");
    }
    mark_rows_failed(state, c.row_key, state.status);
    state.notice = state.status;
    if (job) job->error = state.status;
    c.clear_current_row();
    // Refused before anyone was asked: no request became a task, yet the
    // user learns of it in the history.
    if (job && !receive_under_way() && refused_up_front(lines::classify_failure(c.t).kind)) {
      // The job's own reason stays as it was said.
      record_refused_receive(state, *job, error_said(state, state.status));
    } else if (job) {
      job->refused_request.reset();
    }
    finish_receive_job(state, c.shell, c.key, JobOutcome::Failed);
    schedule_cancel_deadline(state, c.row_key);
    set_status_message(state, state.status);
  }

  template <class Event>
  void on(const Event& e) {
    common.on(e);
  }
};

}  // namespace

void handle_receive_line(LineContext& c, const lines::ChildEvent& event) {
  run_handler(ReceiveLines{c}, event);
}

void apply_saved_item_line(AppState& state, std::string_view key, std::string_view kind_word,
                           std::string_view name, std::string_view path,
                           std::optional<uint64_t> size_read) {
  TransferJob* job = state.live_job(key);
  bool is_new = false;
  if (job) is_new = job->saved_names.insert(std::string(name)).second;
  if (job)
    job->saved_items.push_back({std::string(kind_word), std::string(name), std::string(path)});
  const ItemKind kind = parse_item_kind(kind_word);
  const fs::path saved{std::string(path)};
  // A folder's size is what the request announced for it: walking a
  // folder of 100,000 files here would hold the window for seconds.
  const uint64_t size = kind == ItemKind::Folder ? 0
                        : size_read             ? *size_read
                                                : path_total_size(saved);
  if (job && is_new && kind != ItemKind::Folder) {
    job->received_bytes = add_bytes_capped(job->received_bytes, size);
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
      if (!top_folder_with_files) row->state = ItemState::Done;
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
