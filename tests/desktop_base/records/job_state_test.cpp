/*
 * Fixes the rules for a job's state, which rests mainly on its kind, phase and outcome. Events go
 * in through apply_job_event, which moves phase and outcome, or leaves them alone when the current
 * state does not allow the step. When the child ends, ending_outcome weighs that state against the
 * child's own result, and lines_read says which of the child's lines still count. The receive
 * service needs cases of its own because it outlives a request: an outcome can sit beside a phase
 * that goes on.
 */
#include "desktop/base/records/job_state.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korva::desktop {
namespace {

// Each case: a job of a kind, the events in order, and where it stands.
TEST(JobState, EventsMoveThePhaseAndOutcomeOnlyAsTheJobAllows) {
  using namespace job_event;
  struct Case {
    const char* name;
    JobKind kind;
    std::vector<JobEvent> events;
    JobPhase phase;
    JobOutcome outcome;
  };
  // Phase and outcome move separately. Declined sets the outcome while the phase stays at
  // AwaitingApproval, and RequestEnded records how a request went without ending the job. In the
  // late-step case, CancelAsked turns Transferring into Cancelling, and the Transferring and Ready
  // that follow change nothing.
  const Case cases[] = {
      {"a send's steps", JobKind::Send, {Preparing{}, Ready{}, AwaitingApproval{}, Transferring{}},
       JobPhase::Transferring, JobOutcome::None},
      {"a late step leaves a cancel alone", JobKind::Send,
       {Transferring{}, CancelAsked{}, Transferring{}, Ready{}}, JobPhase::Cancelling,
       JobOutcome::None},
      {"killed after its cancel wait", JobKind::Send, {CancelAsked{}, ForceStopped{}},
       JobPhase::ForceStopped, JobOutcome::None},
      {"no kill without a cancel", JobKind::Send, {Transferring{}, ForceStopped{}},
       JobPhase::Transferring, JobOutcome::None},
      {"declined before its child ends", JobKind::Send, {AwaitingApproval{}, Declined{}},
       JobPhase::AwaitingApproval, JobOutcome::Declined},
      {"an ended job stays as it ended", JobKind::Send,
       {Ended{JobOutcome::Succeeded}, CancelAsked{}, Declined{}, Transferring{}, Closed{},
        RequestShown{}, RequestEnded{JobOutcome::Failed}, Ended{JobOutcome::Failed}},
       JobPhase::Ended, JobOutcome::Succeeded},
      {"a closed receive takes no step", JobKind::Receive, {Closed{}, Ready{}, RequestShown{}},
       JobPhase::Closing, JobOutcome::None},
      {"the service waits again after a request", JobKind::ReceiveService,
       {RequestShown{}, Transferring{}, RequestEnded{JobOutcome::Succeeded}}, JobPhase::Waiting,
       JobOutcome::Succeeded},
      {"the next request starts over", JobKind::ReceiveService,
       {RequestShown{}, RequestEnded{JobOutcome::Failed}, RequestShown{}}, JobPhase::Waiting,
       JobOutcome::None},
      {"a receive's request ends with its child", JobKind::Receive,
       {RequestShown{}, Transferring{}, RequestEnded{JobOutcome::Succeeded}},
       JobPhase::Transferring, JobOutcome::Succeeded},
      // The service serves a sender that waited inside it before it ends.
      {"the service goes on after its cancelled request", JobKind::ReceiveService,
       {RequestShown{}, CancelAsked{}, RequestEnded{JobOutcome::Cancelled}, RequestShown{}},
       JobPhase::Waiting, JobOutcome::None},
      {"a request before the cancelled one ended keeps the cancel", JobKind::ReceiveService,
       {RequestShown{}, CancelAsked{}, RequestShown{}}, JobPhase::Cancelling, JobOutcome::None},
      {"a killed service takes no request", JobKind::ReceiveService,
       {RequestShown{}, CancelAsked{}, RequestEnded{JobOutcome::Cancelled}, ForceStopped{},
        RequestShown{}},
       JobPhase::ForceStopped, JobOutcome::Cancelled},
      {"a cancelled code receive takes no request", JobKind::Receive,
       {RequestShown{}, CancelAsked{}, RequestEnded{JobOutcome::Cancelled}, RequestShown{}},
       JobPhase::Cancelling, JobOutcome::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferJob job;
    // Has to be set before the events, because the same event acts differently by kind: after
    // Transferring, RequestEnded takes the service back to Waiting but leaves a Receive where it
    // was.
    job.kind = c.kind;
    // An event that does not fit is dropped silently, so callers may pass on late or repeated ones
    // without checking the phase first.
    for (const auto& e : c.events) apply_job_event(job, e);
    EXPECT_EQ(job.phase, c.phase);
    EXPECT_EQ(job.outcome, c.outcome);
  }
}

TEST(JobState, TheEndRecordsWhatTheJobSaysBeforeWhatTheChildSays) {
  struct Case {
    const char* name;
    JobPhase phase;
    JobOutcome outcome;
    const char* error;
    bool succeeded;
    JobOutcome ends;
  };
  // The order these cases pin down: a cancel, seen in the phase or in the outcome, beats a
  // decline; a decline beats a child that succeeded; an error the job noted also beats the child's
  // success. With none of these, the child's result decides, so "disk full" with a successful
  // child ends as Failed, and the same job without the error as Succeeded.
  const Case cases[] = {
      {"succeeded", JobPhase::Transferring, JobOutcome::None, "", true, JobOutcome::Succeeded},
      {"a failure said", JobPhase::Transferring, JobOutcome::None, "disk full", true,
       JobOutcome::Failed},
      {"the child failed", JobPhase::Transferring, JobOutcome::None, "", false,
       JobOutcome::Failed},
      {"a cancel under way", JobPhase::Cancelling, JobOutcome::None, "", true,
       JobOutcome::Cancelled},
      {"force-stopped", JobPhase::ForceStopped, JobOutcome::None, "", false,
       JobOutcome::Cancelled},
      {"its request cancelled", JobPhase::Waiting, JobOutcome::Cancelled, "", false,
       JobOutcome::Cancelled},
      {"declined", JobPhase::AwaitingApproval, JobOutcome::Declined, "", true,
       JobOutcome::Declined},
      {"a cancel wins over a decline", JobPhase::Cancelling, JobOutcome::Declined, "", false,
       JobOutcome::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferJob job;
    job.phase = c.phase;
    job.outcome = c.outcome;
    // An empty text here stands for a job that noted no failure.
    job.error = composed_message(c.error);
    EXPECT_EQ(ending_outcome(job, c.succeeded), c.ends);
  }
}

// Which of its child's lines a job reads follows from its phase and outcome.
TEST(JobState, ThePhaseSaysWhichLinesTheJobStillReads) {
  struct Case {
    const char* name;
    JobKind kind;
    JobPhase phase;
    JobOutcome outcome;
    LinesRead reads;
  };
  // The same phase can read differently by outcome and kind. While the service is Cancelling it
  // reads cancel lines alone, until its request's outcome is Cancelled; from then on it takes
  // requests too. A decline silences a Host, whose job it ends, but not a Receive, which reads on
  // to the end of its child.
  const Case cases[] = {
      {"a running send", JobKind::Send, JobPhase::Transferring, JobOutcome::None, LinesRead::All},
      {"a send being cancelled", JobKind::Send, JobPhase::Cancelling, JobOutcome::None,
       LinesRead::Cancel},
      {"a killed receive", JobKind::Receive, JobPhase::ForceStopped, JobOutcome::None,
       LinesRead::Cancel},
      {"a closed code receive", JobKind::Receive, JobPhase::Closing, JobOutcome::None,
       LinesRead::None},
      {"a declined send", JobKind::Host, JobPhase::AwaitingApproval, JobOutcome::Declined,
       LinesRead::None},
      {"a declined request's receive reads on", JobKind::Receive, JobPhase::Waiting,
       JobOutcome::Declined, LinesRead::All},
      {"a cancelled receive", JobKind::Receive, JobPhase::Ended, JobOutcome::Cancelled,
       LinesRead::Cancel},
      {"the service after a cancelled request", JobKind::ReceiveService, JobPhase::Waiting,
       JobOutcome::Cancelled, LinesRead::CancelAndRequests},
      {"the service while its cancel runs", JobKind::ReceiveService, JobPhase::Cancelling,
       JobOutcome::None, LinesRead::Cancel},
      // It serves a sender that waited inside it once the cancelled request ended.
      {"the service cancelling after its request ended", JobKind::ReceiveService,
       JobPhase::Cancelling, JobOutcome::Cancelled, LinesRead::CancelAndRequests},
      {"a killed service", JobKind::ReceiveService, JobPhase::ForceStopped, JobOutcome::Cancelled,
       LinesRead::Cancel},
      {"a succeeded send's last lines", JobKind::Send, JobPhase::Ended, JobOutcome::Succeeded,
       LinesRead::All},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferJob job;
    job.kind = c.kind;
    // The fields are written straight, not through events, so a mistake in apply_job_event cannot
    // hide one in lines_read, and states can be tried without building up the events that lead to
    // them.
    job.phase = c.phase;
    job.outcome = c.outcome;
    EXPECT_EQ(lines_read(job), c.reads);
  }
}

}  // namespace
}  // namespace korva::desktop
