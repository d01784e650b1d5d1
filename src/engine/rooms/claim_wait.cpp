#include "engine/rooms/claim_wait.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include "room/room_api.hpp"

namespace korva::engine::rooms {

namespace {

using Clock = std::chrono::steady_clock;

Error expired(const std::string& code) {
  return Error("room " + code + " expired while waiting for the receiver");
}

}  // namespace

Task<std::string> poll_room_until_claimed(room::RoomClient client, std::string given,
                                          uint64_t ttl_secs, ClaimWaitClock clock) {
  const std::string code = room::check_room_code(given);
  // A time to live of 0 still gets one poll.
  const uint64_t ttl = std::max<uint64_t>(ttl_secs, 1);
  // Clamp so a huge TTL cannot overflow the clock.
  const auto life = std::chrono::seconds(std::min<uint64_t>(ttl, uint64_t{1} << 40));
  const Clock::time_point deadline = clock.now() + life;
  Clock::duration interval = std::chrono::seconds(2);
  while (true) {
    if (clock.now() >= deadline) throw expired(code);
    room::PollResult polled = co_await room::poll_room(client, code);
    if (polled.state == room::PollResult::State::claimed) co_return polled.ticket;
    if (polled.state == room::PollResult::State::rate_limited) {
      const auto wait = std::chrono::seconds(std::min<uint64_t>(polled.wait_secs, 1u << 30));
      interval = std::max<Clock::duration>(interval, wait);
    }
    const Clock::time_point now = clock.now();
    if (now >= deadline) throw expired(code);
    co_await clock.sleep(std::min<Clock::duration>(interval, deadline - now));
  }
}

}  // namespace korva::engine::rooms
