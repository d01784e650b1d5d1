/*
 * Obtains a room for the receiver's ticket, replaces that ticket once a mapped port appears, and
 * decides how the process ends on a signal. Claiming and creating both yield a handle with the
 * edit token that a later update or deletion has to present. The refresh and the signal wait each
 * take their own handle by value, so neither depends on the caller's copy.
 */
#include "engine/recv/pairing_room.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>

#include "core/output.hpp"
#include "core/quoted.hpp"
#include "engine/recv/saved_files.hpp"
#include "lines/lines.hpp"
#include "p2p/ticket.hpp"
#include "room/ticket_for_peers.hpp"
#include "room/code.hpp"

namespace korva::engine::recv {

namespace {

using Clock = std::chrono::steady_clock;

// A failure becomes a printed warning, so the calling task ends normally and the update is not
// tried again.
Task<void> publish_ticket(RoomHandle room, std::string ticket) {
  std::optional<Error> failure;
  try {
    co_await room::put_room(room.client, room.code, room.edit_token, std::move(ticket));
  } catch (const std::exception& e) {
    failure = Error::from(e);
  }
  if (!failure) {
    emit_output_line("room ticket updated under the same code " + room.code);
    co_return;
  }
  emit_output_line("WARNING: room ticket update failed: " + failure->full_text() +
                   " (senders with the old code get the old ticket)");
}

}  // namespace

Task<RoomHandle> claim_receiver_room(room::RoomClient client, std::string typed_code,
                                     std::string ticket) {
  // The length check, the request and the handle all use the normalized code; the typed one
  // appears only in the error. Lengths 6 to 8 pass, while 5 or 9 throw before any request is made.
  const std::string code = room::normalize_code(typed_code);
  if (code.size() < 6 || code.size() > 8) {
    // The code as typed, quoted, so stray characters show.
    throw Error("bad room code " + korva::quoted(typed_code) + ": expected 6\u20138 characters");
  }
  std::string token = co_await room::claim_room(client, code, std::move(ticket));
  emit_output_line(lines::format_room_code(code));
  emit_output_line(lines::kRoomClaimed);
  co_return RoomHandle{std::move(client), code, std::move(token)};
}

Task<RoomHandle> create_ticket_room(room::RoomClient client, std::string ticket) {
  room::ReceiverRoom created = co_await room::create_receiver_room(client, std::move(ticket));
  emit_output_line(lines::format_room_code(created.code));
  emit_output_line(
      "note: room code valid 10 minutes from creation; after that a sender must use a fresh "
      "code (anyone who already fetched the ticket can still dial it)");
  // The code and token are moved out only here, after the code has been printed.
  co_return RoomHandle{std::move(client), std::move(created.code), std::move(created.edit_token)};
}

Task<void> refresh_room_ticket(std::optional<RoomHandle> room,
                               WatchReceiver<p2p::EndpointAddr> address, uint16_t bind_port,
                               RefreshTiming timing) {
  const Clock::time_point deadline = Clock::now() + timing.give_up;
  // The address is tested before the deadline, so a mapping that arrives during the last sleep
  // still counts. With the default timing that is about one look per second for 120 seconds.
  while (!p2p::has_remapped_public_port(address.borrow())) {
    if (Clock::now() >= deadline) co_return;
    co_await sleep_for(timing.step);
  }
  // One snapshot feeds both the candidate lines and the ticket, so they describe the same
  // addresses.
  p2p::EndpointAddr addr = address.borrow();
  for (const auto& candidate : p2p::same_port_forward_candidates(addr, bind_port)) {
    emit_output_line("updated ticket includes same-port manual-forward candidate " +
                     p2p::format_socket_addr(candidate) + " (requires router UDP forwarding)");
  }
  std::string ticket = room::ticket_for_peers(addr);
  emit_output_line("updated ticket (port mapping arrived, use this for the NEXT transfer):\n" +
                   ticket);
  if (!room) co_return;
  co_await publish_ticket(std::move(*room), std::move(ticket));
}

Task<void> end_unfinished_on_signal(std::optional<RoomHandle> room) {
  asio::signal_set signals(co_await asio::this_coro::executor);
  try {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      // A signal this process was started ignoring (nohup, a background
      // job) stays ignored.
      struct sigaction current {};
      // With a null new action sigaction only queries the current handling and changes nothing.
      if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      signals.add(sig);
    }
  } catch (const std::exception&) {
    // No notification: the signals keep their default effect.
    co_return;
  }
  int sig = 0;
  try {
    sig = co_await signals.async_wait(asio::use_awaitable);
  } catch (const std::exception&) {
    co_return;
  }
  // Must finish before either way out below, since both end the process without returning to the
  // code that was saving files.
  co_await run_blocking([] { settle_all_saved_files(); });
  if (!room || sig != SIGINT) {
    // Flushed first because the default action ends the process without writing buffered output.
    // Raising the signal again under its default action lets the parent see a death by signal
    // instead of an exit status.
    flush_output();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    co_return;
  }
  emit_output_line("Ctrl-C: closing room " + room->code + " early...");
  try {
    // The time limit keeps an unreachable service from holding up the exit.
    co_await with_timeout(std::chrono::seconds(5),
                          room::delete_room(room->client, room->code, room->edit_token));
  } catch (const std::exception&) {
    // Gone, refused or slow: the process ends all the same.
  }
  emit_output_line("room closed; exiting");
  // _Exit runs no exit handlers or destructors, so pending output has to be written before it.
  flush_output();
  // Other tasks still run on other threads: end without unwinding under them.
  std::_Exit(0);
}

}  // namespace korva::engine::recv
