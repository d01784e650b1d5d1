/*
 * Moves a job through its phases and derives from phase and outcome what its rows show, which
 * child lines still count and how it ends. Events go through one visitor, which changes only those
 * two fields and leaves a job alone once it has ended. The outcome can be set while the child
 * still runs, so the reading functions look at both fields, and the order of their checks decides
 * which one wins.
 */
#include "desktop/base/records/job_state.hpp"

#include <optional>

namespace korva::desktop {

namespace {

// A step forward of a job that runs and is not being stopped.
void step(TransferJob& job, JobPhase phase) {
  // Late progress from a child must not pull a job out of a cancel or a close, so such events are
  // dropped silently.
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
    // A receive service may outlive the cancel of one request, so a new request brings it back to
    // waiting; `step` would refuse that. Clearing the outcome keeps the last request's result off
    // the new one.
    if (stopping(job) && !service_goes_on_after_cancel(job)) return;
    job.phase = JobPhase::Waiting;
    job.outcome = JobOutcome::None;
  }
  void operator()(const job_event::RequestEnded& e) {
    if (job.ended()) return;
    job.outcome = e.outcome;
    // Only the service returns to waiting; other kinds keep their phase. If a cancel is under way,
    // `step` leaves the phase alone although the outcome is already set.
    if (job.kind == JobKind::ReceiveService) step(job, JobPhase::Waiting);
  }
  void operator()(job_event::CancelAsked) {
    if (job.ended() || stopping(job)) return;
    job.phase = JobPhase::Cancelling;
  }
  void operator()(job_event::ForceStopped) {
    // A kill counts only after a cancel, so this event cannot stop a job in any other phase.
    if (job.phase == JobPhase::Cancelling) job.phase = JobPhase::ForceStopped;
  }
  void operator()(job_event::Closed) {
    // Unlike the steps forward, closing also overrides a cancel in progress.
    if (!job.ended()) job.phase = JobPhase::Closing;
  }
  void operator()(job_event::Declined) {
    // The phase stays as it is until the child ends; ending_outcome then keeps the decline
    // whatever the exit code.
    if (!job.ended()) job.outcome = JobOutcome::Declined;
  }
  void operator()(const job_event::Ended& e) {
    // The first ending wins; a second one cannot change the outcome.
    if (job.ended()) return;
    job.phase = JobPhase::Ended;
    job.outcome = e.outcome;
  }
};

}  // namespace

void apply_job_event(TransferJob& job, const JobEvent& event) {
  std::visit(Transition{job}, event);
}

namespace {

// What an item that has ended reads; none while it is unfinished.
std::optional<TaskStatus> ended_item_status(ItemState item) {
  switch (item) {
    case ItemState::Done:
      return TaskStatus::Done;
    case ItemState::Failed:
      return TaskStatus::Failed;
    case ItemState::Cancelled:
      return TaskStatus::Cancelled;
    case ItemState::Declined:
      return TaskStatus::ReceiverDeclined;
    case ItemState::Unfinished:
      break;
  }
  return std::nullopt;
}

}  // namespace

// The outcome is checked before the phase, so a declined send no longer reads as waiting even
// though its phase has not moved. The dereference needs settled_item to give a final state for
// every outcome but None.
TaskStatus job_status(const TransferJob& job) {
  // An ended job reads as its unfinished items were left.
  if (job.outcome != JobOutcome::None) return *ended_item_status(settled_item(job.outcome));
  switch (job.phase) {
    case JobPhase::Cancelling:
    case JobPhase::ForceStopped:
      return TaskStatus::Cancelling;
    case JobPhase::AwaitingApproval:
      return TaskStatus::WaitingForReceiver;
    case JobPhase::Transferring:
      return job.method == TransferMethod::Relay ? TaskStatus::RelayTransferring
                                                 : TaskStatus::Transferring;
    case JobPhase::Ended:
      // Ended with no outcome: nothing failed it.
      return TaskStatus::Done;
    case JobPhase::Preparing:
      return TaskStatus::Preparing;
    case JobPhase::Starting:
    case JobPhase::Waiting:
    case JobPhase::Closing:
      break;
  }
  // Starting, Waiting and Closing arrive here and are told apart by kind and by whether a request
  // was accepted.
  if (job.kind == JobKind::Host) return TaskStatus::WaitingForPeer;
  if (is_receiving(job.kind) && job.request_accepted) return TaskStatus::AcceptedWaitingFiles;
  return TaskStatus::WaitingForConnection;
}

TaskStatus row_status(ItemState item, const TransferJob* job) {
  // The item's own end goes first: a finished row stays Done while its job is being cancelled.
  if (const auto ended = ended_item_status(item)) return *ended;
  return job != nullptr ? job_status(*job) : TaskStatus::WaitingForConnection;
}

LinesRead lines_read(const TransferJob& job) {
  if (job.phase == JobPhase::Closing) return LinesRead::None;
  if (stopping(job)) {
    return service_goes_on_after_cancel(job) ? LinesRead::CancelAndRequests : LinesRead::Cancel;
  }
  // This catches a cancel recorded as an outcome with no stopping phase, as RequestEnded leaves
  // it. A service must still hear of new requests.
  if (job.outcome == JobOutcome::Cancelled) {
    return job.kind == JobKind::ReceiveService ? LinesRead::CancelAndRequests : LinesRead::Cancel;
  }
  // This holds for senders only; a receiver that declined goes on reading everything.
  if (is_sending(job.kind) && job.outcome == JobOutcome::Declined) return LinesRead::None;
  return LinesRead::All;
}

// Ask this before applying Ended, which overwrites the phase it reads. A cancel beats success, so
// a child that exits well during a cancel gives Cancelled, and a good exit with an error text
// recorded gives Failed.
JobOutcome ending_outcome(const TransferJob& job, bool succeeded) {
  if (stopping(job) || job.outcome == JobOutcome::Cancelled) return JobOutcome::Cancelled;
  if (job.outcome == JobOutcome::Declined) return JobOutcome::Declined;
  return succeeded && job.error.empty() ? JobOutcome::Succeeded : JobOutcome::Failed;
}

}  // namespace korva::desktop
