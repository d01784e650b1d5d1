#pragma once

// "host": the sending side of a pairing that starts before the user has
// chosen what to send. Creates an empty room under the given code, waits for
// both the sender plan (standard input) and a receiver's claim, sends to the
// claiming receiver, and deletes the room.

#include <memory>
#include <string>

#include "core/runtime.hpp"
#include "engine/common/mode_options.hpp"
#include "engine/rooms/claim_wait.hpp"
#include "engine/rooms/plan_reader.hpp"
#include "engine/send/manifest.hpp"
#include "room/client.hpp"

namespace korva::engine::rooms {

// What host mode needs of the sending machinery. The connection it makes
// lives inside; host mode only asks it to tell the receiver afterwards.
class HostSendSide {
 public:
  virtual ~HostSendSide() = default;
  // Dials the receiver's ticket and runs the transfer.
  virtual Task<void> send(send::TransferManifest manifest, std::string ticket) = 0;
  // After a failed send: SenderFailed and a "sender-failed" close, unless the
  // connection is gone or the receiver closed it first.
  virtual Task<void> notify_failed(const Error& error) = 0;
  // After a cancel: SenderCancelled and a "sender-cancelled" close when a
  // connection exists; returns whether one did.
  virtual Task<bool> notify_cancelled() = 0;
  // Once the send is dropped: lets go of what it left behind.
  virtual Task<void> release() { co_return; }
};

// The knobs tests turn; the defaults are the product's.
struct HostTuning {
  room::RequestPolicy policy = {};
  ClaimWaitClock clock = {};
  std::chrono::steady_clock::duration cancel_grace = std::chrono::seconds(1);
};

// Waits for the plan and builds its manifest ("sender plan input closed" when
// the reader went away without an answer). Setting `stop` ends the copying
// at its next chunk, and what it made is removed.
Task<send::TransferManifest> prepare_host_manifest(OneShotReceiver<PlanResult> plan,
                                                   send::StopFlag stop = nullptr);

// Completes once the flag is true; a closed channel never counts.
Task<void> wait_for_cancel(WatchReceiver<bool> cancel);

Task<void> host_empty_room(common::HostOptions options, OneShotReceiver<PlanResult> plan,
                           WatchReceiver<bool> cancel, std::shared_ptr<HostSendSide> side,
                           HostTuning tuning = {});

// The "host" driver: starts the plan reader on standard input (`stdin_fd`),
// runs the host and stops the reader when the host is done.
Task<void> run_host(common::HostOptions options, std::shared_ptr<HostSendSide> side,
                    HostTuning tuning = {}, int stdin_fd = 0);

}  // namespace korva::engine::rooms
