#pragma once

// How large a connection's datagrams are.
//
// ngtcp2 starts every connection at kBase, which every IPv4 and IPv6 path
// with an MTU of 1,280 or more carries, and raises it only when the peer
// acknowledges one of its padded size probes (path MTU discovery). The
// router's sockets never fragment, so an acknowledged probe proves that the
// path carries datagrams of that size whole.
//
// QUIC sees one virtual path, though, and the real one can narrow later: a
// tunnel comes up, a route changes, the router moves to another path. Full
// datagrams that stop getting through make a black hole: the route refusing
// one as too large, or several probe timeouts in a row while datagrams are
// above kBase. The connection then sends kBase at once (what was lost goes
// again in smaller packets), and after a wait, doubled with each black hole,
// tries the size it had proven again.
//
// Strand only, like the connection that owns it. Times are the connection's
// clock (conn_clock.hpp) in ngtcp2's form.

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>

namespace korva::p2p::quic {

class DatagramSize {
 public:
  static constexpr size_t kBase = NGTCP2_MAX_UDP_PAYLOAD_SIZE;
  // The largest datagram ngtcp2 may build, its probes included: Ethernet's
  // 1,500 bytes less the IPv6 and UDP headers.
  static constexpr size_t kMax = 1452;
  // Probe timeouts in a row, with datagrams above kBase, that make a black hole.
  static constexpr size_t kBlackHoleTimeouts = 3;
  static constexpr ngtcp2_duration kFirstWait = 30 * NGTCP2_SECONDS;
  static constexpr ngtcp2_duration kLongestWait = 600 * NGTCP2_SECONDS;

  // ngtcp2's side of it: start at kBase, probe up to kMax.
  static void configure(ngtcp2_settings& s) noexcept;

  // The room to give ngtcp2 for its next packet: kMax, so that a size probe
  // can go out while ordinary packets keep to the size ngtcp2 has proven; or
  // kBase while a black hole holds.
  size_t room(ngtcp2_tstamp now);
  // The size of a full ordinary datagram, `proven` being ngtcp2's size.
  size_t full(size_t proven) const noexcept { return capped_ ? kBase : proven; }
  // The route refused datagrams of `size` bytes as too large. True when that
  // makes a black hole (a refused probe, larger than `proven`, does not:
  // ngtcp2 takes it as lost and gives that size up).
  bool refused(size_t size, size_t proven, ngtcp2_tstamp now);
  // ngtcp2's probe timeouts in a row, as of now. True when they make a black hole.
  bool timed_out(size_t timeouts, size_t proven, ngtcp2_tstamp now);
  uint64_t black_holes() const noexcept { return black_holes_; }

 private:
  void fall_back(ngtcp2_tstamp now);

  bool capped_ = false;
  ngtcp2_tstamp retry_at_ = 0;
  ngtcp2_duration wait_ = kFirstWait;
  uint64_t black_holes_ = 0;
};

}  // namespace korva::p2p::quic
