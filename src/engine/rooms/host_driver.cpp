/*
 * Adapts host mode's options to an ordinary sender session and hands the result to run_host. The
 * session and the later notices share one connection slot, through which a failure or cancel
 * reaches the live connection from outside the send. After a cancel, host_empty_room calls
 * notify_cancelled, aborts the work, then calls release.
 */
#include "engine/rooms/host_driver.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "engine/common/close_markers.hpp"
#include "engine/signals/peer_signal.hpp"
#include "engine/transfer/stream_format.hpp"

namespace korva::engine::rooms {

namespace {

class SenderSide : public HostSendSide {
 public:
  SenderSide(common::SendOptions options, send::SendModeTuning tuning)
      : options_(std::move(options)), tuning_(std::move(tuning)) {}

  Task<void> send(send::TransferManifest manifest, std::string ticket) override {
    co_await send::sender_endpoint_session(manifest, std::move(ticket), options_, slot_, tuning_);
  }

  Task<void> notify_failed(const Error& error) override {
    auto conn = slot_->copy();
    // Empty when the failure came before a connection existed, such as during the wait for a
    // claim: there is no peer to tell.
    if (!conn) co_return;
    const bool receiver_ended =
        common::is_closed_receiver_cancelled(*conn) || common::is_closed_receiver_failed(*conn);
    // A receiver that ended the transfer itself, or a connection already closed, gets no second
    // notice.
    if (receiver_ended || conn->close_reason()) co_return;
    const std::string text = error.full_text();
    // The signal goes out before the close, since nothing can be sent on a closed connection.
    co_await signals::send_peer_signal(*conn, common::PeerSignalKind::SenderFailed, text);
    conn->close(0, transfer::kCloseSenderFailed);
  }

  Task<bool> notify_cancelled() override {
    auto conn = slot_->copy();
    if (!conn) co_return false;
    co_await signals::send_peer_signal(*conn, common::PeerSignalKind::SenderCancelled,
                                       "sender canceled the transfer");
    conn->close(0, transfer::kCloseSenderCancelled);
    // True makes host_empty_room wait up to cancel_grace for the send to end before aborting it.
    co_return true;
  }

  Task<void> release() override {
    // A send dropped by a cancel leaves its endpoint here to be closed in order.
    if (auto endpoint = slot_->take_endpoint()) co_await send::close_and_release(endpoint);
  }

 private:
  common::SendOptions options_;
  send::SendModeTuning tuning_;
  send::ConnectionSlot slot_ = std::make_shared<send::ActiveConnectionSlot>();
};

}  // namespace

std::shared_ptr<HostSendSide> make_host_send_side(const common::HostOptions& o,
                                                  send::SendModeTuning tuning) {
  // Fields not copied here keep the SendOptions defaults.
  common::SendOptions s;
  s.tries = o.tries;
  s.probe_secs = o.probe_secs;
  s.observe_secs = o.observe_secs;
  s.bind_port = o.bind_port;
  s.relays = o.relays;
  s.rendezvous_url = o.rendezvous_url;
  return std::make_shared<SenderSide>(std::move(s), std::move(tuning));
}

Task<void> run_host_driver(common::HostOptions options) {
  // Must come before the call below, which moves options away.
  auto side = make_host_send_side(options);
  // Spelled out: g++ 12 trips over these defaults inside a coroutine.
  HostTuning tuning;
  co_await send::with_snapshot_cleanup(
      run_host(std::move(options), std::move(side), std::move(tuning), 0));
}

}  // namespace korva::engine::rooms
