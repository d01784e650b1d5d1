#pragma once

// What the refresh reads of the desktop state, in the shape the builders
// need. The desktop fills these from its state right before a refresh; the
// texts here are read, never kept.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/files/paths.hpp"
#include "desktop/base/records/job_helpers.hpp"
#include "desktop/base/records/job_records.hpp"
#include "desktop/base/records/task_status.hpp"
#include "desktop/base/util/row_image.hpp"

namespace korva::desktop::refresh {

// A send-list entry.
struct SendEntry {
  ItemKind kind = ItemKind::File;
  std::filesystem::path path;
  // A folder's counts once its scan has finished.
  std::optional<FolderCounts> scan;
  // A clipboard image's picture; null when it has none.
  RowImageRef image;
};

// A nearby device or a send pairing, by its key in the target map.
struct NearbyTarget {
  std::string key;
  std::string id;
  std::string name;
  std::string platform;  // platform key
  std::string alias;
  std::string extra;
  std::optional<std::string> ticket;
  // The endpoint id the ticket names, when it decodes.
  std::optional<std::string> ticket_endpoint_id;
  std::optional<std::string> display_text;
  std::optional<std::string> job_key;
  uint64_t last_seen_ms = 0;
};

// A favourite device with its current status.
struct FavoriteTarget {
  std::string endpoint_id;
  std::string alias;
  bool online = false;  // a current ticket is known
  bool identity_changed = false;
};

// How a card names a job's method: "P2P" or "relay".
constexpr std::string_view method_key(TransferMethod method) {
  return method == TransferMethod::Relay ? "relay" : "P2P";
}

// One task row.
struct TaskRowInput {
  std::string job_key;
  std::string name;
  // Said when shown, instead of `name`.
  Message said_name;
  std::string relative_path;  // "/"-separated; a top-level item has no "/"
  TaskState state = TaskState::Waiting;
  std::string status_text;  // the Chinese source text of the state
  Message error;
  std::string local_path;
  uint64_t row_id = 0;
  uint64_t size = 0;
  uint64_t folder_item_count = 0;
  uint64_t folder_done_count = 0;
  uint64_t bytes_done = 0;
  uint64_t created_ms = 0;
  ItemKind kind = ItemKind::File;
};

// What the refresh reads of a tracked job: its record, read while the
// refresh runs and never kept, and what the rest of the state says of it.
struct JobInput {
  const TransferJob* record = nullptr;
  bool pairing_ready = false;
  // Running and not yet asked to stop.
  bool cancellable = true;
};
using JobInputs = std::map<std::string, JobInput, std::less<>>;

// The job under `key`; null when there is none or no jobs at all.
inline const JobInput* find_job(const JobInputs* jobs, std::string_view key) {
  if (jobs == nullptr) return nullptr;
  auto it = jobs->find(key);
  return it == jobs->end() ? nullptr : &it->second;
}

// A tracked child: whether its standard input is still open.
using ChildInputs = std::map<std::string, bool, std::less<>>;

// The texts' bytes and the pictures of an incoming request's items (the
// kinds "text" and "clipboard-image"): a request of 100,000 items is counted,
// never copied, per refresh.
struct RequestItemCounts {
  uint64_t text_bytes = 0;
  uint64_t images = 0;
};
enum class RequestDecision : uint8_t { Waiting, Declining, Accepting };
struct RequestInput {
  std::string job_key;
  std::string peer_name;
  RequestItemCounts items;
  uint64_t folder_count = 0;
  uint64_t file_count = 0;
  uint64_t total_bytes = 0;
  RequestDecision decision = RequestDecision::Waiting;
  // What an answer to it names (`request_id_text`).
  std::string request_id;
};

}  // namespace korva::desktop::refresh
