/*
 * Writes what a child's line reports of an item or a path into the job's record and its current
 * row. The row is looked up by the record's current_row_id at each line; without a record or such
 * a row, no row changes. The route has two sources: PathChanged stores the selected path, and
 * note_bytes_moved makes that path the job's route when bytes move.
 */
#include "desktop/base/jobs/line_context.hpp"

#include <algorithm>
#include <limits>

#include "desktop/base/jobs/failure_text.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_rows.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

namespace {

constexpr double kBytesPerMiB = 1024.0 * 1024.0;

}  // namespace

bool LineContext::forget_verification() {
  TransferJob* record = state.find_job(key);
  if (!record || !record->verification_text) return false;
  record->verification_text.reset();
  return true;
}

Message LineContext::peer_failed() {
  const Message said = ui_message(kPeerReportedFailure);
  mark_rows_failed(state, row_key, said);
  state.notice = said;
  state.status = said;
  if (job) job->error = said;
  // Comes after the rows are marked; from here on, size and progress lines find no current row to
  // write to.
  clear_current_row();
  return said;
}

TaskRow* CommonLines::current_row() {
  return c.job ? find_task_row(c.state, outgoing, c.job->current_row_id) : nullptr;
}

void CommonLines::on(const lines::event::ItemFileMib& e) {
  if (TaskRow* row = current_row()) row->size = mib_to_bytes(e.mib);
}

void CommonLines::on(const lines::event::ItemSizeBytes& e) {
  if (TaskRow* row = current_row(); row && e.size) row->size = *e.size;
}

void CommonLines::on(const lines::event::ItemProgress& e) {
  if (TaskRow* row = current_row()) {
    row->bytes_done = e.done;
    row->size = e.size;
  }
}

void CommonLines::on(const lines::event::ItemSpeed& e) {
  const double speed = std::max(0.0, e.progress.avg_mib_per_sec * kBytesPerMiB);
  if (c.job) c.job->speed = speed;
  if (TaskRow* row = current_row()) {
    row->bytes_done = mib_to_bytes(e.progress.done_mib);
    row->speed = speed;
    // A size already set stays, since another line may have given it in exact bytes.
    if (row->size == 0) row->size = mib_to_bytes(e.progress.size_mib);
  }
}

namespace {

void take_route(AppState& state, TransferJob& job, TransferMethod method) {
  // method_known tells a reported route from the record's initial method, so the first report
  // takes effect even when both are equal.
  if (job.method_known && job.method == method) return;
  state.status =
      ui_message(method == TransferMethod::Direct ? "已建立 P2P 直连" : "当前通过中继传输");
  job.method = method;
  job.method_known = true;
  set_job_rows_method(state, job);
}

}  // namespace

void note_bytes_moved(AppState& state, TransferJob& job) {
  job.bytes_moved_at = state.clock->now();
  if (job.path_now) take_route(state, job, *job.path_now);
}

void CommonLines::on(const lines::event::PathChanged& e) {
  // An ended job's result keeps the line.
  if (!c.job) return;
  const TransferMethod method =
      e.path == lines::PathKind::Direct ? TransferMethod::Direct : TransferMethod::Relay;
  c.job->path_now = method;
  // Once bytes have moved, the route is where they went: a path selected
  // after they stopped (the direct one timed out) carried none of them.
  if (!c.job->bytes_moved_at) take_route(c.state, *c.job, method);
}

uint64_t mib_to_bytes(double mib) {
  const double bytes = mib * kBytesPerMiB;
  // Negated so that NaN gives 0 too.
  if (!(bytes > 0)) return 0;
  // As a double the maximum rounds up to 2^64, so >= catches every value too large for the cast.
  // Below it fractions are cut off: 1.5 MiB gives 1572864.
  if (bytes >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(bytes);
}

}  // namespace korva::desktop
