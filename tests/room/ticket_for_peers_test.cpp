/*
 * Checks which addresses address_for_peers keeps in a ticket when there are more than the cap
 * allows. Each row lists the addresses offered, how many must remain, and examples that must be in
 * or out. The chosen address is then compared with what ticket_for_peers encodes, so both
 * functions have to make the same choice.
 */
#include "room/ticket_for_peers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/ticket.hpp"

namespace korva::room {
namespace {

p2p::UdpAddr udp_at(const std::string& ip, uint16_t port = 4000) {
  return {boost::asio::ip::make_address(ip), port};
}

std::vector<std::string> numbered(const std::string& prefix, int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// The ticket keeps its relay, every public address, then private ones up to
// the cap; of its loopback addresses one per family, and only when there is
// room; an IPv6 link-local address after those (a peer elsewhere cannot dial
// it without a scope); nothing a peer cannot dial.
TEST(TicketForPeers, KeepsTheMostWidelyReachableAddressesUpToTheCap) {
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
    size_t kept;
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> global = {"203.0.113.7", "2001:db8::7"};
  // In the link-local row, 1 public, 21 private and 2 loopback addresses make 24 and fill the cap
  // exactly, so fe80::1 drops out. The loopback row goes from 301 addresses to 2, one per family.
  // The last row stays below the cap and keeps all four.
  const Case cases[] = {
      {"many of every kind",
       with(with(global, numbered("10.0.0.", 1, 40)), with(numbered("127.0.0.", 1, 5), {"::1"})),
       kMaxTicketDirectAddrs, global, {"127.0.0.1", "::1"}},
      {"only loopback",
       with(with(numbered("127.0.0.", 1, 200), numbered("127.0.1.", 1, 100)), {"::1"}), 2,
       {"127.0.0.1", "::1"}, {"127.0.0.2", "127.0.1.1"}},
      {"IPv6 link-local after loopback",
       with(with({"2001:db8::7"}, numbered("10.0.0.", 1, 21)), {"fe80::1", "127.0.0.1", "::1"}),
       kMaxTicketDirectAddrs, {"2001:db8::7", "10.0.0.21", "127.0.0.1", "::1"}, {"fe80::1"}},
      {"room for every kind", {"10.0.0.1", "169.254.1.1", "fe80::1", "127.0.0.1"}, 4,
       {"10.0.0.1", "169.254.1.1", "fe80::1", "127.0.0.1"}, {}},
  };
  const auto relay = p2p::RelayUrl::parse("https://relay.example/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p2p::EndpointAddr addr(p2p::SecretKey::generate().public_key());
    addr.addrs.insert(relay);
    for (const auto& ip : c.addrs) addr.addrs.insert(udp_at(ip));
    // Every row also gets an unspecified address and one with port 0. Neither is counted in kept,
    // so keeping either one breaks the size check.
    addr.addrs.insert(udp_at("0.0.0.0"));
    addr.addrs.insert(udp_at("192.168.1.2", 0));

    const p2p::EndpointAddr chosen = address_for_peers(addr);
    EXPECT_EQ(chosen.id, addr.id);
    EXPECT_EQ(chosen.ip_addrs().size(), c.kept);
    EXPECT_EQ(chosen.addrs.count(relay), 1u);
    for (const auto& ip : c.in) EXPECT_EQ(chosen.addrs.count(udp_at(ip)), 1u) << ip;
    for (const auto& ip : c.out) EXPECT_EQ(chosen.addrs.count(udp_at(ip)), 0u) << ip;
    for (const auto& a : chosen.ip_addrs()) {
      EXPECT_FALSE(a.address().is_unspecified()) << a;
      EXPECT_NE(a.port(), 0) << a;
    }
    // Decoding must give back the same id, relay and addresses.
    EXPECT_EQ(p2p::decode_ticket(ticket_for_peers(addr)), chosen);
  }
}

}  // namespace
}  // namespace korva::room
