/*
 * Splits an endpoint's addresses into UDP ones, which are ranked and capped, and all others, which
 * pass straight through; the ticket is encoded from that reduced copy.
 */
#include "room/ticket_for_peers.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "p2p/ticket.hpp"

namespace korva::room {

p2p::EndpointAddr address_for_peers(const p2p::EndpointAddr& addr) {
  p2p::EndpointAddr out(addr.id);
  // Pointers into addr.addrs, which stays unchanged throughout the call.
  std::vector<std::pair<p2p::Reach, const p2p::UdpAddr*>> direct;
  for (const auto& a : addr.addrs) {
    if (const auto* udp = std::get_if<p2p::UdpAddr>(&a)) {
      const p2p::Reach r = p2p::reach_of(*udp);
      if (r != p2p::Reach::unusable) direct.emplace_back(r, udp);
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
    if (reach == p2p::Reach::loopback) {
      bool& seen = udp->address().is_v4() ? loopback_v4 : loopback_v6;
      if (seen) continue;
      seen = true;
    }
    // The set orders its own elements, so ranking decides which addresses survive, not their order
    // in out.
    out.addrs.insert(*udp);
    ++kept;
  }
  return out;
}

std::string ticket_for_peers(const p2p::EndpointAddr& addr) {
  return p2p::encode_ticket(address_for_peers(addr));
}

}  // namespace korva::room
