#pragma once

// The sender's half of one batch: dial and probe for a direct path, the
// transfer stream (header, approval, bodies with resume and confirmed
// progress, verdict), then the post-transfer observation.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "engine/diagnostics/observer.hpp"
#include "engine/send/manifest.hpp"
#include "engine/signals/peer_signal.hpp"
#include "engine/transfer/stream_format.hpp"
#include "p2p/addr.hpp"
#include "p2p/connection.hpp"

namespace korva::p2p {
class Endpoint;
}

namespace korva::engine::send {

// The sender's current connection, shared with the cancel and failure paths.
class ActiveConnectionSlot {
 public:
  // A connection made after the cancel is closed at once with the cancel's
  // reason: the dial in flight when the cancel came must not show the
  // receiver a request nobody will answer for.
  void set(p2p::Connection connection) {
    bool cancelled = false;
    {
      std::lock_guard lock(mutex_);
      connection_ = connection;
      cancelled = cancelled_;
    }
    if (cancelled) connection.close(0, transfer::kCloseSenderCancelled);
  }
  // Marks the send cancelled; the connection it holds, if any, is the
  // caller's to signal and close.
  std::optional<p2p::Connection> cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    return connection_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    connection_.reset();
  }
  // A copy taken under the lock; signal only after it is released.
  std::optional<p2p::Connection> copy() const {
    std::lock_guard lock(mutex_);
    return connection_;
  }
  // The endpoint the connection belongs to, so that a send dropped by a
  // cancel can still be closed in order.
  void set_endpoint(std::shared_ptr<p2p::Endpoint> endpoint) {
    std::lock_guard lock(mutex_);
    endpoint_ = std::move(endpoint);
  }
  std::shared_ptr<p2p::Endpoint> take_endpoint() {
    std::lock_guard lock(mutex_);
    return std::move(endpoint_);
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::optional<p2p::Connection> connection_;
  std::shared_ptr<p2p::Endpoint> endpoint_;
};
using ConnectionSlot = std::shared_ptr<ActiveConnectionSlot>;

// One dial of the probe phase.
struct DialAttempt {
  uint32_t attempt = 0;
  bool kept = false;
  bool direct = false;  // the connection's ever-direct flag when recorded
  uint64_t direct_ms = 0;
  uint64_t rtt_ms = 0;
  bool operator==(const DialAttempt&) const = default;
};
DialAttempt dial_attempt_record(const diagnostics::PathSummary& summary, uint32_t attempt,
                                bool kept);
// "#1:DIRECT@12ms", "#4:relay-kept(rtt 40ms)" or "#2:relay(rtt 40ms,closed)".
std::string format_probe_dial_result(const DialAttempt& attempt);

struct SessionLimits {
  uint32_t tries = 4;
  uint64_t probe_secs = 8;
  uint64_t observe_secs = 0;
};

// Waits the product uses; tests shorten them.
struct SessionTuning {
  std::chrono::milliseconds approval_limit{1800'000};
  std::chrono::milliseconds frame_limit{1800'000};
  std::chrono::milliseconds redial_pause{700};
  std::chrono::milliseconds probe_poll{100};
  // The failure notice to the receiver.
  signals::PeerSignalTiming signal{};
  // The manifest is sent once: an item's snapshot file goes as soon as the
  // receiver has saved it.
  bool release_saved_snapshots = false;
};

struct SendOutcome {
  std::vector<DialAttempt> attempts;
  std::shared_ptr<diagnostics::PathSummary> summary;
  size_t item_count = 0;
};

Task<SendOutcome> send_session(std::shared_ptr<p2p::Endpoint> endpoint, p2p::EndpointAddr receiver,
                               SessionLimits limits, const TransferManifest& manifest,
                               ConnectionSlot slot, SessionTuning tuning = {});

// The transfer stream on a chosen connection: header to verdict, ending with
// the "done:" line. Throws korva::Error with the peer's reason where the
// connection's close reason explains a failure.
Task<void> run_transfer_stream(p2p::Connection connection, const TransferManifest& manifest,
                               SessionTuning tuning = {});

// The failure notice of a send that failed on our side: SenderFailed with
// `reason`, then the close "sender-failed", unless the connection is closed
// already. Returns whether it closed the connection.
Task<bool> notify_sender_failed(p2p::Connection connection, std::string reason,
                                signals::PeerSignalTiming timing = {});

// Closes the endpoint and lets go of it. The endpoint's destructor starts a
// second close on its strand that still needs the endpoint's core, so the
// core is held until that close has run.
Task<void> close_and_release(std::shared_ptr<p2p::Endpoint> endpoint);

}  // namespace korva::engine::send
