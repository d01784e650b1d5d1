#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/records/job_records.hpp"

namespace korva::desktop {

struct AppState;

// Records the job's outcome: it is no longer live, and its record waits
// for the child to be reaped.
void end_job(AppState& state, std::string_view key, JobOutcome outcome);

// The latest status line of the jobs whose rows carry the key says the
// status in its closer words (their rows read their state from the record).
void say_job_status(AppState& state, std::string_view key, TaskStatus status);
void set_peer_jobs_status(AppState& state, std::string_view peer, const Message& text);
// The job's ending settles the unfinished rows of the key (both sides) as
// `settled`; their removal is scheduled if they are over and one failed.
void settle_unfinished_rows(AppState& state, std::string_view key, ItemState settled);
// The unfinished items of the key failed; a failed row without a reason
// takes `detail`.
void mark_rows_failed(AppState& state, std::string_view key, const Message& detail);
// The job whose rows carry the key was cancelled, or is being cancelled, as
// its record says (the live one, else the one it ended with).
bool rows_job_cancelled(const AppState& state, std::string_view row_key);
// Rows go at once when one of them reads "cancelled", else 5 s later (an
// earlier deadline stays); rows of a job still running stay.
void schedule_cancel_deadline(AppState& state, std::string_view key);
// A cancelled child's deadline to end by itself (an earlier one stays).
void schedule_job_deadline(AppState& state, std::string_view key);
// Schedules the rows' removal once every row of the key reads final and one
// reads "failed"; rows of a job still running stay.
void end_job_if_rows_failed(AppState& state, std::string_view key);
// The key the job's rows carry; from the rows (the latest) when the job is
// gone.
std::optional<std::string> job_peer_id(const AppState& state, std::string_view key, bool outgoing);
// Copies the status text onto every job of the same peer.
void copy_status_to_peer_jobs(AppState& state, std::string_view key);

// Answers the request `id` with "ACCEPT" or "DECLINE" (once), while it is
// still the one its job shows: an answer to a request that has gone (its
// sender left, or the child reported another) answers nothing.
void answer_incoming_request(AppState& state, RequestId id, bool accept);
// The child confirmed the answer: the request becomes an incoming row.
void begin_accepted_receive(AppState& state, DesktopShell& shell, std::string_view key);
// The row failed for `reason`; the job keeps it as its error unless it has one.
void set_incoming_row_status(AppState& state, std::string_view key, uint64_t row_id,
                             const Message& reason);

// The job a key names: a job key, or the key the rows of a job carry.
std::string job_key_of(const AppState& state, const std::string& named);

// Asks the job's child to stop ("CANCEL", a deadline), or finishes a job
// whose child is gone.
void cancel_transfer(AppState& state, DesktopShell& shell, const std::string& key);

// The status line's word for a receive that succeeded, its one writer: said
// when the child finds every item matched, and again when the child ends
// (other lines may have spoken since).
void say_receive_done(AppState& state);

// The final outcome of a send job: rows, history, notification, texts.
void finish_send_job(AppState& state, DesktopShell& shell, const std::string& key, bool succeeded);
// A receive's outcome known while its child runs: the history entry and the
// notification (once per request).
void finish_receive_job(AppState& state, DesktopShell& shell, std::string_view key,
                        JobOutcome outcome);
// What an entry reads of the desktop besides its job, taken when the job
// ends: the entry is built on the history writer's thread.
struct EntryContext {
  std::string language;  // the language setting
  std::string receive_folder;
  std::filesystem::path app_data_dir;
  uint64_t number = 0;  // names a picture copied beside the history
  uint64_t finished_at_ms = 0;
};
EntryContext entry_context(const AppState& state);
// The history entry of a job from its record (its kind and outcome); none
// when the job has nothing to record (a receive never accepted, an empty
// send list).
std::optional<HistoryRecord> job_history_entry(const EntryContext& ctx, const TransferJob& job);
// A copy of the job without the lists that grow with its batch (moved, not
// copied: a batch of 100,000 items would hold the window).
TransferJob copy_without_batch_lists(TransferJob& job);
// A receive refused before its request was shown (the disk cannot hold it, a
// name is unsafe): a failed history entry with the reason, naming the sender
// and the items as the child told them (`TransferJob::refused_request`, which
// it takes).
void record_refused_receive(AppState& state, TransferJob& job, const std::string& reason);
// A receive job ended (its child exited, or it was cancelled without child).
void apply_transfer_result(AppState& state, DesktopShell& shell, const std::string& key,
                           bool succeeded);
// The history entry a job held until its child ended (see
// `TransferJob::entry_after_exit`), written now; nothing when none is held.
void write_held_history_entry(AppState& state, std::string_view key);

// The notification's title and body (translated), or none when switched off.
struct TransferNotification {
  std::string title;
  std::string body;
};
// Built from the ended job's record: its kind, outcome, counts and method.
// A send without an announced batch counts the files of its history entry
// when given one, else on disk.
std::optional<TransferNotification> transfer_notification(const AppState& state,
                                                          const TransferJob& job,
                                                          const HistoryRecord* entry = nullptr);
void show_notification(AppState& state, DesktopShell& shell, const TransferJob& job,
                       const HistoryRecord* entry = nullptr);

}  // namespace korva::desktop
