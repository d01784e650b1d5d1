#pragma once

// What "recv" does with codes once its endpoint is up and its ticket printed:
// the fixed room code and the identity code (each kept alive by a background
// task), the pairing room it claims or creates, and that room's upkeep.

#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "engine/common/mode_options.hpp"
#include "engine/recv/pairing_room.hpp"
#include "p2p/endpoint.hpp"
#include "room/client.hpp"

namespace korva::engine::recv {

// Environment variable that carries the fixed room code's edit token when
// "--room-token" is not given (keeps it out of process listings).
inline constexpr const char* kRoomTokenVar = "KORVA_ROOM_TOKEN";

// The "--room-token" value, else KORVA_ROOM_TOKEN; none when neither is set.
std::optional<std::string> resolved_room_token(const common::RecvOptions& options);

struct RecvRoomsInput {
  std::shared_ptr<p2p::Endpoint> endpoint;
  std::string ticket;        // as printed
  bool port_mapped = false;  // the ticket already carries a mapped address
  // "--identity-token", else KORVA_IDENTITY_TOKEN.
  std::optional<std::string> identity_token;
  room::RequestPolicy policy = {};
};

// Starts the room-code and identity tasks, claims or creates the pairing
// room, then starts the ticket refresh and (with a room) the Ctrl-C close.
// Returns the room the receiver now owns, which the caller closes at its end.
// Throws for a bad code and for a failed claim or creation.
Task<std::optional<RoomHandle>> start_recv_rooms(const common::RecvOptions& options,
                                                 RecvRoomsInput input);

}  // namespace korva::engine::recv
