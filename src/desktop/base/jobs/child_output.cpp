#include "desktop/base/jobs/child_output.hpp"

#include "core/utf8.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/line_context.hpp"
#include "desktop/base/jobs/receive_lines.hpp"
#include "desktop/base/jobs/send_lines.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

namespace {

// Whether the job, in its phase, still reads the line.
bool job_reads_line(const TransferJob& record, std::string_view t) {
  switch (lines_read(record)) {
    case LinesRead::All:
      return true;
    case LinesRead::CancelAndRequests:
      return lines::is_cancel_line(t) || lines::parse_incoming_request(t).has_value();
    case LinesRead::Cancel:
      return lines::is_cancel_line(t);
    case LinesRead::None:
      break;
  }
  return false;
}

}  // namespace

void handle_child_output_line(AppState& state, DesktopShell& shell, const std::string& key,
                              std::string_view line, PreparedRequest* request,
                              std::optional<uint64_t> saved_size) {
  const std::string_view t = trim_ascii_whitespace(line);
  if (const TransferJob* record = state.find_job(key); record && !job_reads_line(*record, t)) {
    return;
  }
  const JobKind kind = state.job_kind(key);
  const bool send = is_sending(kind);
  TransferJob* job = state.live_job(key);
  std::string row_key = job ? job->row_key : job_peer_id(state, key, send).value_or(key);
  if (row_key.empty()) row_key = key;
  LineContext c{state, shell, key, t, kind, job, std::move(row_key), request, saved_size};
  const uint64_t bytes_before = job ? job->batch.bytes_done : 0;
  if (send) {
    handle_send_line(c, lines::parse_child_line(t, lines::ChildSide::Sender));
  } else if (is_receiving(kind)) {
    handle_receive_line(c, lines::parse_child_line(t, lines::ChildSide::Receiver));
  } else {
    // A child of no transfer kind: only what every kind reads alike.
    run_handler(CommonLines{c, false}, lines::parse_child_line(t, lines::ChildSide::Other));
  }
  // Whatever line counted more of the batch (progress, a saved item, the
  // sender's batch bytes) says its bytes moved.
  if (TransferJob* after = state.live_job(key);
      after && after == job && after->batch.bytes_done > bytes_before) {
    note_bytes_moved(state, *after);
  }
}

}  // namespace korva::desktop
