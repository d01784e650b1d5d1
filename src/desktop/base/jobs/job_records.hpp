#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/base/jobs/job_helpers.hpp"
#include "desktop/base/files/paths.hpp"

namespace korva::desktop {

// One entry of the send page's list.
struct SendListItem {
  std::filesystem::path path;
  ItemKind kind = ItemKind::File;
  // A file the desktop wrote itself: typed text or a pasted clipboard image.
  bool program_made = false;
  bool folder_scan_pending = false;
  uint64_t scan_id = 0;
  uint64_t files_found = 0;
};

// A nearby device or a send pairing the send page can select.
struct SendTarget {
  std::string key;
  std::string name;
  std::string platform;
  std::string model;
  std::string detail;
  std::optional<std::string> ticket;
  std::optional<std::string> pairing_code;
  std::optional<std::string> host_job_key;
  uint64_t updated_at_ms = 0;
};
using SendTargetMap = std::map<std::string, SendTarget, std::less<>>;

// Files and bytes below one folder of a batch.
struct FolderTotals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool operator==(const FolderTotals&) const = default;
};

// The desktop's record of one transfer child.
struct TransferJob {
  std::string row_key;
  std::string pairing_code;
  std::string peer_name;
  std::string method = "P2P";
  std::string error_text;
  std::vector<SendListItem> send_items;
  // Unique item name -> files and bytes below that folder.
  std::map<std::string, FolderTotals, std::less<>> folders;
};

// One transferred item in the transfer-tasks window.
struct TaskRow {
  std::string row_key;
  uint64_t row_id = 0;
  std::string display_name;
  std::string item_name;
  ItemKind kind = ItemKind::File;
  std::string status;
  std::string message;
  std::string method;
  uint64_t size = 0;
  uint64_t bytes_done = 0;
  double speed = 0;
  uint64_t entry_count = 0;
  std::string peer_name;
  uint64_t created_at_ms = 0;
  std::string text;
};

struct RequestFolder {
  std::string name;
  uint64_t item_count = 0;
  uint64_t total_bytes = 0;
  bool operator==(const RequestFolder&) const = default;
};

enum class RequestState : uint8_t { Pending, Accepted, Declined };

// A request of a receive job waiting for the user's answer.
struct IncomingRequest {
  std::string job_key;
  std::string peer_name;
  std::vector<RequestItem> items;
  std::vector<RequestFolder> folders;
  uint64_t total_files = 0;
  uint64_t total_bytes = 0;
  RequestState state = RequestState::Pending;
  std::optional<uint64_t> answered_at_ms;
};

// A transfer child the desktop tracks by job key.
struct ChildProcess {
  pid_t pid = -1;
  // Piped standard input; -1 when the child has none or it was closed.
  int stdin_fd = -1;
};
using ChildMap = std::map<std::string, ChildProcess, std::less<>>;

// The exit code of a child that has ended, without waiting; none while it runs
// or when it cannot be asked. A child killed by a signal gives 128 + signal.
// An exit is reported once (the child is reaped): the caller then forgets it.
std::optional<int> poll_child_exit(const ChildProcess& child);

// (key, exit code) once the job's output has ended and its tracked child has
// exited; none otherwise.
std::optional<std::pair<std::string, int>> exited_child_status(
    std::string_view key, const std::set<std::string, std::less<>>& closed_outputs,
    const ChildMap& children);

// What the local-network threads share with the UI thread.
struct LanDiscoveryShared {
  std::string device_id;
  std::string device_name;
  // The receive service's ticket; nothing is announced while it is empty.
  std::string ticket;
};
struct LanSharedCell {
  std::mutex mutex;
  LanDiscoveryShared value;
};
struct LanState {
  std::shared_ptr<std::atomic<bool>> lan_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> lan_discovery_allowed =
      std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LanSharedCell> lan_shared = std::make_shared<LanSharedCell>();
};

void set_lan_announcer_ticket(LanState& lan, std::string ticket);
LanDiscoveryShared lan_shared_snapshot(const LanState& lan);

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

void push_incoming_request(std::vector<IncomingRequest>& pending, IncomingRequest request);

// The first target, in key order, of that name with a route: a ticket or the
// job key of a pairing's host child.
const SendTarget* find_device_with_route(const SendTargetMap& targets, std::string_view name);

// The keys of `jobs` that have rows and whose rows are all "完成", in the
// map's order.
template <class Map>
std::vector<std::string> keys_with_all_rows_done(const Map& jobs, std::span<const TaskRow> rows) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : jobs) {
    (void)value;
    if (all_rows_done(
            rows, key, [](const TaskRow& r) -> const std::string& { return r.row_key; },
            [](const TaskRow& r) -> const std::string& { return r.status; })) {
      keys.emplace_back(key);
    }
  }
  return keys;
}

}  // namespace korva::desktop
