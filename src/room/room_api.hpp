#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "room/client.hpp"

namespace korva::room {

struct CreatedRoom {
  std::string code;  // the normalized requested code
  uint64_t ttl_secs = 600;
  std::string edit_token;
};

struct ReceiverRoom {
  std::string code;  // as the service sent it
  std::string edit_token;
};

// What close_room needs of a room its caller owns.
struct OwnedRoom {
  RoomClient client;
  std::string code;
  std::string edit_token;
};

struct PollResult {
  enum class State { waiting, claimed, rate_limited };
  State state = State::waiting;
  std::string ticket;      // claimed
  uint64_t wait_secs = 0;  // rate_limited
};

// The normalized code when it has 6 to 8 characters; else throws
// "bad room code <given>: expected 6–8 characters".
std::string check_room_code(std::string_view given);

Task<CreatedRoom> create_empty_room(RoomClient client, std::string code);
Task<ReceiverRoom> create_receiver_room(RoomClient client, std::string ticket);
// The edit token of the claimed room.
Task<std::string> claim_room(RoomClient client, std::string code, std::string ticket);
Task<void> put_room(RoomClient client, std::string code, std::string edit_token,
                    std::string ticket);
Task<std::string> fetch_room_ticket(RoomClient client, std::string code);
Task<PollResult> poll_room(RoomClient client, std::string code);

// One DELETE; returns none when the room is gone (deleted now, or no longer
// there), else what went wrong. Never throws.
Task<std::optional<std::string>> try_delete_room(RoomClient client, std::string code,
                                                 std::string edit_token);
// try_delete_room with the outcome dropped.
Task<void> delete_room(RoomClient client, std::string code, std::string edit_token);
// Deletes the room and says so: "room C closed" only when it is really gone.
Task<void> close_room(std::optional<OwnedRoom> room);

// The ticket under a typed code: 10 characters go to the identity service,
// anything else is a pairing code.
Task<std::string> resolve_room_or_identity(std::optional<std::string> base_url, std::string code,
                                           RequestPolicy policy = {});

}  // namespace korva::room
