#pragma once

// A connection's own clock: the monotonic clock less the local stalls found
// so far. ngtcp2, the pacing and the path probes' round trips run on it; what
// is measured against the world (the timer itself, the close deadlines, the
// peer's silence) runs on the monotonic clock.
//
// A connection that did not run for a while (its process stopped by a
// signal or a debugger, a stalled machine, its strand held up; a suspend
// stops the monotonic clock itself) reads at once what arrived meanwhile.
// Read at the time it is read, each acknowledgement would be a round trip
// as long as the stall: the smoothed RTT becomes the stall, and the pacing
// rate (window over RTT) and the probe timeout follow it, for as many round
// trips at that pace as it takes to wear off: minutes. So the stall is left
// out of the connection's clock, as a suspend is left out of the monotonic
// clock: what was queued counts as read one smoothed RTT after the
// connection last ran, an acknowledgement's earliest arrival had the process
// gone on running; or when its timer was due, if later, so that a
// keep-alive or a probe due during the stall is not put off beyond it.
//
// Its points are a type of their own: one of them does not compare with, nor
// subtract from, a steady_clock point. Strand only, like the connection.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace korva::p2p::quic {

class ConnClock {
 public:
  using Real = std::chrono::steady_clock::time_point;
  using rep = int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ConnClock, duration>;
  static constexpr bool is_steady = true;

  // A connection whose timer runs this late was stalled. Scheduling on a
  // loaded machine stays well below.
  static constexpr duration kStallLateness = std::chrono::milliseconds(100);

  // The connection runs at `now`: a turn that finds its timer, due at
  // `timer_due` (Real::max() when none is armed), more than kStallLateness
  // late leaves the stall that ends now out of the clock. `smoothed_rtt()`
  // is asked for ngtcp2's smoothed RTT only then. True when it found one.
  template <class Rtt>
  bool turn(Real now, Real timer_due, Rtt&& smoothed_rtt) {
    const Real due = std::max(timer_due, stall_end_);
    const bool late = due != Real::max() && now > due && now - due > kStallLateness;
    const bool found = late && leave_out(now, due, smoothed_rtt());
    last_turn_ = now;
    return found;
  }

  // The time at `now`, as of the last turn.
  time_point at(Real now) const noexcept { return time_point(now.time_since_epoch() - stalled_); }
  // When a time of this clock comes on the monotonic clock, as of the last turn.
  Real real(time_point t) const noexcept;
  // When the connection last ran.
  Real last_turn() const noexcept { return last_turn_; }

  // ngtcp2's form of a time: nanoseconds, UINT64_MAX for none.
  static uint64_t to_ngtcp2(time_point t) noexcept;
  static time_point from_ngtcp2(uint64_t ts) noexcept;

 private:
  bool leave_out(Real now, Real due, duration smoothed_rtt);

  duration stalled_{0};  // the stalls left out so far
  Real last_turn_{};
  Real stall_end_{};  // when the last stall found ended
};

}  // namespace korva::p2p::quic
