/*
 * Looks up and edits the desktop's job, request and task-row records, which the callers own and
 * pass in. Rows and jobs are tied by row key, not always by job key, so row lookups scan instead
 * of using the map's order. Several results are pointers into those containers and last only as
 * long as the entry they point to.
 */
#include "desktop/base/records/job_records.hpp"

#include <algorithm>
#include <charconv>

#include "core/utf8.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

const TransferJob* rows_record(const JobMap& jobs, const JobMap& ended_records,
                               std::string_view row_key) {
  for (const auto& [key, job] : jobs) {
    // A job stays in `jobs` after it ended until its child is reaped. Skipping it here lets the
    // lookup fall through to the record kept under the row key.
    if (!job.ended() && (key == row_key || job.row_key == row_key)) return &job;
  }
  const auto ended = ended_records.find(row_key);
  return ended == ended_records.end() ? nullptr : &ended->second;
}

bool job_moves_tray(const TransferJob& job) {
  return job.phase == JobPhase::Transferring || job.phase == JobPhase::Cancelling ||
         job.phase == JobPhase::ForceStopped;
}

bool jobs_move_tray(const JobMap& jobs) {
  return std::any_of(jobs.begin(), jobs.end(),
                     [](const auto& entry) { return job_moves_tray(entry.second); });
}

std::optional<std::string> request_peer_name(const std::optional<std::string>& request_peer,
                                             const TransferJob* job) {
  // An empty name counts as no name, so the job's name still gets its chance.
  if (request_peer && !request_peer->empty()) return request_peer;
  if (job != nullptr && !job->peer_name.empty()) return job->peer_name;
  return std::nullopt;
}

namespace {

bool file_name_is(const fs::path& path, std::string_view name) {
  return path_to_utf8(path.filename()) == name;
}

// When several accepted items share a file name, the first in send-list order wins. `accepts` runs
// before the name comparison.
std::optional<fs::path> find_send_item(const TransferJob& job, std::string_view name,
                                       auto&& accepts) {
  for (const auto& item : job.send_items) {
    if (accepts(item) && file_name_is(item.path, name)) return item.path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_send_text_item(const TransferJob& job, std::string_view name) {
  return find_send_item(job, name,
                        [](const SendListItem& item) { return item.kind == ItemKind::Text; });
}

std::optional<fs::path> find_send_image_item(const TransferJob& job, std::string_view name) {
  return find_send_item(job, name,
                        [](const SendListItem& item) { return item.kind == ItemKind::Image; });
}

std::optional<fs::path> find_send_folder_item(const TransferJob& job, std::string_view name) {
  return find_send_item(job, name, [](const SendListItem& item) {
    // With the error code, a path that has vanished or cannot be read counts as no folder instead
    // of throwing. The other two lookups trust the recorded kind and do not touch the disk.
    std::error_code ec;
    return fs::is_directory(item.path, ec);
  });
}

const FolderTotals* find_job_folder(const TransferJob& job, std::string_view folder) {
  const auto it = job.folders.find(folder);
  return it == job.folders.end() ? nullptr : &it->second;
}

std::string request_id_text(RequestId id) { return std::to_string(id.serial); }

std::optional<RequestId> parse_request_id(std::string_view text) {
  uint64_t serial = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), serial);
  // The whole text must be used up: "12a" stops at the "a" and gives none, as do a sign, a blank
  // and an overflow. Serial 0 is the value of an id not yet given out, so it names no request.
  if (ec != std::errc() || end != text.data() + text.size() || serial == 0) return std::nullopt;
  return RequestId{serial};
}

RequestId push_incoming_request(std::vector<IncomingRequest>& pending, IncomingRequest request,
                                uint64_t& last_serial) {
  // This must come before the move below, because the comparison still reads the job key of
  // `request`.
  std::erase_if(pending, [&](const IncomingRequest& r) { return r.job_key == request.job_key; });
  // Counting up first makes the first id 1 when the counter starts at 0, so 0 stays free to mean
  // no id.
  request.id = RequestId{++last_serial};
  pending.push_back(std::move(request));
  return pending.back().id;
}

std::string_view transfer_method_text(TransferMethod method) {
  return method == TransferMethod::Relay ? "中继" : "P2P";
}

std::optional<size_t> find_unfinished_row(std::span<const TaskRow> rows, std::string_view key,
                                          size_t from) {
  // To walk through all matches, pass the last index plus one; a `from` past the end gives none.
  for (size_t i = from; i < rows.size(); ++i) {
    if (rows[i].row_key == key && !is_final(rows[i].state)) return i;
  }
  return std::nullopt;
}

void remove_matching_keys(std::vector<TaskRow>& rows, std::string_view key) {
  std::erase_if(rows, [&](const TaskRow& row) { return row.row_key == key; });
}

bool all_rows_done(std::span<const TaskRow> rows, std::string_view key) {
  // Without this flag a key that has no rows would pass as done. A failed, cancelled or declined
  // row also makes the answer false.
  bool any = false;
  for (const auto& row : rows) {
    if (row.row_key != key) continue;
    any = true;
    if (row.state != ItemState::Done) return false;
  }
  return any;
}

}  // namespace korva::desktop
