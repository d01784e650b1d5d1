#include "desktop/base/jobs/job_outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/utf8.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/history/history_items.hpp"
#include "desktop/base/history/kept_partials.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/failure_text.hpp"
#include "desktop/base/jobs/job_rows.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/jobs/service_restart.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/send/failed_send.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/history_entries.hpp"
#include "desktop/base/state/state_text.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

// An entry's title: its one item's name, else how many it holds.
template <class Names>
std::string entry_title(const Names& names) {
  return names.size() == 1 ? names.front() : fmt::format("{} 个项目", names.size());
}

// An item as the request named it, with the kind the request gave it.
ReceivedItem requested_item(const std::string& name,
                            const std::map<std::string, std::string, std::less<>>& kinds) {
  ReceivedItem item;
  item.path = name;
  if (const auto k = kinds.find(name); k != kinds.end()) item.requested_kind = k->second;
  return item;
}

constexpr std::chrono::seconds kRowGraceTime{5};
constexpr std::string_view kSendFailed = "发送失败，查看历史和日志";
constexpr std::string_view kReceiveFailed = "接收失败，查看日志";
constexpr std::string_view kReceiveDone = "接收任务已完成";
constexpr std::string_view kReceiveCancelled = "接收已取消";

template <class F>
void for_each_row(AppState& state, F&& f) {
  for (auto& row : state.outgoing_tasks) f(row, true);
  for (auto& row : state.incoming_tasks) f(row, false);
}

std::string kind_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::Folder:
      return "folder";
    case ItemKind::Text:
      return "text";
    case ItemKind::Image:
      return "clipboard-image";
    case ItemKind::File:
      break;
  }
  return "file";
}

// A send item's kind as the disk says now (files and folders).
ItemKind send_item_kind(const SendListItem& item) {
  if (item.kind == ItemKind::File || item.kind == ItemKind::Folder) {
    std::error_code ec;
    return fs::is_directory(item.path, ec) ? ItemKind::Folder : ItemKind::File;
  }
  return item.kind;
}

std::string first_chars_one_line(std::string text, size_t chars) {
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < text.size() && count < chars; ++count) {
    size_t len = 1;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    std::string chunk = text.substr(i, len);
    if (chunk == "\n") chunk = " ";
    out += chunk;
    i += len;
  }
  return out;
}

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return utf8_lossy(text);
}

// A route never told is stored as unknown, never as direct.
HistoryMethod history_method(const TransferJob& job) {
  if (!job.method_known) return HistoryMethod::Unknown;
  return job.method == TransferMethod::Relay ? HistoryMethod::Relay : HistoryMethod::Direct;
}

// The history's word for how the job ended (one still running has failed).
HistoryOutcome history_outcome(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Succeeded:
      return HistoryOutcome::Succeeded;
    case JobOutcome::Cancelled:
      return HistoryOutcome::Cancelled;
    case JobOutcome::Declined:
      return HistoryOutcome::Declined;
    case JobOutcome::Failed:
    case JobOutcome::None:
      break;
  }
  return HistoryOutcome::Failed;
}

std::string entry_tr(const EntryContext& c, std::string_view source) {
  return translate_ui_text(c.language, source);
}

std::string entry_tr_fill(const EntryContext& c, std::string_view source, std::string arg) {
  const std::string args[] = {std::move(arg)};
  return translate_and_fill(c.language, source, args);
}

// A ready entry, after every entry handed over before it.
void append_history(AppState& state, HistoryRecord record) {
  const uint64_t at = record.finished_at_ms;
  queue_history_entry(state, nullptr, at, [record = std::move(record)]() mutable {
    return std::optional<HistoryRecord>(std::move(record));
  });
}

// Each folder of the list counted once, as the send page counted it or on
// disk: the entry's items and its total read the same counts.
void count_send_folders(std::vector<SendListItem>& items) {
  for (auto& item : items) {
    if (item.folder_summary || send_item_kind(item) != ItemKind::Folder) continue;
    const FolderCounts counts = send_folder_counts(item);
    item.folder_summary = SendListItem::FolderSummary{counts.folders, counts.files, counts.bytes};
  }
}

HistoryRecord send_job_record(const EntryContext& ctx, const TransferJob& job) {
  HistoryRecord r;
  r.outcome = history_outcome(job.outcome);
  std::vector<SendListItem> items = job.send_items;
  count_send_folders(items);
  for (const auto& item : items) r.item_names.push_back(item_display_name_of_path_record(item));
  r.items = history_items_from_send_list(items, ctx.app_data_dir, ctx.number);
  r.finished_at_ms = ctx.finished_at_ms;
  r.direction = HistoryDirection::Sent;
  r.kind = items.size() >= 2 ? "batch" : kind_word(send_item_kind(items.front()));
  r.title = entry_title(r.item_names);
  if (r.outcome != HistoryOutcome::Failed) {
    if (items.size() >= 2) {
      r.status_message = entry_tr_fill(ctx, "包含 {0} 个项目", std::to_string(items.size()));
    } else {
      const auto& item = items.front();
      switch (send_item_kind(item)) {
        case ItemKind::File:
          r.status_message = path_to_utf8(item.path);
          break;
        case ItemKind::Folder:
          r.status_message = entry_tr_fill(ctx, "包含 {0} 个项目",
                                           std::to_string(r.items.front().files.value_or(0)));
          break;
        case ItemKind::Text:
          r.status_message = first_chars_one_line(read_text_file(item.path), 180);
          break;
        case ItemKind::Image:
          r.status_message = path_to_utf8(item.path.filename());
          break;
      }
    }
  } else {
    r.status_message =
        !job.error.empty() ? error_said(ctx.language, job.error) : entry_tr(ctx, kSendFailed);
  }
  if (items.size() == 1) {
    r.location = path_to_utf8(items.front().path);
  } else {
    std::optional<std::string> common;
    bool same = true;
    for (const auto& item : items) {
      const fs::path parent = item.path.parent_path();
      if (parent.empty()) continue;
      if (!common) {
        common = path_to_utf8(parent);
      } else if (path_cache_key(parent) != path_cache_key(fs::path(*common))) {
        same = false;
      }
    }
    r.location = same && common ? *common : "";
  }
  // The announced total is what was sent; the disk is walked only when the
  // child never announced one.
  if (job.batch.announced) {
    r.total_bytes = job.batch.total.bytes;
  } else {
    for (const auto& item : items) {
      const uint64_t size =
          item.folder_summary ? item.folder_summary->bytes : path_total_size(item.path);
      r.total_bytes = r.total_bytes > UINT64_MAX - size ? UINT64_MAX : r.total_bytes + size;
    }
  }
  r.peer_name = job.peer_name;
  r.method = history_method(job);
  r.peer_code = job.pairing_code;
  return r;
}

// The request's items as the receive left them: the saved ones where they
// were written, the others by name only. A folder counts what was
// saved below it.
std::vector<HistoryItem> received_history_items(const TransferJob& job, const std::string& folder) {
  const auto saved_by_name = saved_items_by_name(job.saved_items);
  // Files and folders saved below each requested folder, counted in one pass
  // over what was saved: a folder of 100,000 items is one walk, not one per name.
  std::unordered_map<std::string_view, std::pair<uint64_t, uint64_t>> below;
  for (const auto& name : job.requested_names) {
    const auto k = job.item_kinds.find(name);
    if (k != job.item_kinds.end() && parse_item_kind(k->second) == ItemKind::Folder) {
      below.try_emplace(name);
    }
  }
  if (!below.empty()) {
    for (const auto& saved : job.saved_items) {
      const std::string_view path = saved.relative_path;
      const bool is_folder = parse_item_kind(saved.kind_word) == ItemKind::Folder;
      for (size_t slash = path.find('/'); slash != std::string_view::npos;
           slash = path.find('/', slash + 1)) {
        if (const auto it = below.find(path.substr(0, slash)); it != below.end()) {
          ++(is_folder ? it->second.second : it->second.first);
        }
      }
    }
  }
  std::vector<HistoryItem> items;
  items.reserve(job.requested_names.size());
  for (const auto& name : job.requested_names) {
    ReceivedItem item = requested_item(name, job.item_kinds);
    if (const auto found = saved_by_name.find(name); found != saved_by_name.end()) {
      const SavedItem& saved = *found->second;
      item.saved_kind = saved.kind_word;
      item.destination = saved.destination;
      if (parse_item_kind(saved.kind_word) == ItemKind::Text) {
        item.text = read_item_text(fs::path(saved.destination)).value_or("");
      }
    }
    if (const auto it = below.find(name); it != below.end()) {
      item.files = it->second.first;
      item.folders = it->second.second;
    }
    items.push_back(history_item_from_received(std::move(item), folder));
  }
  return items;
}

HistoryRecord receive_job_record(const EntryContext& ctx, const TransferJob& job) {
  const bool succeeded = job.outcome == JobOutcome::Succeeded;
  const bool cancelled = job.outcome == JobOutcome::Cancelled;
  const auto& names = job.requested_names;
  const size_t n = names.size();
  const std::string& folder = ctx.receive_folder;
  HistoryRecord r;
  r.items = received_history_items(job, folder);
  // Named as written: a taken name was saved under a free one.
  for (const auto& item : r.items) r.item_names.push_back(item.name);
  r.title = entry_title(r.item_names);
  r.kind = n < 2 ? job.summary_word : "batch";
  if (succeeded || cancelled) {
    if (n >= 2) {
      r.status_message = entry_tr_fill(ctx, "包含 {0} 个项目", std::to_string(n));
    } else if (n == 0) {
      r.status_message = "单个接收项目";
    } else if (const HistoryItem& item = r.items.front(); item.files) {
      // A folder: what was received below it.
      r.status_message = entry_tr_fill(ctx, "包含 {0} 个项目", std::to_string(*item.files));
    } else {
      switch (parse_item_kind(item.kind)) {
        case ItemKind::Folder:
          r.status_message = entry_tr_fill(ctx, "包含 {0} 个项目", "0");
          break;
        case ItemKind::Text:
          r.status_message = first_chars_one_line(item.text, 180);
          break;
        case ItemKind::Image:
          r.status_message = item_display_name(ItemKind::Image, names.front());
          break;
        case ItemKind::File:
          r.status_message = names.front();
          break;
      }
    }
  } else {
    r.status_message =
        !job.error.empty() ? error_said(ctx.language, job.error) : entry_tr(ctx, kReceiveFailed);
  }
  // Where the one item was written, or was to go.
  r.location = n == 1 ? received_item_place(r.items.front(), folder) : folder;
  // What the request announced, or what was saved when that is more.
  r.total_bytes = std::max(job.batch.total.bytes, job.received_bytes);
  r.finished_at_ms = ctx.finished_at_ms;
  r.direction = HistoryDirection::Received;
  r.peer_name = job.peer_name;
  r.method = history_method(job);
  r.peer_code = job.pairing_code;
  r.outcome = history_outcome(job.outcome);
  return r;
}

HistoryRecord nothing_completed_record(const EntryContext& ctx, const TransferJob& job) {
  const size_t n = job.requested_names.size();
  HistoryRecord r;
  r.title = n == 1 ? job.requested_names.front()
                   : (n >= 2 ? fmt::format("{} 个请求项目", n) : std::string("接收任务"));
  r.kind = n == 1 ? job.summary_word : "batch";
  r.status_message = "已取消，未完成任何项目";
  const std::string& folder = ctx.receive_folder;
  // The items it was to receive, each where it was to go.
  r.items = received_history_items(job, folder);
  for (const auto& item : r.items) r.item_names.push_back(item.name);
  r.location = n == 1 ? received_item_place(r.items.front(), folder) : folder;
  r.total_bytes = job.batch.total.bytes;
  r.finished_at_ms = ctx.finished_at_ms;
  r.direction = HistoryDirection::Received;
  r.peer_name = job.peer_name;
  r.method = history_method(job);
  r.peer_code = job.pairing_code;
  r.outcome = HistoryOutcome::Cancelled;
  return r;
}

// Ends a job's cancel wait: whether it was force-stopped, and how it ended.
// A key without a live record asks the record its rows keep whether it was
// cancelled.
struct Ending {
  bool expired = false;
  JobOutcome outcome = JobOutcome::Failed;
};
Ending take_ending(AppState& state, std::string_view key, bool outgoing, bool succeeded) {
  Ending e;
  TransferJob* job = state.find_job(key);
  if (job) job->kill_deadline.reset();
  if (job && !job->ended()) {
    e.expired = job->phase == JobPhase::ForceStopped;
    e.outcome = ending_outcome(*job, succeeded);
    return e;
  }
  const auto peer = job_peer_id(state, key, outgoing);
  const bool cancelled = peer && rows_job_cancelled(state, *peer);
  e.outcome = cancelled ? JobOutcome::Cancelled : succeeded ? JobOutcome::Succeeded : JobOutcome::Failed;
  return e;
}

// Its outcome recorded already: a later end only cleans up.
bool outcome_recorded(const AppState& state, std::string_view key) {
  const TransferJob* job = state.find_job(key);
  return job && job->ended() && job->outcome != JobOutcome::None;
}

// A job without a child has nothing left to wait for: its record goes.
void forget_ended_job(AppState& state, std::string_view key) {
  if (!state.children.contains(key)) {
    if (const auto it = state.jobs.find(key); it != state.jobs.end()) state.jobs.erase(it);
  }
}

// The unfinished rows of a key take the outcome; a failed row says why.
void settle_rows(AppState& state, std::string_view key, bool outgoing, JobOutcome outcome,
                 const Message& failure) {
  for (auto& row : outgoing ? state.outgoing_tasks : state.incoming_tasks) {
    if (row.row_key != key) continue;
    if (!is_final(row.state)) {
      row.state = settled_item(outcome);
      if (row.state == ItemState::Done) row.bytes_done = row.size;
      if (row.state == ItemState::Failed) row.speed = 0;
    }
    if (row.state == ItemState::Failed && row.message.empty()) row.message = failure;
  }
}

// The record as its outcome was recorded stays with its rows, under the key
// they carry, for as long as they are listed. The lists its card reads move
// there; a request whose outcome was recorded already (`kept_before`) moved
// them to the record kept then.
void keep_ended_record(AppState& state, std::string_view key, TransferJob& job,
                       bool kept_before = false) {
  const std::string rows = job.row_key.empty() ? std::string(key) : job.row_key;
  TransferJob kept = copy_without_batch_lists(job);
  const auto old = state.ended_records.find(rows);
  TransferJob& lists = old != state.ended_records.end() && kept_before ? old->second : job;
  kept.folder_saved_names = std::move(lists.folder_saved_names);
  kept.finished_items = std::move(lists.finished_items);
  // A request that ended while its child goes on is kept as ended.
  apply_job_event(kept, job_event::Ended{kept.outcome});
  kept.current_row_id.reset();
  state.ended_records.insert_or_assign(rows, std::move(kept));
}

// The job's entry, built off the window's thread from what the entry reads:
// the request's lists move there (the job needs them no more). `made` (files
// the desktop wrote for a send) go once the entry has read them, whether it
// was built or not: the window may not see the entry come back at quit.
void queue_job_entry(AppState& state, TransferJob& live, DesktopShell* shell = nullptr,
                     HistoryThen then = {}, std::vector<fs::path> made = {}) {
  TransferJob job = copy_without_batch_lists(live);
  job.saved_items = std::move(live.saved_items);
  job.requested_names = std::move(live.requested_names);
  job.item_kinds = std::move(live.item_kinds);
  // Only lines of a live job read it: 100,000 names held for nothing while
  // the entry is built.
  live.saved_names.clear();
  const EntryContext ctx = entry_context(state);
  queue_history_entry(
      state, shell, ctx.finished_at_ms,
      [ctx, job = std::move(job), made = std::move(made)] {
        struct RemoveMade {
          const std::vector<fs::path>& paths;
          ~RemoveMade() {
            for (const auto& path : paths) {
              std::error_code ec;
              fs::remove(path, ec);
            }
          }
        } remove_made{made};
        return job_history_entry(ctx, job);
      },
      std::move(then));
}

}  // namespace

void end_job(AppState& state, std::string_view key, JobOutcome outcome) {
  TransferJob* job = state.find_job(key);
  if (!job || job->ended()) return;
  // A receive whose request's outcome is recorded was kept then.
  const bool kept_before = job->request_accepted && job->outcome != JobOutcome::None;
  apply_job_event(*job, job_event::Ended{outcome});
  keep_ended_record(state, key, *job, kept_before);
}

void say_receive_done(AppState& state) { state.status = ui_message(kReceiveDone); }

void say_job_status(AppState& state, std::string_view key, TaskStatus status) {
  set_peer_jobs_status(state, key, ui_message(task_status_source_text(status)));
}

void settle_unfinished_rows(AppState& state, std::string_view key, ItemState settled) {
  for_each_row(state, [&](TaskRow& row, bool) {
    if (row.row_key == key && !is_final(row.state)) row.state = settled;
  });
  end_job_if_rows_failed(state, key);
}

void set_peer_jobs_status(AppState& state, std::string_view peer, const Message& text) {
  for (auto& [k, job] : state.jobs) {
    if (!job.ended() && job.row_key == peer) job.message = text;
  }
}

void mark_rows_failed(AppState& state, std::string_view key, const Message& detail) {
  for_each_row(state, [&](TaskRow& row, bool) {
    if (row.row_key != key) return;
    if (!is_final(row.state)) {
      row.state = ItemState::Failed;
      row.speed = 0;
    }
    if (row.state == ItemState::Failed && row.message.empty()) row.message = detail;
  });
  end_job_if_rows_failed(state, key);
}

bool rows_job_cancelled(const AppState& state, std::string_view row_key) {
  const TransferJob* record = rows_record(state.jobs, state.ended_records, row_key);
  return record != nullptr && cancelled_or_stopping(*record);
}

namespace {

// What each row of `row_key` reads: its item's end, else its job's state as
// the record the rows keep says.
template <typename Fn>
void for_each_shown_status(const AppState& state, std::string_view row_key, Fn&& fn) {
  const TransferJob* record = rows_record(state.jobs, state.ended_records, row_key);
  for (const auto* rows : {&state.outgoing_tasks, &state.incoming_tasks}) {
    for (const auto& row : *rows) {
      if (row.row_key == row_key) fn(row_status(row.state, record));
    }
  }
}

// Whether a row reads "cancelled". A job cancelled after its items all
// finished has none.
bool a_row_reads_cancelled(const AppState& state, std::string_view row_key) {
  bool cancelled = false;
  for_each_shown_status(state, row_key,
                        [&](TaskStatus s) { cancelled = cancelled || s == TaskStatus::Cancelled; });
  return cancelled;
}

// Whether the rows of `key` belong to a job whose outcome is not known yet.
bool rows_of_running_job(const AppState& state, std::string_view key) {
  return std::any_of(state.jobs.begin(), state.jobs.end(), [&](const auto& entry) {
    const TransferJob& job = entry.second;
    const std::string_view rows = job.row_key.empty() ? std::string_view(entry.first) : job.row_key;
    return rows == key && !job.ended() && job.outcome == JobOutcome::None;
  });
}

}  // namespace

void schedule_cancel_deadline(AppState& state, std::string_view key) {
  // A failed item leaves its rows while the rest of the batch goes on: they
  // go once the job has ended.
  if (rows_of_running_job(state, key)) return;
  const auto now = state.clock->now();
  if (a_row_reads_cancelled(state, key)) {
    state.row_removal_deadlines.insert_or_assign(std::string(key), now);
  } else if (!state.row_removal_deadlines.contains(key)) {
    state.row_removal_deadlines.emplace(std::string(key), now + kRowGraceTime);
  }
}

void schedule_job_deadline(AppState& state, std::string_view key) {
  const auto wait = cancel_wait(state.job_kind(key));
  TransferJob* job = state.find_job(key);
  if (!wait || !job) return;
  if (!job->kill_deadline) job->kill_deadline = state.clock->now() + *wait;
}

void end_job_if_rows_failed(AppState& state, std::string_view key) {
  bool any = false, all_final = true, failed = false;
  for_each_shown_status(state, key, [&](TaskStatus s) {
    any = true;
    all_final = all_final && is_final(s);
    failed = failed || s == TaskStatus::Failed;
  });
  if (any && all_final && failed) schedule_cancel_deadline(state, key);
}

std::optional<std::string> job_peer_id(const AppState& state, std::string_view key, bool outgoing) {
  if (const TransferJob* job = state.find_job(key); job && !job->row_key.empty()) {
    return job->row_key;
  }
  // Rows outlive their job's record; each knows the job that made it.
  const auto& rows = outgoing ? state.outgoing_tasks : state.incoming_tasks;
  const TaskRow* best = nullptr;
  for (const auto& row : rows) {
    if (row.job_key != key && row.row_key != key) continue;
    if (!best || row.created_at_ms >= best->created_at_ms) best = &row;
  }
  if (!best) return std::nullopt;
  return best->row_key;
}

void copy_status_to_peer_jobs(AppState& state, std::string_view key) {
  const Message text = state.status;
  const auto kind = state.job_kind(key);
  std::optional<std::string> peer;
  if (const TransferJob* job = state.live_job(key); job && !job->row_key.empty()) {
    peer = job->row_key;
  } else {
    peer = job_peer_id(state, key, is_sending(kind));
  }
  if (peer) set_peer_jobs_status(state, *peer, text);
}

void answer_incoming_request(AppState& state, RequestId id, bool accept) {
  auto it = std::find_if(state.pending_requests.begin(), state.pending_requests.end(),
                         [&](const IncomingRequest& r) { return r.id == id; });
  if (it == state.pending_requests.end() || it->state != RequestState::Pending) return;
  const std::string key = it->job_key;
  const auto child = state.children.find(key);
  if (child == state.children.end() || child->second.stdin_fd < 0) {
    state.notice = ui_message("接收服务已退出，无法回应请求。");
    return;
  }
  if (!write_control_line(state, key,
                          lines::format_answer({accept, it->child_number, std::nullopt}))) {
    state.notice = ui_message("无法回应接收请求：{0}", {std::strerror(errno)});
    return;
  }
  it->state = accept ? RequestState::Accepting : RequestState::Declining;
  it->answered_at = state.clock->now();
  state.status = ui_message(accept ? "正在接受请求…" : "正在拒绝请求…");
}

void begin_accepted_receive(AppState& state, DesktopShell& shell, std::string_view key) {
  auto it = std::find_if(state.pending_requests.begin(), state.pending_requests.end(),
                         [&](const IncomingRequest& r) { return r.job_key == key; });
  if (it == state.pending_requests.end()) return;
  const IncomingRequest request = *it;
  state.pending_requests.erase(it);
  TransferJob* job = state.live_job(key);
  if (job) {
    std::optional<uint64_t> row_id;
    if (const auto current = job->current_row_id) {
      for (const auto& row : state.incoming_tasks) {
        if (row.row_id == *current && row.row_key == job->row_key) row_id = current;
      }
    }
    job->request_accepted = true;
    apply_job_event(*job, job_event::Ready{});
    job->peer_name = request.peer_name;
    job->started_at_ms = state.clock->unix_millis();
    // Until the first item takes it over, the row says whom it comes from.
    job->current_row_id = put_job_row(state, key, *job, RowItem{}, row_id).row_id;
    job->placeholder_row_id = job->current_row_id;
  }
  state.status = peer_message("已接受来自 {0} 的请求，等待接收文件", request.peer_name);
  state.notice = {};
  if (state.main_window_hidden_to_tray || shell.main_window_visible()) shell.show_main_window();
  shell.show_transfer_task_window();
}

void set_incoming_row_status(AppState& state, std::string_view key, uint64_t row_id,
                             const Message& reason) {
  auto row = std::find_if(state.incoming_tasks.begin(), state.incoming_tasks.end(),
                          [&](const TaskRow& r) { return r.row_id == row_id; });
  if (row == state.incoming_tasks.end() || is_final(row->state)) return;
  row->state = ItemState::Failed;
  row->message = reason;
  const std::string row_key = row->row_key;
  if (TransferJob* job = state.live_job(key)) {
    job->receiving_row_id.reset();
    if (job->error.empty()) job->error = reason;
  }
  end_job_if_rows_failed(state, row_key);
}

std::string job_key_of(const AppState& state, const std::string& named) {
  if (state.children.contains(named) || state.live_job(named)) return named;
  for (const auto& [key, job] : state.jobs) {
    if (!job.ended() && job.row_key == named) return key;
  }
  return named;
}

void cancel_transfer(AppState& state, DesktopShell& shell, const std::string& named) {
  // The tasks window names a job by the key its rows carry; the receive
  // service's rows carry a key of their own per request.
  const std::string key = job_key_of(state, named);
  const auto kind = state.job_kind(key);
  const bool has_child = state.children.contains(key);
  TransferJob* record = state.find_job(key);
  if (has_child) {
    // Asked once: a record whose cancel wait runs was asked already.
    if (record && (stopping(*record) || record->kill_deadline)) return;
    if (kind == JobKind::Host) {
      state.pairings.erase(key);
      state.nearby_targets.erase(key);
      if (state.selected_target_key == key) state.selected_target_key.clear();
    }
    if (record) apply_job_event(*record, job_event::CancelAsked{});
    schedule_job_deadline(state, key);
    const TransferJob* job = state.live_job(key);
    say_job_status(state, job ? job->row_key : key, TaskStatus::Cancelling);
    if (kind == JobKind::ReceiveService) {
      // It starts again at once, under the same endpoint and on the same
      // ports; nearby devices keep it listed (and chosen) meanwhile.
      restart_receive_service(state, ServiceRestartReason::Cancel);
    }
    const bool cancels_by_line = kind != JobKind::Other;
    if (!cancels_by_line || !write_control_line(state, key, lines::kCancel)) {
      stop_child_job(state, key);
    }
    state.status = ui_message(kind == JobKind::ReceiveService ? "正在取消接收并重启局域网接收服务…"
                                                              : "正在取消传输…");
    copy_status_to_peer_jobs(state, key);
    append_transfer_log_line(state.transfer_log, "请求取消传输任务：" + key);
    return;
  }
  if (TransferJob* live = state.live_job(key)) {
    apply_job_event(*live, job_event::CancelAsked{});
    if (is_sending(kind)) {
      finish_send_job(state, shell, key, false);
    } else if (is_receiving(kind)) {
      apply_transfer_result(state, shell, key, false);
    }
    return;
  }
  // Rows whose job has ended: its entry was written when it ended. Rows
  // that now read cancelled go at once.
  say_job_status(state, key, TaskStatus::Cancelled);
  settle_unfinished_rows(state, key, ItemState::Cancelled);
  schedule_cancel_deadline(state, key);
}

void finish_send_job(AppState& state, DesktopShell& shell, const std::string& key, bool succeeded) {
  if (state.job_kind(key) == JobKind::Host) {
    state.send_when_pairing_ready = false;
    state.pairings.erase(key);
    state.nearby_targets.erase(key);
    if (state.selected_target_key == key) state.selected_target_key.clear();
  }
  if (outcome_recorded(state, key)) return;
  const auto [expired, outcome] = take_ending(state, key, true, succeeded);
  TransferJob* live = state.live_job(key);
  if (!live) {
    // No record left to end: its rows only settle.
    settle_rows(state, key, true, outcome, ui_message(kSendFailed));
    schedule_cancel_deadline(state, key);
    if (expired) state.row_removal_deadlines.insert_or_assign(key, state.clock->now());
    return;
  }
  const bool ok = outcome == JobOutcome::Succeeded;
  const bool cancelled = outcome == JobOutcome::Cancelled;
  const bool declined = outcome == JobOutcome::Declined;
  end_job(state, key, outcome);
  const TransferJob& job = *live;
  // Without an announced batch the notification counts what the entry
  // counted on disk, once it has.
  const bool counted = job.batch.announced || job.send_items.empty();
  if (counted) show_notification(state, shell, job);
  const bool put_back = !ok && !cancelled && !declined && put_back_failed_send(state, job);
  if (!ok && !cancelled && !declined) put_back_failed_text(shell, job);
  // Files the desktop wrote for the send go once the entry has read them.
  std::vector<fs::path> made;
  for (const auto& item : job.send_items) {
    if (item.program_made && !(put_back && item.kind != ItemKind::Text)) made.push_back(item.path);
  }
  queue_job_entry(
      state, *live, &shell,
      [notify = counted ? std::nullopt : std::optional(copy_without_batch_lists(*live))](
          AppState& s, DesktopShell& sh, const HistoryRecord& entry) {
        if (notify) show_notification(s, sh, *notify, &entry);
      },
      std::move(made));
  const Message detail = cancelled || declined || ok ? Message()
                         : !job.error.empty()        ? job.error
                                                     : ui_message(kSendFailed);
  settle_rows(state, job.row_key, true, outcome, detail);
  if (cancelled) {
    // Whose cancel it was: the receiver's is never said as this side's.
    const std::string_view text = job.cancelled_by_peer ? "接收方已取消：{0}" : "发送已取消：{0}";
    state.status = peer_message(text, job.peer_name);
    set_status_message(state, state.status);
  } else if (declined) {
    state.status = peer_message("接收方拒绝接收：{0}", job.peer_name);
  } else if (ok) {
    // The status line's one word for a send that succeeded.
    state.status = ui_message("发送成功");
  } else {
    state.status = peer_message("发送失败：{0}，查看历史和日志", job.peer_name);
    set_status_message(state, state.status);
  }
  schedule_cancel_deadline(state, job.row_key);
  if (expired) state.row_removal_deadlines.insert_or_assign(job.row_key, state.clock->now());
  forget_ended_job(state, key);
}

void finish_receive_job(AppState& state, DesktopShell& shell, std::string_view key,
                        JobOutcome outcome) {
  TransferJob* live = state.live_job(key);
  if (!live || !live->request_accepted || live->outcome != JobOutcome::None) return;
  // The outcome of the request under way (the receive service serves one
  // request after another, and its child does not end with each).
  apply_job_event(*live, job_event::RequestEnded{outcome});
  // Only a child that still runs can still be keeping partial files.
  live->entry_after_exit = live->entry_after_exit && state.children.contains(key);
  keep_ended_record(state, key, *live);
  show_notification(state, shell, *live);
  if (!live->entry_after_exit) queue_job_entry(state, *live);
}

EntryContext entry_context(const AppState& state) {
  return {ui_language(state),
          receive_folder_path(state.settings.recv_out.get(), state.app_data_dir),
          state.app_data_dir, state.next_row_id, state.clock->unix_millis()};
}

TransferJob copy_without_batch_lists(TransferJob& job) {
  // Swapped out for the copy and back: each list stays where it was.
  TransferJob lists;
  const auto swap_lists = [](TransferJob& a, TransferJob& b) {
    a.saved_items.swap(b.saved_items);
    a.requested_names.swap(b.requested_names);
    a.item_kinds.swap(b.item_kinds);
    a.items.swap(b.items);
    a.saved_names.swap(b.saved_names);
    a.folder_saved_names.swap(b.folder_saved_names);
    a.finished_items.swap(b.finished_items);
  };
  swap_lists(lists, job);
  TransferJob copy = job;
  swap_lists(lists, job);
  return copy;
}

std::optional<HistoryRecord> job_history_entry(const EntryContext& ctx, const TransferJob& job) {
  const bool succeeded = job.outcome == JobOutcome::Succeeded;
  const bool cancelled = job.outcome == JobOutcome::Cancelled;
  if (is_sending(job.kind)) {
    if (job.send_items.empty()) return std::nullopt;
    return send_job_record(ctx, job);
  }
  if (!job.request_accepted) return std::nullopt;
  // Something completed: an item saved, or every item verified.
  const bool any_done = !job.saved_items.empty() || job.batch.items_done > 0;
  HistoryRecord record;
  if (!any_done && cancelled) {
    record = nothing_completed_record(ctx, job);
  } else {
    if (job.requested_names.empty() && (succeeded || cancelled)) return std::nullopt;
    record = receive_job_record(ctx, job);
  }
  if (!succeeded) note_kept_partials(record);
  return record;
}

void write_held_history_entry(AppState& state, std::string_view key) {
  TransferJob* job = state.find_job(key);
  if (!job || !job->entry_after_exit) return;
  job->entry_after_exit = false;
  queue_job_entry(state, *job);
}

void record_refused_receive(AppState& state, TransferJob& job, const std::string& reason) {
  const EntryContext ctx = entry_context(state);
  const auto refused = std::exchange(job.refused_request, std::nullopt);
  HistoryRecord r;
  // Untold (a child that says nothing of it): a receive of one unknown file.
  r.title = entry_tr(ctx, "接收任务");
  r.kind = "file";
  if (refused) {
    const size_t n = refused->names.size();
    if (n > 0) r.title = entry_title(refused->names);
    r.kind = n < 2 ? refused->kind : "batch";
    r.peer_name = refused->peer_name;
    r.total_bytes = refused->total_bytes;
    // Nothing was written: the items have no path.
    std::vector<HistoryItem> items;
    for (const auto& name : refused->names) {
      items.push_back(
          history_item_from_received(requested_item(name, refused->item_kinds), ctx.receive_folder));
    }
    for (const auto& item : items) r.item_names.push_back(item.name);
    r.items = std::move(items);
  }
  r.status_message = reason;
  r.location = ctx.receive_folder;
  r.finished_at_ms = ctx.finished_at_ms;
  r.direction = HistoryDirection::Received;
  r.method = history_method(job);
  r.peer_code = job.pairing_code;
  append_history(state, std::move(r));
}

void apply_transfer_result(AppState& state, DesktopShell& shell, const std::string& key,
                           bool succeeded) {
  state.forget_pairing_receive(key);
  if (outcome_recorded(state, key)) return;
  const auto [expired, outcome] = take_ending(state, key, false, succeeded);
  const TransferJob* live = state.live_job(key);
  if (!live) {
    const auto peer = job_peer_id(state, key, false);
    if (!peer) return;
    settle_rows(state, *peer, false, outcome, ui_message(kReceiveFailed));
    schedule_cancel_deadline(state, *peer);
    if (expired) state.row_removal_deadlines.insert_or_assign(*peer, state.clock->now());
    return;
  }
  // What is read after the job's record may have gone.
  const std::string row_key = live->row_key;
  const bool ok = outcome == JobOutcome::Succeeded;
  const bool cancelled = outcome == JobOutcome::Cancelled;
  const bool declined = outcome == JobOutcome::Declined;
  const Message error = live->error.empty() ? ui_message(kReceiveFailed) : live->error;
  // The rows of a request this desktop declined went with it; a request
  // declined ends with no outcome of its own.
  if (!declined) settle_rows(state, row_key, false, outcome, ok || cancelled ? Message() : error);
  finish_receive_job(state, shell, key, declined ? JobOutcome::Failed : outcome);
  end_job(state, key, outcome);
  if (cancelled) {
    state.status = ui_message(kReceiveCancelled);
    set_status_message(state, state.status);
  } else if (declined) {
    state.status = ui_message("已拒绝接收请求");
  } else if (ok) {
    say_receive_done(state);
  } else {
    state.status = error;
    set_status_message(state, error);
  }
  if (expired) {
    state.row_removal_deadlines.insert_or_assign(row_key, state.clock->now());
  } else {
    schedule_cancel_deadline(state, row_key);
  }
  forget_ended_job(state, key);
}

namespace {

// The files an entry holds: each file, and what its folders counted.
uint64_t entry_file_count(const HistoryRecord& entry) {
  uint64_t files = 0;
  for (const auto& item : entry.items) {
    if (item.kind == "folder") {
      files += item.files.value_or(0);
    } else if (item.kind != "text" && item.kind != "image" && item.kind != "clipboard-image") {
      ++files;
    }
  }
  return files;
}

}  // namespace

std::optional<TransferNotification> transfer_notification(const AppState& state,
                                                          const TransferJob& job,
                                                          const HistoryRecord* entry) {
  if (!state.settings.notifications.get()) {
    return std::nullopt;
  }
  const bool sending = is_sending(job.kind);
  const bool succeeded = job.outcome == JobOutcome::Succeeded;
  const bool declined = job.outcome == JobOutcome::Declined;
  const bool cancelled = job.outcome == JobOutcome::Cancelled || stopping(job);
  const std::string l = ui_language(state);
  const std::string title_args[] = {translate_ui_text(l, sending ? "发送" : "接收"),
                                    translate_ui_text(l, declined    ? "被拒绝"
                                                         : cancelled ? "已取消"
                                                         : succeeded ? "成功"
                                                                     : "失败")};
  TransferNotification n;
  n.title = translate_and_fill(l, "KorvaLine · {0}{1}", title_args);
  std::vector<std::string> parts;
  const auto part = [&](std::string_view source, uint64_t value) {
    const std::string args[] = {std::to_string(value)};
    parts.push_back(translate_and_fill(l, source, args));
  };
  uint64_t text_bytes = 0, text_items = 0, image_items = 0, files = 0, folders = 0;
  // What the child announced counts the batch; the disk is walked only for a
  // job that never announced one (a large folder is a long walk).
  const bool walk = !job.batch.announced;
  for (const auto& item : job.send_items) {
    std::error_code ec;
    const bool is_dir = fs::is_directory(item.path, ec);
    switch (item.kind) {
      case ItemKind::Text:
        if (walk) text_bytes += path_total_size(item.path);
        ++text_items;
        break;
      case ItemKind::Image:
        ++image_items;
        break;
      case ItemKind::File:
      case ItemKind::Folder:
        if (walk && !entry) files += count_files(item.path);
        break;
    }
    if (item.kind == ItemKind::Folder || is_dir) ++folders;
  }
  if (walk && entry) files = entry_file_count(*entry);
  uint64_t named_texts = 0, named_images = 0;
  for (const auto& name : job.requested_names) {
    const auto k = job.item_kinds.find(name);
    const ItemKind kind = k == job.item_kinds.end() ? ItemKind::File : parse_item_kind(k->second);
    named_texts += kind == ItemKind::Text ? 1 : 0;
    named_images += kind == ItemKind::Image ? 1 : 0;
  }
  const uint64_t t = std::max(text_bytes, job.batch.total.text_bytes);
  if (t > 0 || text_items > 0 || named_texts > 0) part("文本 {0} 字节", t);
  const uint64_t i = std::max({named_images, image_items, job.batch.total.images});
  if (i > 0) part("图片 {0} 张", i);
  const uint64_t f = std::max(files, job.batch.total.files);
  if (f > 0) part("文件 {0} 个", f);
  const uint64_t d = std::max<uint64_t>(folders, job.folders.size());
  if (d > 0) part("文件夹 {0} 个", d);
  if (parts.empty()) parts.push_back(translate_ui_text(l, "内容数量未知"));
  parts.push_back(translate_ui_text(l, !job.method_known                      ? "连接方式未知"
                                       : job.method == TransferMethod::Direct ? "P2P 直连"
                                                                              : "中继传输"));
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) n.body += " · ";
    n.body += parts[k];
  }
  return n;
}

void show_notification(AppState& state, DesktopShell& shell, const TransferJob& job,
                       const HistoryRecord* entry) {
  const auto n = transfer_notification(state, job, entry);
  if (!n) return;
  if (!shell.notify(n->title, n->body) && !state.notification_failure_logged) {
    state.notification_failure_logged = true;
    write_lifecycle_log("no desktop notification service; transfer notifications are off");
  }
}

}  // namespace korva::desktop
