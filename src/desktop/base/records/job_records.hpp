#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/base/files/paths.hpp"
#include "desktop/base/records/job_helpers.hpp"
#include "desktop/base/records/name_index.hpp"
#include "desktop/base/records/send_list.hpp"
#include "desktop/base/records/task_status.hpp"
#include "desktop/base/i18n/message.hpp"

namespace korva::desktop {

// The always-on local receive service's job key.
inline constexpr std::string_view kReceiveServiceKey = "lan-recv";

// Files and bytes below one folder of a batch.
struct FolderTotals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool operator==(const FolderTotals&) const = default;
};

// How a job's bytes travel: directly or through a relay. Shown as "P2P" or
// "中继" (also the history file's words).
enum class TransferMethod : uint8_t { Direct, Relay };
std::string_view transfer_method_text(TransferMethod method);

// One "saved item:" report of a receive child.
struct SavedItem {
  std::string kind_word;
  std::string relative_path;
  std::string destination;
  bool operator==(const SavedItem&) const = default;
};

// Where a job stands; changed only through `apply_job_event` (job_state.hpp).
// A receive service goes back to waiting after each request. A send waits
// for the receiver to accept in AwaitingApproval. Cancelling: a cancel was
// asked for or reported and the child has been told; ForceStopped: it was
// killed once its cancel wait ran out. Closing: the user closed a code
// receive before anything began; its lines are no longer read.
enum class JobPhase : uint8_t {
  Starting,
  Preparing,
  Waiting,
  AwaitingApproval,
  Transferring,
  Cancelling,
  ForceStopped,
  Closing,
  Ended,
};

// What a batch holds. Folders are no items: the items are the files, texts
// and pictures, inside folders or not.
struct BatchCounts {
  uint64_t items = 0;
  uint64_t files = 0;
  uint64_t folders = 0;  // top-level folders
  uint64_t texts = 0;
  uint64_t images = 0;
  uint64_t bytes = 0;
  uint64_t text_bytes = 0;
  bool operator==(const BatchCounts&) const = default;
};

// A job's batch: as the sender announced it before any data moved (its
// manifest, or the request a receiver was shown), and what has completed.
struct JobBatch {
  bool announced = false;
  BatchCounts total;
  uint64_t items_done = 0;
  uint64_t files_done = 0;
  uint64_t bytes_done = 0;
  // The child has said how far the bytes are. A sender learns where a
  // resumed item starts only from the receiver: until then its bytes are
  // unknown, not 0.
  bool bytes_known = false;
  // A sender's items handed on that the receiver has not yet said it saved,
  // in order, each with the row that lists it. An item counts as done once
  // the receiver has it, or at the receiver's verdict.
  struct HandedOn {
    ItemKind kind = ItemKind::File;
    std::optional<uint64_t> row_id;
  };
  std::deque<HandedOn> handed_on;
  // How many items the receiver has said it saved.
  uint64_t items_received = 0;
  // Every announced item completed.
  void complete_all() {
    items_done = total.items;
    files_done = total.files;
    bytes_done = total.bytes;
    bytes_known = true;
    handed_on.clear();
  }
};

// How a job ended; none while it runs. Set by the event that ends it: a
// declined send or request knows its outcome before its child has ended.
enum class JobOutcome : uint8_t { None, Succeeded, Failed, Cancelled, Declined };

// The desktop's record of one transfer job, by job key: from the start of
// its child until the child is reaped (a job without a child goes once its
// outcome is recorded).
struct TransferJob {
  JobKind kind = JobKind::Other;
  JobPhase phase = JobPhase::Starting;
  JobOutcome outcome = JobOutcome::None;
  // The outcome is recorded; what is left waits for the child to be reaped.
  bool ended() const { return phase == JobPhase::Ended; }
  // When a cancelled child that has not stopped is killed.
  std::optional<std::chrono::steady_clock::time_point> kill_deadline;
  // The pairing code check's status while the code is being checked.
  std::optional<Message> verification_text;

  // The key the job's task rows carry: the job key, except for the local
  // receive service, whose row key is renewed per request.
  std::string row_key;
  // Pairing or identity code; "lan-recv" for the receive service.
  std::string pairing_code;
  // A pairing-code receive listed as waiting for its sender: its status.
  std::optional<Message> pairing_receive_status;
  std::string peer_name;
  // The route the job's bytes take: that of the path selected when they last
  // moved; before any moved, that of the path selected now. Known once a
  // path was told.
  TransferMethod method = TransferMethod::Direct;
  bool method_known = false;
  // The route of the path the child says is selected now.
  std::optional<TransferMethod> path_now;
  // When the job's batch last counted more bytes; none before it did.
  std::optional<std::chrono::steady_clock::time_point> bytes_moved_at;
  // When its rows began: the send started, or the request was accepted
  // (Unix milliseconds).
  uint64_t started_at_ms = 0;
  // Bytes per second, as the child last reported.
  double speed = 0;
  // The latest status line of the job.
  Message message;
  // Why the job failed, said when shown; empty while nothing failed.
  Message error;

  // The row the current item's lines update; the incoming row that receives.
  std::optional<uint64_t> current_row_id;
  std::optional<uint64_t> receiving_row_id;
  // A row created at job start that the first item replaces.
  std::optional<uint64_t> placeholder_row_id;
  std::string current_item_name;

  JobBatch batch;
  std::vector<std::string> folder_names;
  // "batch", "folder" or a kind word.
  std::string summary_word;
  // Item name -> kind word of the current request.
  std::map<std::string, std::string, std::less<>> item_kinds;
  // The request's items outside every folder.
  std::vector<RequestItem> items;
  std::vector<SendListItem> send_items;
  // The send list by file name, for the items' lines.
  mutable NameIndex send_items_by_name;
  std::vector<std::string> finished_items;
  // Unique item name -> files and bytes below that folder.
  std::map<std::string, FolderTotals, std::less<>> folders;
  // What a receive child saved, in order.
  std::vector<SavedItem> saved_items;
  // The names the request listed: its folders, then the items outside them.
  std::vector<std::string> requested_names;
  std::set<std::string, std::less<>> saved_names;
  uint64_t received_bytes = 0;
  std::vector<std::string> received_folders;
  // Folder -> names below it saved so far.
  std::map<std::string, std::set<std::string>, std::less<>> folder_saved_names;
  // A request the child refused before it was shown (its disk cannot hold
  // it, a name is unsafe), as the child told it: what its entry names.
  struct RefusedRequest {
    std::string peer_name;
    std::string kind;  // "batch", "folder" or the one item's kind word
    std::vector<std::string> names;
    std::map<std::string, std::string, std::less<>> item_kinds;
    uint64_t total_bytes = 0;
  };
  std::optional<RefusedRequest> refused_request;

  bool room_ready = false;
  // A send pairing's plan was handed to its child.
  bool transfer_begun = false;
  bool ignore_requests = false;
  bool request_accepted = false;
  // Its history entry waits for the child to end: the child tells of our
  // cancel before it has kept the partial files the entry speaks of.
  bool entry_after_exit = false;
  // The other side ended the transfer by its cancel.
  bool cancelled_by_peer = false;
  // The error text is the peer's report of its failure, waiting for the
  // receive child's own line to say whose failure it was.
  bool failure_from_peer = false;
  // The user closed the pairing ("QUIT" was written): its end says only
  // that it closed.
  bool close_quietly = false;
};
using JobMap = std::map<std::string, TransferJob, std::less<>>;

// The record of the job whose rows carry `row_key`: the live one, else the
// one it ended with (kept while its rows are listed); null when neither.
const TransferJob* rows_record(const JobMap& jobs, const JobMap& ended_records,
                               std::string_view row_key);

// Whether the tray moves for the job: its bytes move (directly or through a
// relay) or a cancel of it is under way.
bool job_moves_tray(const TransferJob& job);
// Whether the tray moves for any of them.
bool jobs_move_tray(const JobMap& jobs);

// One transferred item in the transfer-tasks window.
struct TaskRow {
  std::string row_key;
  // The job that made the row; rows outlive its record.
  std::string job_key;
  uint64_t row_id = 0;
  // An item's own name, shown as it is.
  std::string display_name;
  // Instead, the name of a whole job or of a text or picture, said when
  // shown ("来自：{0}", "{0} 个待发送项目", "文本消息").
  Message said_name;
  // "/"-separated path inside the transfer.
  std::string item_name;
  ItemKind kind = ItemKind::File;
  // How far its item is; what it waits for is its job's (`row_status`).
  ItemState state = ItemState::Unfinished;
  // Why its item failed, said when shown.
  Message message;
  TransferMethod method = TransferMethod::Direct;
  std::string local_path;
  uint64_t size = 0;
  uint64_t bytes_done = 0;
  // Bytes per second, as the child last reported.
  double speed = 0;
  uint64_t entry_count = 0;
  uint64_t saved_count = 0;
  std::string peer_name;
  uint64_t created_at_ms = 0;
  bool multi_item = false;
  // The content of a text item.
  std::string text;
};

struct RequestFolder {
  std::string name;
  uint64_t item_count = 0;
  uint64_t total_bytes = 0;
  bool operator==(const RequestFolder&) const = default;
};

enum class RequestState : uint8_t { Pending, Accepting, Declining };

// Which request an answer is for: the one the user was shown. Every request
// a child reports gets a new one, so an answer given to a request that has
// since gone answers nothing.
struct RequestId {
  uint64_t serial = 0;
  bool operator==(const RequestId&) const = default;
};
// As the windows carry it: decimal text; none for anything else.
std::string request_id_text(RequestId id);
std::optional<RequestId> parse_request_id(std::string_view text);

// A request of a receive job waiting for the user's answer.
struct IncomingRequest {
  std::string job_key;
  std::string peer_name;
  std::vector<RequestItem> items;
  std::vector<RequestFolder> folders;
  uint64_t total_files = 0;
  uint64_t total_bytes = 0;
  RequestState state = RequestState::Pending;
  // When the answer was written to the child.
  std::optional<std::chrono::steady_clock::time_point> answered_at;
  RequestId id;
  // The child's number of the request, which its answer names; none from a
  // child that does not number its requests.
  std::optional<uint64_t> child_number;
};

// The peer name of a request when it has one, else the job's, else none.
std::optional<std::string> request_peer_name(const std::optional<std::string>& request_peer,
                                             const TransferJob* job);

// Among the job's send list: the text item, the image item, or the item that
// is a folder on disk, whose file name equals `name`; its local path.
std::optional<std::filesystem::path> find_send_text_item(const TransferJob& job,
                                                         std::string_view name);
std::optional<std::filesystem::path> find_send_image_item(const TransferJob& job,
                                                          std::string_view name);
std::optional<std::filesystem::path> find_send_folder_item(const TransferJob& job,
                                                           std::string_view name);

// The totals recorded for a folder of the job, or null.
const FolderTotals* find_job_folder(const TransferJob& job, std::string_view folder);

// Lists `request` under a new id, in place of any request of its job: a
// child waits on one request at a time, so the one it reported before is
// gone. The id.
RequestId push_incoming_request(std::vector<IncomingRequest>& pending, IncomingRequest request,
                                uint64_t& last_serial);

// The next row at or after `from` with the key whose item is not final.
std::optional<size_t> find_unfinished_row(std::span<const TaskRow> rows, std::string_view key,
                                          size_t from = 0);

// Removes every row of the key; the others keep their order.
void remove_matching_keys(std::vector<TaskRow>& rows, std::string_view key);

// False when no row has the key; else whether every row of the key is done.
bool all_rows_done(std::span<const TaskRow> rows, std::string_view key);

// The keys of `jobs` that have rows and whose rows are all done, in the map's
// order.
template <class Map>
std::vector<std::string> keys_with_all_rows_done(const Map& jobs, std::span<const TaskRow> rows) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : jobs) {
    (void)value;
    if (all_rows_done(rows, key)) keys.emplace_back(key);
  }
  return keys;
}

}  // namespace korva::desktop
