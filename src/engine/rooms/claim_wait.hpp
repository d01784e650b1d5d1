#pragma once

// The sender's wait for a receiver to claim its empty pairing room.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/runtime.hpp"
#include "room/client.hpp"

namespace korva::engine::rooms {

// The clock and the sleep the wait uses; tests replace both.
struct ClaimWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<Task<void>(std::chrono::steady_clock::duration)> sleep = sleep_for;
};

// Polls GET /room/<code> every 2 seconds (longer once the service answered
// 429) until the room is claimed, and returns the receiver's ticket as sent.
// Fails once `ttl_secs` (at least 1) has passed since the start, and on every
// answer it cannot use.
Task<std::string> poll_room_until_claimed(room::RoomClient client, std::string code,
                                          uint64_t ttl_secs, ClaimWaitClock clock = {});

}  // namespace korva::engine::rooms
