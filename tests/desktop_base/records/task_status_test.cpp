// The task-row states, their keys and source texts, a row's status made
// from its item and its job's record, and the device-name check.
#include "desktop/base/records/task_status.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "desktop/base/records/job_state.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/devices/platform.hpp"

namespace korva::desktop {
namespace {

// These table-driven tests pin down how a task row gets its status and which device names are
// accepted. One table runs statuses through their source text, icon key and final flag; another
// builds an item state and an optional job record and checks what row_status makes of the pair.
// The last feeds names to is_valid_display_name. The tests share no state, and each loop adds a
// trace so that a failure names its row.
TEST(TaskStatus, KeysFinalStatesAndTexts) {
  using enum TaskStatus;
  struct Case {
    TaskStatus status;
    std::string_view key;
    bool final;
  };
  // Key and finality are independent: Cancelled is final yet shares the "waiting" key with four
  // unfinished states, so neither can be derived from the other.
  const Case cases[] = {
      {WaitingForConnection, "waiting", false},
      {WaitingForPeer, "waiting", false},
      {WaitingForReceiver, "waiting", false},
      {AcceptedWaitingFiles, "waiting", false},
      {Transferring, "transferring", false},
      {RelayTransferring, "transferring", false},
      {Cancelling, "transferring", false},
      {Done, "success", true},
      {Failed, "failed", true},
      {Cancelled, "waiting", true},
      {ReceiverDeclined, "failed", true},
  };
  for (const auto& c : cases) {
    const auto text = task_status_source_text(c.status);
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(task_state_icon_key(task_state(c.status)), c.key);
    EXPECT_EQ(is_final(c.status), c.final);
  }
  EXPECT_EQ(parse_platform("linux"), Platform::Linux);
  // An unrecognised platform name must map to Other.
  EXPECT_EQ(parse_platform("beos"), Platform::Other);
  EXPECT_EQ(platform_word(Platform::MacOs), "macos");
}

// A row says its item's own end once it has one; until then, what its job
// waits for or does, in the closer words its record gives.
TEST(TaskStatus, ARowSaysItsItemsEndElseItsJobsState) {
  // The defaults describe a direct send that is just starting, with no outcome, so each case below
  // spells out only the fields that differ from that.
  struct Job {
    JobKind kind = JobKind::Send;
    JobPhase phase = JobPhase::Starting;
    JobOutcome outcome = JobOutcome::None;
    TransferMethod method = TransferMethod::Direct;
    bool accepted = false;
  };
  struct Case {
    const char* name;
    ItemState item;
    std::optional<Job> job;
    TaskStatus status;
  };
  using enum ItemState;
  // Unqualified names here are ItemState values, which is why the expected results carry
  // TaskStatus::. For an unfinished item a recorded outcome beats the phase: a ReceiveService job
  // in Waiting gives WaitingForConnection with no outcome, but Failed once its outcome is Failed.
  const Case cases[] = {
      {"done item of a job being cancelled", Done, Job{.phase = JobPhase::Cancelling},
       TaskStatus::Done},
      {"failed item of a running job", Failed, Job{.phase = JobPhase::Transferring},
       TaskStatus::Failed},
      {"cancelled item", Cancelled, Job{}, TaskStatus::Cancelled},
      {"declined item", Declined, Job{}, TaskStatus::ReceiverDeclined},
      {"no record", Unfinished, std::nullopt, TaskStatus::WaitingForConnection},
      {"send starting", Unfinished, Job{}, TaskStatus::WaitingForConnection},
      {"send preparing", Unfinished, Job{.phase = JobPhase::Preparing}, TaskStatus::Preparing},
      {"pairing waiting", Unfinished, Job{.kind = JobKind::Host, .phase = JobPhase::Waiting},
       TaskStatus::WaitingForPeer},
      {"accepted receive waiting", Unfinished,
       Job{.kind = JobKind::Receive, .phase = JobPhase::Waiting, .accepted = true},
       TaskStatus::AcceptedWaitingFiles},
      {"service waiting", Unfinished, Job{.kind = JobKind::ReceiveService, .phase = JobPhase::Waiting},
       TaskStatus::WaitingForConnection},
      {"awaiting approval", Unfinished, Job{.phase = JobPhase::AwaitingApproval},
       TaskStatus::WaitingForReceiver},
      {"moving directly", Unfinished, Job{.phase = JobPhase::Transferring}, TaskStatus::Transferring},
      {"moving through a relay", Unfinished,
       Job{.kind = JobKind::Receive, .phase = JobPhase::Transferring, .method = TransferMethod::Relay},
       TaskStatus::RelayTransferring},
      {"cancelling", Unfinished, Job{.phase = JobPhase::Cancelling}, TaskStatus::Cancelling},
      {"force-stopped", Unfinished, Job{.phase = JobPhase::ForceStopped}, TaskStatus::Cancelling},
      {"service's accepted receive ended", Unfinished,
       Job{.kind = JobKind::ReceiveService,
           .phase = JobPhase::Waiting,
           .outcome = JobOutcome::Failed,
           .accepted = true},
       TaskStatus::Failed},
      {"request cancelled, service goes on", Unfinished,
       Job{.kind = JobKind::ReceiveService, .phase = JobPhase::Waiting,
           .outcome = JobOutcome::Cancelled},
       TaskStatus::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that no field carries over from the previous case; it stays
    // empty for the "no record" case, which reaches row_status as a null pointer.
    std::optional<TransferJob> record;
    if (c.job) {
      record.emplace();
      record->kind = c.job->kind;
      record->phase = c.job->phase;
      record->outcome = c.job->outcome;
      record->method = c.job->method;
      record->request_accepted = c.job->accepted;
    }
    EXPECT_EQ(row_status(c.item, record ? &*record : nullptr), c.status);
  }
}

TEST(DeviceName, ValidDisplayNames) {
  std::string sixty_four;
  // Each of these characters takes three bytes in UTF-8, so the 64-character name is 192 bytes
  // long; accepting it shows that the limit counts characters, not bytes.
  for (int i = 0; i < 64; ++i) sixty_four += "名";
  struct Case {
    std::string name;
    bool valid;
  };
  // Outer spaces don't count: 64 characters plus a space at each end still pass, while spaces
  // alone fail like an empty name. The control characters tab, 0x7f and U+0085 (bytes c2 85) are
  // refused. The U+0085 literal is split because a hex escape would otherwise swallow the
  // following "b" as another digit.
  const Case cases[] = {
      {"Desk", true},
      {"  Desk  ", true},
      {"   ", false},
      {"", false},
      {sixty_four, true},
      {sixty_four + "名", false},
      {"a\tb", false},
      {"a\xc2\x85"
       "b",
       false},
      {"a\x7f", false},
      {" " + sixty_four + " ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_display_name(c.name), c.valid);
  }
}

}  // namespace
}  // namespace korva::desktop
