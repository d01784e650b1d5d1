/*
 * Looks up the ticket for a send target and, when the target names a peer, refuses a ticket that
 * belongs to another endpoint.
 */
#include "engine/rooms/send_room.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "p2p/ticket.hpp"
#include "room/room_api.hpp"

namespace korva::engine::rooms {

Task<std::string> resolve_send_room(common::RoomTarget target,
                                    std::optional<std::string> rendezvous_url,
                                    room::RequestPolicy policy) {
  std::string ticket =
      co_await room::resolve_room_or_identity(std::move(rendezvous_url), target.code, policy);
  if (target.expected_peer_id) {
    // Decoded only to compare ids: the caller gets the ticket text as resolved, and without an
    // expected id it is not decoded here.
    const p2p::EndpointAddr addr = p2p::decode_ticket(ticket);
    if (addr.id.to_hex() != *target.expected_peer_id) {
      throw Error("paired device identity changed; verify the receive code again");
    }
  }
  co_return ticket;
}

}  // namespace korva::engine::rooms
