#pragma once

// A job's state is its record's phase and outcome. They change only through
// the events below, so each change says what happened rather than which
// flag it sets.

#include <variant>

#include "desktop/base/records/job_records.hpp"

namespace korva::desktop {

namespace job_event {
// The sender hashes what it sends; no receiver has been asked yet.
struct Preparing {};
// Ready and waiting: for a receiver, a request, a sender or the files of an
// accepted request.
struct Ready {};
// The sender waits for the receiver to accept.
struct AwaitingApproval {};
// Bytes move.
struct Transferring {};
// A new request arrived: the receive starts over (a receive service also
// after its cancelled request ended).
struct RequestShown {};
// The request under way ended this way while the child goes on (a receive
// service then waits for the next one).
struct RequestEnded {
  JobOutcome outcome;
};
// A cancel was asked for here or reported by the peer; the child was told.
struct CancelAsked {};
// The child outlived its cancel wait and was killed.
struct ForceStopped {};
// The user closed a code receive before anything began.
struct Closed {};
// The receiver declined the send, or this desktop declined the request.
struct Declined {};
// The outcome is recorded; the record only waits for its child.
struct Ended {
  JobOutcome outcome;
};
}  // namespace job_event

using JobEvent =
    std::variant<job_event::Preparing, job_event::Ready, job_event::AwaitingApproval,
                 job_event::Transferring, job_event::RequestShown, job_event::RequestEnded,
                 job_event::CancelAsked, job_event::ForceStopped, job_event::Closed,
                 job_event::Declined, job_event::Ended>;

// The one way a job's phase and outcome change. An ended job stays ended; a
// job being stopped or closed takes no step forward.
void apply_job_event(TransferJob& job, const JobEvent& event);

// A cancel is under way: asked for or reported, and the child not yet gone.
constexpr bool stopping(const TransferJob& job) {
  return job.phase == JobPhase::Cancelling || job.phase == JobPhase::ForceStopped;
}

// Cancelled, or its cancel is under way.
constexpr bool cancelled_or_stopping(const TransferJob& job) {
  return job.outcome == JobOutcome::Cancelled || stopping(job);
}

// Its transfer is under way: no outcome yet, and a receive service is
// serving a request it accepted (between requests it only idles).
constexpr bool under_way(const TransferJob& job) {
  return job.phase != JobPhase::Ended && job.outcome == JobOutcome::None &&
         (job.kind != JobKind::ReceiveService || job.request_accepted);
}

// A request it accepted whose receive has not ended: no outcome yet, or its
// child still keeps what it wrote after our cancel (the entry waits for
// that). A receive service's record stays accepted after the receive ends,
// until its next request.
constexpr bool accepted_receive_open(const TransferJob& job) {
  return job.request_accepted && job.phase != JobPhase::Ended &&
         (job.outcome == JobOutcome::None || job.entry_after_exit);
}

// A receive service told to cancel whose cancelled request has ended: a new
// request then comes from a sender that waited inside it, which it serves
// before it ends.
constexpr bool service_goes_on_after_cancel(const TransferJob& job) {
  return job.kind == JobKind::ReceiveService && job.phase == JobPhase::Cancelling &&
         job.outcome != JobOutcome::None;
}

// What a job's ending with `outcome` leaves its unfinished items as.
constexpr ItemState settled_item(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Succeeded:
      return ItemState::Done;
    case JobOutcome::Cancelled:
      return ItemState::Cancelled;
    case JobOutcome::Declined:
      return ItemState::Declined;
    case JobOutcome::Failed:
    case JobOutcome::None:
      break;
  }
  return ItemState::Failed;
}

// The job's state in the closer words its card and the row of its item
// under way say it in: what it waits for, whether its bytes go through a
// relay.
TaskStatus job_status(const TransferJob& job);
// A row's status: a finished item's own, else its job's (a row without a
// record waits).
TaskStatus row_status(ItemState item, const TransferJob* job);

// Which of its child's lines a job still reads. A job being closed reads
// none, a declined send none; a job being cancelled, or whose request was
// cancelled, only the cancel's own lines (and a receive service waiting
// again also its next request).
enum class LinesRead : uint8_t { All, CancelAndRequests, Cancel, None };
LinesRead lines_read(const TransferJob& job);

// The outcome a job's end records: a cancel under way or recorded wins, then
// a decline, then whether the child succeeded without a failure said.
JobOutcome ending_outcome(const TransferJob& job, bool succeeded);

}  // namespace korva::desktop
