#include "desktop/base/records/job_state.hpp"

namespace korva::desktop {

namespace {

// A step forward of a job that runs and is not being stopped.
void step(TransferJob& job, JobPhase phase) {
  if (job.ended() || stopping(job) || job.phase == JobPhase::Closing) return;
  job.phase = phase;
}

struct Transition {
  TransferJob& job;
  void operator()(job_event::Preparing) { step(job, JobPhase::Preparing); }
  void operator()(job_event::Ready) { step(job, JobPhase::Waiting); }
  void operator()(job_event::AwaitingApproval) { step(job, JobPhase::AwaitingApproval); }
  void operator()(job_event::Transferring) { step(job, JobPhase::Transferring); }
  void operator()(job_event::RequestShown) {
    if (job.ended() || job.phase == JobPhase::Closing) return;
    if (stopping(job) && !service_goes_on_after_cancel(job)) return;
    job.phase = JobPhase::Waiting;
    job.outcome = JobOutcome::None;
  }
  void operator()(const job_event::RequestEnded& e) {
    if (job.ended()) return;
    job.outcome = e.outcome;
    if (job.kind == JobKind::ReceiveService) step(job, JobPhase::Waiting);
  }
  void operator()(job_event::CancelAsked) {
    if (job.ended() || stopping(job)) return;
    job.phase = JobPhase::Cancelling;
  }
  void operator()(job_event::ForceStopped) {
    if (job.phase == JobPhase::Cancelling) job.phase = JobPhase::ForceStopped;
  }
  void operator()(job_event::Closed) {
    if (!job.ended()) job.phase = JobPhase::Closing;
  }
  void operator()(job_event::Declined) {
    if (!job.ended()) job.outcome = JobOutcome::Declined;
  }
  void operator()(const job_event::Ended& e) {
    if (job.ended()) return;
    job.phase = JobPhase::Ended;
    job.outcome = e.outcome;
  }
};

}  // namespace

void apply_job_event(TransferJob& job, const JobEvent& event) {
  std::visit(Transition{job}, event);
}

LinesRead lines_read(const TransferJob& job) {
  if (job.phase == JobPhase::Closing) return LinesRead::None;
  if (stopping(job)) {
    return service_goes_on_after_cancel(job) ? LinesRead::CancelAndRequests : LinesRead::Cancel;
  }
  if (job.outcome == JobOutcome::Cancelled) {
    return job.kind == JobKind::ReceiveService ? LinesRead::CancelAndRequests : LinesRead::Cancel;
  }
  if (is_sending(job.kind) && job.outcome == JobOutcome::Declined) return LinesRead::None;
  return LinesRead::All;
}

JobOutcome ending_outcome(const TransferJob& job, bool succeeded) {
  if (stopping(job) || job.outcome == JobOutcome::Cancelled) return JobOutcome::Cancelled;
  if (job.outcome == JobOutcome::Declined) return JobOutcome::Declined;
  return succeeded && job.error.empty() ? JobOutcome::Succeeded : JobOutcome::Failed;
}

}  // namespace korva::desktop
