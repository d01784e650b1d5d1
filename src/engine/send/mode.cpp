/*
 * Sends one batch to the receiver named by a ticket and tidies up whether that succeeds, fails or
 * is cancelled. Control runs from the driver through the snapshot cleanup into the send mode,
 * which has the manifest built first and only then an endpoint bound, used and closed. With
 * cancellation on, that work is a spawned task raced against a watch on standard input. The two
 * sides share a connection slot, through which the cancelling side reaches the live connection and
 * endpoint, and a stop flag that ends a preparation still copying.
 */
#include "engine/send/mode.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/attempt.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "engine/common/bind.hpp"
#include "engine/common/close_markers.hpp"
#include "engine/common/snapshot.hpp"
#include "engine/common/stdin.hpp"
#include "engine/diagnostics/event_log.hpp"
#include "engine/diagnostics/relay_wait.hpp"
#include "engine/diagnostics/timing.hpp"
#include "engine/signals/peer_signal.hpp"
#include "engine/transfer/stream_format.hpp"
#include "lines/lines.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/ticket.hpp"

namespace korva::engine::send {

namespace {

constexpr const char* kBindLabel = "bind endpoint";

p2p::EndpointConfig endpoint_config(const p2p::SecretKey& key, const common::SendOptions& o,
                                    const SendModeTuning& t) {
  return common::transfer_endpoint_config(key, o.relays, t.bind_addr_v4, t.bind_ipv6,
                                          t.port_mapping);
}

// Takes the reader as a shared pointer by value, so that this coroutine's frame keeps it alive
// while the inner watch uses it by reference.
Task<void> watch_stdin(std::shared_ptr<common::StdinLineReader> reader, WatchSender<bool> cancel) {
  co_await common::watch_stdin_cancel(*reader, std::move(cancel));
}

// Waits up to `limit` for a task and swallows its error as well as the timeout, so a normal return
// does not prove that the task ended: ask is_finished() where that matters. An empty handle
// returns at once.
template <class T>
Task<void> join_quietly(JoinHandle<T>& handle, std::chrono::milliseconds limit) {
  if (!handle.valid()) co_return;
  try {
    co_await with_timeout(limit, handle.join());
  } catch (const std::exception&) {
  }
}

// Closes the endpoint, lets its event log end, and releases it.
Task<void> shut_endpoint(std::shared_ptr<p2p::Endpoint> endpoint, JoinHandle<void>& event_log) {
  try {
    co_await endpoint->close();
  } catch (const std::exception&) {
  }
  // The log task was given a pointer to the endpoint too. It is ended first so that
  // close_and_release can find itself the last holder, which is when it waits for the endpoint's
  // strand after letting go.
  event_log.abort();
  co_await join_quietly(event_log, std::chrono::seconds(2));
  co_await close_and_release(std::move(endpoint));
}

// Removes the snapshot folders on a termination signal, then lets the signal
// end the process as it would have without us.
Task<void> remove_snapshots_on_signal() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    // A signal this process was started ignoring (nohup, a background job)
    // stays ignored.
    struct sigaction current {};
    // With a null new action sigaction only reads the current disposition and changes nothing.
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    signals.add(sig);
  }
  const int sig = co_await signals.async_wait(asio::use_awaitable);
  common::remove_live_snapshot_dirs();
  // The default action ends the process without running exit handlers, so buffered output has to
  // leave before the signal is raised again.
  flush_output();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

Task<void> with_snapshot_cleanup(Task<void> mode) {
  auto ex = co_await asio::this_coro::executor;
  co_await run_blocking([] { common::remove_stale_snapshot_dirs(); });
  auto& io = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
  auto watcher = spawn_with_context(asio::any_io_executor(asio::make_strand(io)),
                                    remove_snapshots_on_signal());
  // The result is kept rather than thrown, so that the watcher is stopped and the folders are
  // removed on failure too; rethrow() then passes the error on.
  const auto ran = co_await attempt(std::move(mode));
  watcher.abort();
  common::remove_live_snapshot_dirs();
  ran.rethrow();
}

// Keeps the session's error aside until the outcome lines are out, the receiver has been told and
// the endpoint is closed, then throws it. `manifest` is held by reference and must outlive the
// call.
Task<void> sender_endpoint_session(const TransferManifest& manifest, std::string ticket,
                                   const common::SendOptions& o, ConnectionSlot slot,
                                   SendModeTuning t) {
  const p2p::EndpointAddr receiver = p2p::decode_ticket(ticket);
  emit_output_line("ticket peer candidates: " + diagnostics::endpoint_addr_text(receiver));
  diagnostics::note_dial_limit(receiver);
  const p2p::SecretKey key = common::load_endpoint_secret_key();
  const p2p::EndpointConfig config = endpoint_config(key, o, t);
  emit_output_line(o.bind_port == 0 ? std::string("local IPv4 UDP bind port: automatic")
                                    : fmt::format("local IPv4 UDP bind port: {}", o.bind_port));

  auto ex = co_await asio::this_coro::executor;
  auto endpoint = common::bind_with_fallback(
      config, o.bind_port, kBindLabel,
      [&ex](p2p::EndpointConfig c) { return p2p::Endpoint::bind(ex, std::move(c)); });
  // From here a cancel can find the endpoint in the slot and close it, even if this task is
  // aborted before it gets to do so itself.
  slot->set_endpoint(endpoint);
  auto event_log = spawn_with_context(ex, diagnostics::endpoint_event_log(endpoint));
  co_await diagnostics::run_startup_diagnostics(endpoint, common::no_relay_reachable(o.relays));
  diagnostics::mark_timing("endpoint_ready");
  emit_output_line("endpoint id: " + endpoint->id().to_hex());
  emit_output_line(
      fmt::format("probe mode: up to {} dials per batch, {}s each, until a DIRECT path is selected",
                  o.tries, o.probe_secs));

  // Exactly one of these two is set after the try block. The failure is stored because co_await is
  // not allowed inside a catch handler, and telling the receiver needs one.
  std::optional<SendOutcome> outcome;
  std::optional<Error> failure;
  try {
    // This manifest goes out once: what the receiver saved needs no snapshot.
    SessionTuning session = t.session;
    session.release_saved_snapshots = true;
    outcome = co_await send_session(endpoint, receiver, {o.tries, o.probe_secs, o.observe_secs},
                                    manifest, slot, session);
  } catch (const std::exception& e) {
    failure = Error::from(e);
  }

  if (outcome) {
    const auto& s = *outcome->summary;
    emit_output_line(lines::format_batch_result(s.ever_direct.load(), s.current_direct.load()));
    std::string matrix;
    // One entry per recorded dial, separated by spaces: a relayed first dial and a direct second
    // one give "#1:relay(rtt 40ms,closed) #2:DIRECT@120ms".
    for (const auto& a : outcome->attempts) {
      if (!matrix.empty()) matrix += ' ';
      matrix += format_probe_dial_result(a);
    }
    emit_output_line("batch dial matrix: " + matrix);
    emit_output_line(fmt::format("batch summary: {} entries sent", outcome->item_count));
  } else {
    const std::string text = failure->full_text();
    emit_output_line(lines::format_batch_failed(text));
    // Mostly told already by the session, before its guard closed the
    // connection; a connection it never held is still open here.
    if (auto conn = slot->copy()) co_await notify_sender_failed(*conn, text);
  }

  // Taken out of the slot before closing, so that a cancel arriving now finds no endpoint there to
  // shut down a second time.
  slot->take_endpoint();
  co_await shut_endpoint(std::move(endpoint), event_log);
  diagnostics::mark_timing("closed");
  if (failure) throw *failure;
}

Task<void> prepare_sender_manifest(const common::SendOptions& options, std::string ticket,
                                   std::vector<SendInput> inputs, ConnectionSlot slot,
                                   StopFlag stop, SendModeTuning tuning) {
  // Called only for its check; the result is dropped, and the session decodes the ticket again to
  // get the address.
  p2p::decode_ticket(ticket);
  // Lives in this frame until the session has returned, so the snapshot files stay available to it
  // and this hold on their folder ends only after the endpoint is closed.
  const TransferManifest manifest =
      co_await build_transfer_manifest(std::move(inputs), std::string(lines::kPreparingManifest), stop);
  co_await sender_endpoint_session(manifest, std::move(ticket), options, slot, tuning);
}

Task<void> wait_for_cancel(WatchReceiver<bool> cancel) {
  // The flag may be set before this wait begins, so its current value is looked at before waiting
  // for a change.
  if (cancel.borrow()) co_return;
  for (;;) {
    // Named first: g++ 12 miscompiles a co_await inside an if-condition (the
    // cancel was read, yet this wait never woke).
    const bool changed = co_await cancel.changed();
    // False means that the sending side is gone. Returning here would win the race in
    // run_send_mode and be taken for a cancel, so control falls to the endless sleep and the send
    // decides the race.
    if (!changed) break;
    if (cancel.borrow()) co_return;
  }
  // Input ended without "CANCEL": that is never a cancel.
  for (;;) co_await sleep_for(std::chrono::hours(24));
}

Task<void> run_send_mode(common::SendOptions options, SendModeTuning tuning) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<SendInput> inputs;
  inputs.reserve(options.entries.size());
  for (const auto& e : options.entries) inputs.push_back({std::filesystem::path(e.path), e.kind});
  auto slot = std::make_shared<ActiveConnectionSlot>();
  std::string ticket = common::send_target_ticket(options.target);

  // Without cancellation nothing runs beside the send: it is awaited in place, with no stop flag,
  // and its error goes straight to the caller.
  if (!options.cancel_stdin) {
    co_await prepare_sender_manifest(options, std::move(ticket), std::move(inputs), slot, nullptr,
                                     tuning);
    co_return;
  }

  auto [cancel_tx, cancel_rx] = make_watch(false);
  // Each on a strand of its own: a task spawned on ours starts inside this
  // frame, and such a task was seen never to resume from a wait.
  auto& io = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
  auto reader = std::make_shared<common::StdinLineReader>(ex);
  auto watcher = spawn_with_context(asio::any_io_executor(asio::make_strand(io)),
                                    watch_stdin(reader, std::move(cancel_tx)));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The task keeps a reference to `options` in this frame, so the frame has to last as long as the
  // task does. That is one reason the cancel path below joins it before leaving.
  auto send = spawn_with_context(
      asio::any_io_executor(asio::make_strand(io)),
      prepare_sender_manifest(options, ticket, std::move(inputs), slot, stop, tuning));

  // Whichever ends first; the race looks at the two in random order.
  std::optional<Error> send_error;
  bool cancelled = false;
  try {
    Task<void> joined = send.join();
    Task<void> cancel_wait = wait_for_cancel(std::move(cancel_rx));
    // Index 0 is the send's end, index 1 the cancel. A send that fails throws out of the race
    // instead, which leaves `cancelled` false. Losing the race ends only the wait on the send, not
    // the send itself, which is joined again below.
    auto first = co_await race(std::move(joined), std::move(cancel_wait));
    cancelled = first.index() == 1;
  } catch (const std::exception& e) {
    send_error = Error::from(e);
  }
  if (!cancelled) {
    watcher.abort();
    if (send_error) throw *send_error;
    co_return;
  }

  // The flag ends a manifest still being prepared; closing the connection ends a session already
  // under way. Both are done because the cancel can come in either phase.
  stop->store(true);
  if (auto conn = slot->cancel()) {
    // The signal goes before the close, while the connection can still carry it. The close reason
    // then lets the session recognise the sender's cancel, and keeps it from reporting a failure
    // on a connection already closed.
    co_await signals::send_peer_signal(*conn, common::PeerSignalKind::SenderCancelled,
                                       "sender canceled the transfer");
    conn->close(0, transfer::kCloseSenderCancelled);
  }
  // One second to end by itself, then an abort and up to five more, so a stuck send holds the
  // cancel back for about six seconds at most.
  co_await join_quietly(send, std::chrono::seconds(1));
  if (!send.is_finished()) {
    send.abort();
    co_await join_quietly(send, std::chrono::seconds(5));
  }
  // Still in the slot only if the session did not reach its own shutdown. The event log's handle
  // belongs to the send task, so an empty one stands in for it here.
  if (auto endpoint = slot->take_endpoint()) {
    JoinHandle<void> no_log;
    co_await shut_endpoint(std::move(endpoint), no_log);
  }
  watcher.abort();
  emit_output_line(lines::kTransferCancelledBySender);
  // A cancel ends the mode with an error, so callers do not take it for a finished transfer.
  throw Error("transfer cancelled by sender");
}

Task<void> run_send_driver(common::SendOptions options) {
  co_await with_snapshot_cleanup(run_send_mode(std::move(options), SendModeTuning{}));
}

}  // namespace korva::engine::send
