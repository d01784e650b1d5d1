/*
 * Runs one receive from start to finish: looks up the ticket, binds a local endpoint, dials the
 * ticket's address, receives over that connection and turns the outcome into success or an Error.
 * The order matters, because each step uses what the one before it produced. The endpoint is
 * shared with a background event log, which is stopped however the run ends.
 */
#include "engine/rooms/pull.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <filesystem>

#include "core/output.hpp"
#include "core/utf8.hpp"
#include "engine/common/bind.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/diagnostics/event_log.hpp"
#include "engine/diagnostics/relay_wait.hpp"
#include "engine/recv/connection.hpp"
#include "engine/recv/mode.hpp"
#include "engine/recv/pairing_room.hpp"
#include "engine/transfer/stream_format.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/ticket.hpp"
#include "room/code.hpp"
#include "room/room_api.hpp"

namespace korva::engine::rooms {

namespace {

constexpr std::string_view kBindLabel = "bind receiver endpoint";

// The port is not part of this config: run_pull passes o.bind_port to bind_with_fallback
// separately.
p2p::EndpointConfig config_of(const p2p::SecretKey& key, const common::PullOptions& o,
                              const PullTuning& t) {
  return common::transfer_endpoint_config(key, o.relays, t.bind_addr_v4, t.bind_ipv6,
                                          t.port_mapping);
}

}  // namespace

Task<void> run_pull(common::PullOptions o, PullTuning tuning) {
  common::create_output_folder(o.out_dir);
  std::string ticket;
  try {
    ticket = co_await room::resolve_room_or_identity(o.rendezvous_url, o.room, tuning.policy);
  } catch (const std::exception& e) {
    throw Error::wrap("resolve sender room code or identity code", e);
  }
  // Decoded before binding, so a malformed ticket fails under its own message and no endpoint is
  // made for it.
  const p2p::EndpointAddr target = with_context("sender room contains an invalid ticket",
                                                [&] { return p2p::decode_ticket(ticket); });
  emit_output_line("resolved sender room " + room::normalize_code(o.room));
  diagnostics::note_dial_limit(target);

  const p2p::SecretKey key = common::load_endpoint_secret_key();
  auto ex = co_await asio::this_coro::executor;
  auto endpoint = common::bind_with_fallback(
      config_of(key, o, tuning), o.bind_port, kBindLabel,
      [&ex](p2p::EndpointConfig c) { return p2p::Endpoint::bind(ex, std::move(c)); });
  auto event_log = spawn_with_context(ex, diagnostics::endpoint_event_log(endpoint));
  // Aborts the log task on normal return and on a throw alike. Declared after event_log, it is
  // destroyed first, while the handle it refers to still exists.
  struct StopLog {
    JoinHandle<void>& log;
    ~StopLog() { log.abort(); }
  } stop_log{event_log};
  co_await diagnostics::run_startup_diagnostics(endpoint, o.relays.is_disabled());

  spawn_with_context(ex, recv::end_unfinished_on_signal(std::nullopt));
  emit_output_line("connecting to sender room...");
  std::optional<p2p::Connection> connection;
  try {
    const std::string alpn = transfer::transfer_alpn();
    connection = co_await endpoint->connect(target, alpn);
  } catch (const std::exception& e) {
    throw Error::wrap("connect to sender room", e);
  }
  recv::ReceiveSettings settings;
  settings.connection = *connection;
  // Taken after the dial has succeeded, so lookup, binding and connecting do not count towards it.
  settings.mode_start = std::chrono::steady_clock::now();
  settings.output_folder = o.out_dir;
  settings.manual_approval = false;
  // An error leaves at once; the endpoint goes without the orderly close.
  recv::ReceiveOutcome outcome = co_await recv::receive_connection(std::move(settings));
  // Closed before the outcome is judged, so the two errors below also leave after an orderly
  // close.
  co_await endpoint->close();
  // Must come before the std::get below, which would throw std::bad_variant_access on a
  // NoTransfer.
  if (std::holds_alternative<recv::NoTransfer>(outcome)) {
    throw Error("sender closed before starting the transfer");
  }
  if (!std::get<recv::ReceiveCompleted>(outcome).all_hashes_matched) {
    throw Error("one or more received file hashes did not match");
  }
}

}  // namespace korva::engine::rooms
