/*
 * Starts the background work behind a receiver's codes and obtains its pairing room. The
 * fixed-code and identity tasks are spawned and left running, while claiming or creating the room
 * is awaited, because the ticket refresh and the signal handling spawned last both take its
 * result. An error thrown on the way reaches the awaiting caller, and the later steps do not run.
 */
#include "engine/recv/room_codes.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/env.hpp"
#include "engine/common/device.hpp"
#include "room/code.hpp"
#include "room/code_upkeep.hpp"

namespace korva::engine::recv {

// An option that is set wins even when its string is empty; the environment is read only when it
// is absent.
std::optional<std::string> resolved_room_token(const common::RecvOptions& options) {
  if (options.room_token) return options.room_token;
  return env_var(kRoomTokenVar);
}

Task<std::optional<RoomHandle>> start_recv_rooms(const common::RecvOptions& o,
                                                 RecvRoomsInput input) {
  auto ex = co_await asio::this_coro::executor;
  if (o.room_code) {
    const std::string code = room::normalize_code(*o.room_code);
    // The length is checked after normalizing, so it is the normalized code that must have 6 to 8
    // characters.
    if (code.size() < 6 || code.size() > 8) {
      throw Error("bad --room-code (expected 6\u20138 letters or digits)");
    }
    room::PersistentRoomConfig config{
        .code = code,
        .base_url = o.rendezvous_url,
        .saved_token = resolved_room_token(o),
        .address = input.endpoint->addr_updates(),
        .policy = input.policy,
    };
    spawn_with_context(ex, room::persistent_receive_room(std::move(config)));
  }
  if (o.identity_code) {
    const std::string code = room::normalize_code(*o.identity_code);
    if (code.size() != 10) {
      throw Error("bad --identity-code (expected exactly 10 letters or digits)");
    }
    // The edit token arrives already resolved in `input`, unlike the room token above, which is
    // looked up here.
    room::IdentityHostConfig config{
        .address = input.endpoint->addr_updates(),
        .base_url = o.rendezvous_url,
        .code = code,
        .edit_token = input.identity_token,
        .device_name = common::device_name(),
        .bind_port = o.bind_port,
        .policy = input.policy,
    };
    spawn_with_context(ex, room::run_identity_host(std::move(config)));
  }
  std::optional<RoomHandle> room;
  // A code to claim takes precedence: with both options set, no new room is created. With neither,
  // `room` stays empty.
  if (o.claim_code) {
    auto client = room::new_room_client(o.rendezvous_url, input.policy);
    room = co_await claim_receiver_room(std::move(client), *o.claim_code, input.ticket);
  } else if (o.room) {
    auto client = room::new_room_client(o.rendezvous_url, input.policy);
    room = co_await create_ticket_room(std::move(client), input.ticket);
  }
  // Not tied to having a room: without a mapped port the refresh starts even when `room` is empty.
  if (!input.port_mapped) {
    spawn_with_context(ex, refresh_room_ticket(room, input.endpoint->addr_updates(), o.bind_port));
  }
  spawn_with_context(ex, end_unfinished_on_signal(room));
  co_return room;
}

}  // namespace korva::engine::recv
