/*
 * Caps datagrams at kBase when larger ones stop getting through, and lifts the cap once a growing
 * wait has passed.
 */
#include "p2p/quic/datagram_size.hpp"

#include <algorithm>

namespace korva::p2p::quic {

void DatagramSize::configure(ngtcp2_settings& s) noexcept {
  s.max_tx_udp_payload_size = kMax;
  s.no_tx_udp_payload_size_shaping = 0;
  s.no_pmtud = 0;
}

size_t DatagramSize::room(ngtcp2_tstamp now) {
  if (capped_ && now >= retry_at_) capped_ = false;
  return capped_ ? kBase : kMax;
}

bool DatagramSize::refused(size_t size, size_t proven, ngtcp2_tstamp now) {
  // While capped, more refusals are the same black hole and must not lengthen the wait.
  if (capped_ || size <= kBase || size > proven) return false;
  fall_back(now);
  return true;
}

bool DatagramSize::timed_out(size_t timeouts, size_t proven, ngtcp2_tstamp now) {
  if (capped_ || proven <= kBase || timeouts < kBlackHoleTimeouts) return false;
  fall_back(now);
  return true;
}

void DatagramSize::fall_back(ngtcp2_tstamp now) {
  capped_ = true;
  ++black_holes_;
  retry_at_ = now + wait_;
  // Waits run 30, 60, 120, 240, 480, then 600 seconds; nothing resets them.
  wait_ = std::min(wait_ * 2, kLongestWait);
}

}  // namespace korva::p2p::quic
