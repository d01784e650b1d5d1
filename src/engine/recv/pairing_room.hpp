#pragma once

// A receiver's pairing rooms: claiming a sender's empty room ("--claim"),
// creating a room that holds its own ticket ("--room"), keeping that room's
// ticket current, and deleting it on Ctrl-C; what a receiver does when a
// signal ends it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "p2p/addr.hpp"
#include "room/room_api.hpp"

namespace korva::engine::recv {

// The room a receiver holds: client (with its base URL), code, edit token.
using RoomHandle = room::OwnedRoom;

// PUT /room/<code> with our ticket; prints "room code: C" and the expiry note.
Task<RoomHandle> claim_receiver_room(room::RoomClient client, std::string typed_code,
                                     std::string ticket);

// POST /room with our ticket; the service picks the code, which is printed.
Task<RoomHandle> create_ticket_room(room::RoomClient client, std::string ticket);

struct RefreshTiming {
  std::chrono::steady_clock::duration give_up = std::chrono::seconds(120);
  std::chrono::steady_clock::duration step = std::chrono::seconds(1);
};

// Waits (up to 2 minutes) for a port mapping to show in the endpoint's
// address, then prints the updated ticket and, with a room, publishes it
// under the same code once. Failures are only printed.
Task<void> refresh_room_ticket(std::optional<RoomHandle> room,
                               WatchReceiver<p2p::EndpointAddr> address, uint16_t bind_port,
                               RefreshTiming timing = {});

// On Ctrl-C, SIGTERM or SIGHUP: a transfer under way ends unfinished, as any
// other, its saved files written down for the retry. Then Ctrl-C with a room
// deletes it (waiting at most 5 seconds) and ends the process with status 0;
// otherwise the signal ends the process as it would have. A signal the
// process was started ignoring stays ignored.
Task<void> end_unfinished_on_signal(std::optional<RoomHandle> room);

}  // namespace korva::engine::recv
