// A connection's clock leaves out the stalls of its own side (a stopped
// process, a held strand), so that what was queued meanwhile is not read as
// a round trip as long as the stall.
#include "p2p/quic/conn_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace korva::p2p::quic {
namespace {

using namespace std::chrono_literals;
using Real = ConnClock::Real;
using ms = std::chrono::milliseconds;

// Its points and the monotonic clock's do not mix.
static_assert(!std::is_invocable_v<std::minus<>, ConnClock::time_point, Real>);
static_assert(!std::is_invocable_v<std::less<>, ConnClock::time_point, Real>);
static_assert(!std::is_convertible_v<Real, ConnClock::time_point>);

TEST(ConnClock, LeavesOutAStallFromOneRoundTripAfterItsLastTurn) {
  struct Turn {
    ms now;
    std::optional<ms> timer_due;  // none: no timer armed
    ms smoothed_rtt;
    bool stall;   // what the turn finds
    ms stalled;   // left out so far
  };
  struct Case {
    const char* name;
    std::vector<Turn> turns;
  };
  const Case cases[] = {
      {"turns on time", {{0ms, {}, 20ms, false, 0ms}, {1000ms, 1000ms, 20ms, false, 0ms}}},
      {"a timer late by less than a stall is only a busy machine",
       {{0ms, {}, 20ms, false, 0ms}, {150ms, 60ms, 20ms, false, 0ms}}},
      {"nothing due: no lateness to see", {{0ms, {}, 20ms, false, 0ms}, {10000ms, {}, 20ms, false, 0ms}}},
      // The queue counts as read when the timer was due.
      {"a stop while a timer was due",
       {{0ms, {}, 20ms, false, 0ms}, {10000ms, 100ms, 20ms, true, 9900ms}}},
      // Or one round trip after the last turn, an answer's earliest arrival.
      {"a stop with the timer due sooner than an answer",
       {{0ms, {}, 20ms, false, 0ms}, {5000ms, 10ms, 300ms, true, 4700ms}}},
      // An old deadline left armed does not make every later turn a stall.
      {"the next stall counts from the end of the last",
       {{0ms, {}, 20ms, false, 0ms},
        {10000ms, 100ms, 20ms, true, 9900ms},
        {10050ms, 100ms, 20ms, false, 9900ms},
        {20000ms, 100ms, 20ms, true, 9900ms + 9930ms}}},
  };
  const Real base(std::chrono::hours(100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnClock clock;
    for (const auto& t : c.turns) {
      SCOPED_TRACE(t.now.count());
      const Real now = base + t.now;
      const Real due = t.timer_due ? base + *t.timer_due : Real::max();
      int asked = 0;
      const bool found = clock.turn(now, due, [&] {
        ++asked;
        return std::chrono::nanoseconds(t.smoothed_rtt);
      });
      EXPECT_EQ(found, t.stall);
      EXPECT_LE(asked, 1);
      EXPECT_EQ(clock.last_turn(), now);
      const ConnClock::time_point at = clock.at(now);
      EXPECT_EQ(at.time_since_epoch(), now.time_since_epoch() - t.stalled);
      EXPECT_EQ(clock.real(at), now);
    }
  }
}

TEST(ConnClock, NgtcpTimesConvertBothWays) {
  const ConnClock::time_point t(std::chrono::nanoseconds(123'456'789));
  EXPECT_EQ(ConnClock::to_ngtcp2(t), 123'456'789u);
  EXPECT_EQ(ConnClock::from_ngtcp2(123'456'789u), t);
  // ngtcp2's "never" is the clock's end, and a deadline there never comes.
  EXPECT_EQ(ConnClock::from_ngtcp2(UINT64_MAX), ConnClock::time_point::max());
  EXPECT_EQ(ConnClock::to_ngtcp2(ConnClock::time_point::max()), UINT64_MAX);
  EXPECT_EQ(ConnClock().real(ConnClock::time_point::max()), Real::max());
}

}  // namespace
}  // namespace korva::p2p::quic
