/*
 * Runs a receiver from option check to shutdown. It binds an endpoint, gives address discovery a
 * bounded time, builds the ticket, opens the rooms, and then serves connections one after another.
 * The endpoint has to be started before the rooms, because they need its ticket and the port it
 * really holds. The outcome of each connection decides whether the loop goes on, and a final error
 * is kept until the room and the endpoint have been closed.
 */
#include "engine/recv/mode.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/address_v4.hpp>
#include <cstdio>
#include <filesystem>

#include "core/attempt.hpp"
#include "core/env.hpp"
#include "core/hex.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "engine/announce/poller.hpp"
#include "engine/common/bind.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/diagnostics/event_log.hpp"
#include "engine/diagnostics/network_snapshot.hpp"
#include "engine/diagnostics/relay_wait.hpp"
#include "engine/diagnostics/timing.hpp"
#include "engine/recv/connection.hpp"
#include "engine/recv/inputs.hpp"
#include "engine/recv/room_codes.hpp"
#include "engine/transfer/stream_format.hpp"
#include "lines/lines.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/ticket.hpp"
#include "room/ticket_for_peers.hpp"

namespace korva::engine::recv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBindLabel = "bind endpoint";

// What startup hands to the rest of the run. The ticket is a snapshot of the addresses known when
// it was printed, so a later port mapping is not in it. event_log belongs to a running task, which
// the holder has to abort.
struct StartedEndpoint {
  std::shared_ptr<p2p::Endpoint> endpoint;
  JoinHandle<void> event_log;
  bool port_mapped = false;
  std::string ticket;
  // The fixed port the endpoint really holds; 0 without one.
  uint16_t forward_port = 0;
};

// The fixed ports are not part of this configuration; they go to bind_with_fallback separately.
p2p::EndpointConfig endpoint_config(const p2p::SecretKey& key, const common::RecvOptions& o,
                                    const RecvModeTuning& t) {
  return common::transfer_endpoint_config(key, o.relays, t.bind_addr_v4, t.bind_ipv6,
                                          t.port_mapping);
}

// Works in a fixed order: bind, wait for relay and direct addresses, wait for a port mapping, then
// build the ticket. Building it earlier would leave out addresses that are still being discovered.
Task<StartedEndpoint> start_endpoint(const common::RecvOptions& o, const RecvModeTuning& t) {
  const p2p::SecretKey key = common::load_endpoint_secret_key();
  auto ex = co_await asio::this_coro::executor;
  const p2p::EndpointConfig config = endpoint_config(key, o, t);
  // This reports the requested port. The one actually bound is known only after the bind below.
  emit_output_line(o.bind_port == 0 ? std::string("local IPv4 UDP bind port: automatic")
                                    : fmt::format("local IPv4 UDP bind port: {}", o.bind_port));
  // Decides whether the relay and address waits below run at all, while the message that follows
  // depends on a separate test of the relay option itself.
  const bool relays_disabled = common::no_relay_reachable(o.relays);
  if (o.relays.is_disabled()) {
    emit_output_line("relay disabled (--no-relay): ticket will carry direct addresses only");
  }
  StartedEndpoint started;
  // Binding is passed as a callback so that it can be tried with a different port in the
  // configuration. Afterwards the bound port may therefore differ from o.bind_port.
  started.endpoint = common::bind_with_fallback(
      config, o.bind_port, kBindLabel,
      [&ex](p2p::EndpointConfig c) { return p2p::Endpoint::bind(ex, std::move(c)); },
      o.bind_port_v6);
  auto endpoint = started.endpoint;
  started.event_log = spawn_with_context(ex, diagnostics::endpoint_event_log(endpoint));
  co_await diagnostics::collect_network_diagnostics();
  if (!relays_disabled) {
    auto source = diagnostics::relay_wait_source(endpoint);
    co_await diagnostics::wait_for_relay(source);
    co_await diagnostics::print_nat_report(source);
    // The addresses are looked at before the deadline, so even a zero wait gets one look. With the
    // default 10000 ms and steps of 500 ms there are about 20 sleeps, and the first address found
    // ends the wait early.
    const auto deadline = Clock::now() + t.direct_address_wait;
    while (true) {
      const p2p::EndpointAddr addr = endpoint->addr();
      if (!addr.ip_addrs().empty()) {
        emit_output_line("discovered addresses:");
        for (const auto& a : addr.addrs) emit_output_line("  " + p2p::debug_text(a));
        break;
      }
      if (Clock::now() >= deadline) {
        emit_output_line(
            "note: no direct IP address discovered after 10s; ticket will carry relay only");
        break;
      }
      co_await sleep_for(std::chrono::milliseconds(500));
    }
  }
  {
    // This wait runs with or without relays. By default it looks every 250 ms for up to 5000 ms
    // and ends as soon as a mapped public port appears.
    const auto deadline = Clock::now() + t.port_mapping_wait;
    while (true) {
      if (p2p::has_remapped_public_port(endpoint->addr())) {
        started.port_mapped = true;
        break;
      }
      if (Clock::now() >= deadline) break;
      co_await sleep_for(std::chrono::milliseconds(250));
    }
  }
  if (started.port_mapped) {
    emit_output_line("ticket carries a port-mapped address (fast direct expected)");
  } else if (o.bind_port != 0) {
    emit_output_line(fmt::format(
        "note: no automatic portmapper address after 5s; ticket carries QAD candidates; a "
        "same-port manual UDP forward for {} may still allow direct",
        o.bind_port));
  } else {
    emit_output_line(
        "note: no port-mapped address after 5s; ticket carries QAD addresses only (direct may "
        "take longer; a late mapping will re-print the ticket)");
  }
  emit_output_line("endpoint id: " + endpoint->id().to_hex());
  // The address is read again after both waits, so the ticket holds what they brought in.
  p2p::EndpointAddr addr = endpoint->addr();
  // Taken from the bound socket, because the candidates below and the room tasks later must name a
  // port this endpoint holds.
  started.forward_port = forward_candidate_port(o.bind_port, endpoint->local_addr_v4());
  for (const auto& candidate : p2p::same_port_forward_candidates(addr, started.forward_port)) {
    emit_output_line(fmt::format(
        "ticket includes same-port manual-forward candidate {} (requires router UDP forwarding)",
        p2p::format_socket_addr(candidate)));
  }
  started.ticket = room::ticket_for_peers(addr);
  emit_output_line("ticket (send this to the sender):\n" + started.ticket);
  diagnostics::mark_timing("ticket");
  co_return started;
}

}  // namespace

// With 5000 configured and 61234 bound after a fallback, the result is 61234. A configured 0 stays
// 0, meaning no fixed port, and without a bound IPv4 address the configured port is returned
// unchanged.
uint16_t forward_candidate_port(uint16_t configured, std::optional<p2p::UdpAddr> bound_v4) {
  // After a fallback the configured port belongs to someone else: a router
  // forward to it would never reach this endpoint.
  if (configured == 0 || !bound_v4) return configured;
  return bound_v4->port();
}

// Checks run from top to bottom and the first failure is the one reported, so their order decides
// which message a user with several conflicts sees. For example, --claim with both --room and
// --loop reports the conflict with --room.
std::optional<std::string> recv_option_error(const common::RecvOptions& o,
                                             const std::optional<std::string>& identity_token,
                                             bool token_channel) {
  const bool claim = o.claim_code.has_value();
  const bool room_code = o.room_code.has_value();
  const bool identity = o.identity_code.has_value();
  const bool token = identity_token.has_value();
  if (claim && o.room) return "--claim and --room are mutually exclusive";
  if (claim && o.loop)
    return "--claim accepts one transfer per room and cannot be combined with --loop";
  if (room_code && (claim || o.room))
    return "--room-code cannot be combined with --claim or --room";
  if (room_code && !o.loop) {
    return "--room-code requires --loop so the receive endpoint stays available";
  }
  if (room_code && identity) return "--identity-code cannot be combined with room codes";
  if (room_code && token && !identity) return "--identity-token requires --identity-code";
  if (o.room_token && !room_code) return "--room-token requires --room-code";
  // A token from the environment counts like one given as an option, so it is refused too when
  // there is no identity code.
  if (token && !identity) return "--identity-token requires --identity-code";
  if (identity && (claim || o.room)) return "--identity-code cannot be combined with room codes";
  // The token may be present already or come through the channel; one of the two is enough.
  if (identity && !token && !token_channel) {
    return "registering an identity code requires the desktop token channel";
  }
  if (identity && !o.loop) {
    return "--identity-code requires --loop so identity heartbeats can continue";
  }
  return std::nullopt;
}

// Matching is by substring on lowercased text, so these phrases must stay in step with the wording
// of the errors raised elsewhere. A text with both a sender and a receiver phrase counts as
// cancelled by the sender, since that test comes first.
FailureKind classify_receive_error(const Error& error) {
  const std::string text = to_ascii_lower(error.full_text());
  if (text.find("transfer cancelled by sender") != std::string::npos ||
      text.find("sender-cancelled") != std::string::npos) {
    return FailureKind::SenderCancelled;
  }
  if (text.find("transfer cancelled by receiver") != std::string::npos ||
      text.find("receiver-cancelled") != std::string::npos) {
    return FailureKind::ReceiverCancelled;
  }
  return FailureKind::Other;
}

// Number 3 with matching hashes, once direct but now relayed, first direct after 1234 ms, gives
// "transfer #3 result: hash OK | ever_direct=true current_path=RELAY (first DIRECT at 1.23s)".
std::string transfer_result_line(uint32_t number, bool all_matched, bool ever_direct,
                                 bool current_direct, uint64_t first_direct_ms) {
  std::string line =
      fmt::format("transfer #{} result: hash {} | ever_direct={} current_path={}", number,
                  all_matched ? "OK" : "FAIL", ever_direct, current_direct ? "DIRECT" : "RELAY");
  // Zero stands for no recorded time, and the suffix is then left out.
  if (ever_direct && first_direct_ms != 0) {
    line += fmt::format(" (first DIRECT at {:.2f}s)", static_cast<double>(first_direct_ms) / 1000);
  }
  return line;
}

Task<void> run_recv_mode(common::RecvOptions o, RecvModeTuning tuning) {
  // Identity inputs.
  std::optional<std::string> identity_token = o.identity_token;
  // The option wins; the environment is read only when it is absent.
  if (!identity_token) identity_token = env_var("KORVA_IDENTITY_TOKEN");
  const bool token_channel = env_var("KORVA_IDENTITY_TOKEN_IPC").has_value();
  // Checked before any task is spawned or port bound, so a bad combination leaves nothing to undo.
  if (auto problem = recv_option_error(o, identity_token, token_channel)) throw Error(*problem);

  auto ex = co_await asio::this_coro::executor;
  std::optional<JoinHandle<void>> poller;
  if (o.loop) {
    poller = announce::spawn_announcement_poller(
        ex, announce::fallback_from_config_text(std::nullopt),
        announce::default_announcement_lang(announce::announcement_lang_from_env(std::nullopt)),
        announce::announcement_startup_delay_from_env());
  }
  // Tasks aborted however the mode ends.
  struct Aborts {
    // A reference to the local declared above, which outlives this guard. The event log handle is
    // filled in only after the endpoint has started.
    std::optional<JoinHandle<void>>& poller;
    JoinHandle<void> event_log;
    ~Aborts() {
      if (poller) poller->abort();
      event_log.abort();
    }
  } aborts{poller, {}};

  // Taken before the endpoint starts and passed unchanged to each receive, so times measured from
  // it include the startup.
  const Instant mode_start = Clock::now();
  emit_output_line("starting endpoint...");
  StartedEndpoint started = co_await start_endpoint(o, tuning);
  aborts.event_log = started.event_log;
  auto endpoint = started.endpoint;

  // Room code, identity code, pairing room and the room's upkeep.
  RecvRoomsInput room_input;
  room_input.endpoint = endpoint;
  room_input.ticket = started.ticket;
  room_input.port_mapped = started.port_mapped;
  room_input.identity_token = identity_token;
  // The room tasks publish same-port candidates too: with the port held.
  common::RecvOptions room_options = o;
  room_options.bind_port = started.forward_port;
  std::optional<RoomHandle> owned_room =
      co_await start_recv_rooms(room_options, std::move(room_input));
  emit_output_line(o.loop ? "loop mode: this endpoint stays alive for repeated transfers. (Ctrl-C "
                            "to quit)"
                          : "waiting for a connection... (Ctrl-C to quit)");
  std::optional<ControlLines> lines;
  // One channel and one reader serve the whole run, across all transfers. Without manual approval
  // `lines` stays empty and standard input is not read.
  if (o.manual_accept) {
    lines = make_control_lines(ex);
    spawn_with_context(ex, stdin_line_reader(*lines));
  }

  uint32_t transfers = 0;
  uint32_t direct = 0;
  std::optional<Error> result;
  // A cancel here ends a looping receiver, but not on a sender that already
  // waits inside it: it is served first, and the receiver ends once none does.
  bool ending = false;
  while (true) {
    // `ending` is never reset. If two senders are waiting when the receiver cancels, both are
    // served before this check ends the loop.
    if (ending && !co_await endpoint->has_incoming()) break;
    if (o.loop) emit_output_line(fmt::format("=== waiting for transfer #{} ===", transfers + 1));
    // After the accept step exactly one of these two is set, and the code below relies on that.
    std::optional<ReceiveOutcome> outcome;
    std::optional<Error> error;
    auto incoming = co_await endpoint->accept();
    if (!incoming) {
      error = Error("accept returned None");
    } else {
      ReceiveSettings settings;
      settings.connection = *incoming;
      settings.mode_start = mode_start;
      settings.output_folder = o.out_dir;
      settings.manual_approval = o.manual_accept;
      settings.control_lines = lines;
      settings.limits = tuning.limits;
      // attempt turns an exception into a value, so one failed transfer does not leave the loop
      // and skip the closing steps.
      auto received = co_await attempt(receive_connection(std::move(settings)));
      if (received) {
        outcome = std::move(received).value();
      } else {
        error = Error::from(received.error());
      }
    }
    if (error) {
      const FailureKind kind = classify_receive_error(*error);
      if (kind == FailureKind::SenderCancelled) {
        // A cancelled single transfer ends the mode without an error, because `result` stays
        // empty.
        if (!o.loop) break;
        emit_output_line("transfer cancelled; receiver remains available");
        co_await sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      if (kind == FailureKind::ReceiverCancelled) {
        if (!o.loop) break;
        ending = true;
        // No pause here: the next step is to see whether another sender is already waiting.
        continue;
      }
      if (!o.loop) {
        // Kept instead of thrown, so that the room and the endpoint are closed first.
        result = *error;
        break;
      }
      emit_output_line(lines::format_connection_failed(error->full_text()));
      co_await sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    // A probe does not use up the single transfer: even without --loop the receiver goes on
    // waiting.
    if (std::holds_alternative<NoTransfer>(*outcome)) {
      emit_output_line("(probe connection closed without a transfer - not counted)");
      co_await sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    const auto& done = std::get<ReceiveCompleted>(*outcome);
    // Without path data the transfer counts as relayed and has no first direct time.
    const bool ever_direct = done.paths && done.paths->ever_direct.load();
    const bool current_direct = done.paths && done.paths->current_direct.load();
    const uint64_t first_direct = done.paths ? done.paths->first_direct_ms.load() : 0;
    // Only completed transfers are counted, so a failed or cancelled attempt leaves its number to
    // the next one.
    ++transfers;
    if (ever_direct) ++direct;
    emit_output_line(transfer_result_line(transfers, done.all_hashes_matched, ever_direct,
                                          current_direct, first_direct));
    if (o.loop) {
      // A transfer counts as direct if it was direct at any time, even if it finished over a
      // relay. Two such transfers out of three print "2/3".
      emit_output_line(fmt::format("hit rate so far: {}/{} direct", direct, transfers));
      continue;
    }
    // In loop mode a mismatch shows only as FAIL in the result line; for a single transfer it
    // becomes the error of the whole run.
    if (!done.all_hashes_matched) result = Error("hash mismatch");
    break;
  }
  // The room goes first, so its code stops leading senders here before the endpoint stops
  // answering.
  co_await room::close_room(std::move(owned_room));
  co_await endpoint->close();
  diagnostics::mark_timing("closed");
  if (result) throw *result;
}

// The folder comes first, so a failure to create it shows before any ticket has been handed out.
Task<void> run_recv_driver(common::RecvOptions options) {
  common::create_output_folder(options.out_dir);
  co_await run_recv_mode(std::move(options));
}

}  // namespace korva::engine::recv
