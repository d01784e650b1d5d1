#include "room/ticket_for_peers.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "p2p/ticket.hpp"

namespace korva::room {

namespace {

// Lower is more widely reachable; unusable is never given out. An IPv6
// link-local address comes last: a peer on another machine dials it only
// with a scope of its own interface, which the ticket cannot tell it.
enum class Reach { global, private_net, link_local, loopback, scoped_link_local, unusable };

bool v4_in(uint32_t ip, uint32_t net, int bits) {
  const uint32_t mask = ~uint32_t{0} << (32 - bits);
  return (ip & mask) == (net & mask);
}

Reach reach_of(const p2p::UdpAddr& a) {
  const auto ip = a.address();
  if (ip.is_unspecified() || ip.is_multicast() || a.port() == 0) return Reach::unusable;
  if (ip.is_loopback()) return Reach::loopback;
  if (ip.is_v4()) {
    const uint32_t v = ip.to_v4().to_uint();
    if (v4_in(v, 0xA9FE0000u, 16)) return Reach::link_local;
    if (v4_in(v, 0x0A000000u, 8) || v4_in(v, 0xAC100000u, 12) || v4_in(v, 0xC0A80000u, 16) ||
        v4_in(v, 0x64400000u, 10)) {
      return Reach::private_net;
    }
    return Reach::global;
  }
  const auto v6 = ip.to_v6();
  if (v6.is_link_local()) return Reach::scoped_link_local;
  if ((v6.to_bytes()[0] & 0xfe) == 0xfc || v6.is_site_local()) return Reach::private_net;
  return Reach::global;
}

}  // namespace

p2p::EndpointAddr address_for_peers(const p2p::EndpointAddr& addr) {
  p2p::EndpointAddr out(addr.id);
  std::vector<std::pair<Reach, const p2p::UdpAddr*>> direct;
  for (const auto& a : addr.addrs) {
    if (const auto* udp = std::get_if<p2p::UdpAddr>(&a)) {
      const Reach r = reach_of(*udp);
      if (r != Reach::unusable) direct.emplace_back(r, udp);
    } else {
      out.addrs.insert(a);
    }
  }
  // Stable: within a kind, the set's order (IPv4 first, by address).
  std::stable_sort(direct.begin(), direct.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  bool loopback_v4 = false;
  bool loopback_v6 = false;
  size_t kept = 0;
  for (const auto& [reach, udp] : direct) {
    if (kept == kMaxTicketDirectAddrs) break;
    if (reach == Reach::loopback) {
      bool& seen = udp->address().is_v4() ? loopback_v4 : loopback_v6;
      if (seen) continue;
      seen = true;
    }
    out.addrs.insert(*udp);
    ++kept;
  }
  return out;
}

std::string ticket_for_peers(const p2p::EndpointAddr& addr) {
  return p2p::encode_ticket(address_for_peers(addr));
}

}  // namespace korva::room
