/*
 * Converts connection times to monotonic and ngtcp2 ones, "none" staying none, and widens the
 * offset between the clocks by each stall.
 */
#include "p2p/quic/conn_clock.hpp"

#include <limits>

namespace korva::p2p::quic {

ConnClock::Real ConnClock::real(time_point t) const noexcept {
  if (t == time_point::max()) return Real::max();
  return Real(t.time_since_epoch() + stalled_);
}

uint64_t ConnClock::to_ngtcp2(time_point t) noexcept {
  if (t == time_point::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(t.time_since_epoch().count());
}

ConnClock::time_point ConnClock::from_ngtcp2(uint64_t ts) noexcept {
  if (ts >= static_cast<uint64_t>(std::numeric_limits<rep>::max())) return time_point::max();
  return time_point(duration(static_cast<rep>(ts)));
}

bool ConnClock::leave_out(Real now, Real due, duration smoothed_rtt) {
  // Set either way, so turn() cannot count the same lateness twice.
  stall_end_ = now;
  // Last run at 0 ms, RTT 30, due at 50, now 1000: resumes at 50, leaving out 950.
  const Real resume = std::max(due, last_turn_ + smoothed_rtt);
  if (now <= resume) return false;
  stalled_ += now - resume;
  return true;
}

}  // namespace korva::p2p::quic
