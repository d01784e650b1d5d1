/*
 * Drives poll_room_until_claimed against a local rendezvous server with a clock that moves only
 * when the wait sleeps, so waits of up to 100 seconds finish at once. FakeClock hands the wait its
 * time and pauses, and keeps the length of each pause for the test to compare. The server keeps
 * real time, so a fake pause does not bring its rate limit any nearer to its end.
 */
#include "engine/rooms/claim_wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "room/room_api.hpp"
#include "rooms_test_util.hpp"
#include "support/rendezvous_server.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::rooms {
namespace {

using namespace testing;
using test::RendezvousServer;
using Clock = std::chrono::steady_clock;

// A clock that moves only when the wait sleeps; records every sleep and runs
// `on_sleep` (with the sleep's number) before returning.
struct FakeClock {
  struct State {
    std::mutex mu;
    Clock::time_point now = Clock::now();
    std::vector<Clock::duration> sleeps;
  };
  std::shared_ptr<State> st = std::make_shared<State>();
  std::function<void(size_t)> on_sleep = [](size_t) {};

  // The lambdas hold the shared state, not this object, and copy on_sleep as it is now: set the
  // hook before calling clock(), as a later change does not reach the wait.
  ClaimWaitClock clock() {
    ClaimWaitClock c;
    auto s = st;
    auto hook = on_sleep;
    c.now = [s] {
      std::lock_guard lock(s->mu);
      return s->now;
    };
    c.sleep = [s, hook](Clock::duration d) -> Task<void> {
      size_t n;
      {
        std::lock_guard lock(s->mu);
        s->now += d;
        s->sleeps.push_back(d);
        n = s->sleeps.size();
      }
      // Runs after the lock is released, so a hook may itself call sleep_secs() without deadlock.
      hook(n);
      co_return;
    };
    return c;
  }
  std::vector<long> sleep_secs() {
    std::lock_guard lock(st->mu);
    std::vector<long> out;
    for (auto d : st->sleeps)
      out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    return out;
  }
};

RendezvousServer::Options poll_gap_ms(const char* ms) {
  RendezvousServer::Options o;
  o.extra_args = {"--min-poll-interval-ms", ms};
  return o;
}

// The polls before and after the first pause find no claim; the one after the second pause returns
// the ticket, hence exactly two sleeps. The code is given as "host-42" to show that it reaches the
// room HOST42.
TEST(RoomClaimWait, ReturnsTheClaimTicketAfterWaitingPolls) {
  RendezvousServer server(poll_gap_ms("0"));
  auto client = client_for(server.base_url());
  auto room = run(room::create_empty_room(client, "HOST42"));
  const std::string ticket = fresh_ticket();
  FakeClock fake;
  // The receiver claims during the second pause.
  fake.on_sleep = [&](size_t n) {
    if (n == 2) run(room::claim_room(client, "HOST42", ticket));
  };
  EXPECT_EQ(run(poll_room_until_claimed(client, "host-42", room.ttl_secs, fake.clock())), ticket);
  EXPECT_EQ(fake.sleep_secs(), (std::vector<long>{2, 2}));
}

TEST(RoomClaimWait, ExpiresAtItsDeadlineAndOnMissingRooms) {
  RendezvousServer server(poll_gap_ms("0"));
  auto client = client_for(server.base_url());
  run(room::create_empty_room(client, "WAIT01"));
  struct Case {
    std::string code;
    uint64_t ttl;
    std::string error;
    std::vector<long> sleeps;
  };
  // The last pause is cut to the time left: a TTL of 5 gives 2 + 2 + 1. A missing room or a
  // malformed code fails before any pause.
  const std::vector<Case> cases = {
      // A TTL of 0 still polls once, then waits out the one second.
      {"wait01", 0, "room WAIT01 expired while waiting for the receiver", {1}},
      {"WAIT01", 5, "room WAIT01 expired while waiting for the receiver", {2, 2, 1}},
      {"NOPE99", 600, "room NOPE99 not found or expired (rooms live 10 minutes)", {}},
      {"abc", 600, "bad room code abc: expected 6\u20138 characters", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FakeClock fake;
    EXPECT_EQ(error_of(poll_room_until_claimed(client, c.code, c.ttl, fake.clock())), c.error);
    EXPECT_EQ(fake.sleep_secs(), c.sleeps);
  }
}

// The first poll passes and the second, at 2 s, is limited. The third, at 62 s of fake time, comes
// almost at once for the server and is limited again, so the message appears twice; its pause is
// 100 - 62 = 38 s, though the line still says 60s.
TEST(RoomClaimWait, RateLimitRaisesTheIntervalForTheRestOfTheWait) {
  // The service allows one poll a minute per room and client.
  RendezvousServer server(poll_gap_ms("60000"));
  auto client = client_for(server.base_url());
  run(room::create_empty_room(client, "SLOW01"));
  test::StdoutCapture capture;
  FakeClock fake;
  EXPECT_EQ(error_of(poll_room_until_claimed(client, "SLOW01", 100, fake.clock())),
            "room SLOW01 expired while waiting for the receiver");
  // 2 s, then the service's Retry-After (60 s), then only the time left.
  EXPECT_EQ(fake.sleep_secs(), (std::vector<long>{2, 60, 38}));
  EXPECT_EQ(capture.count_containing(
                "room SLOW01 poll rate limited; keeping the room alive and retrying in 60s"),
            2u);
}

TEST(RoomClaimWait, UnreachableServiceFailsAfterThreeAttempts) {
  auto client = client_for("http://127.0.0.1:9");
  FakeClock fake;
  // Only the start of the message is compared, because what follows is the system's own wording of
  // the connection error.
  const std::string error = error_of(poll_room_until_claimed(client, "ABCDEF", 600, fake.clock()));
  EXPECT_EQ(error.rfind("rendezvous unreachable (GET /room poll): GET /room poll failed after 3 "
                        "attempts: ",
                        0),
            0u)
      << error;
}

}  // namespace
}  // namespace korva::engine::rooms
