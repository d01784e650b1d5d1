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

// A host with many addresses of every kind: the ticket keeps its relay, every
// public address, then private ones up to the cap; of its loopback
// addresses one per family, and only when there is room; nothing a peer
// cannot dial.
TEST(TicketForPeers, KeepsTheMostWidelyReachableAddressesUpToTheCap) {
  p2p::EndpointAddr many(p2p::SecretKey::generate().public_key());
  many.addrs.insert(p2p::RelayUrl::parse("https://relay.example/"));
  const std::vector<std::string> global = {"203.0.113.7", "2001:db8::7"};
  for (const auto& ip : global) many.addrs.insert(udp_at(ip));
  for (int i = 1; i <= 40; ++i) many.addrs.insert(udp_at("10.0.0." + std::to_string(i)));
  for (int i = 1; i <= 5; ++i) many.addrs.insert(udp_at("127.0.0." + std::to_string(i)));
  many.addrs.insert(udp_at("::1"));
  many.addrs.insert(udp_at("0.0.0.0"));
  many.addrs.insert(udp_at("192.168.1.2", 0));

  const p2p::EndpointAddr chosen = address_for_peers(many);
  EXPECT_EQ(chosen.id, many.id);
  EXPECT_EQ(chosen.ip_addrs().size(), kMaxTicketDirectAddrs);
  EXPECT_EQ(chosen.addrs.count(p2p::RelayUrl::parse("https://relay.example/")), 1u);
  for (const auto& ip : global) EXPECT_EQ(chosen.addrs.count(udp_at(ip)), 1u) << ip;
  for (const auto& a : chosen.ip_addrs()) {
    EXPECT_FALSE(a.address().is_loopback()) << a;  // no room left for them
    EXPECT_FALSE(a.address().is_unspecified()) << a;
    EXPECT_NE(a.port(), 0) << a;
  }

  // A host with only loopback addresses: one of each family.
  p2p::EndpointAddr local(many.id);
  for (int i = 0; i < 300; ++i) {
    local.addrs.insert(udp_at("127.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1)));
  }
  local.addrs.insert(udp_at("::1"));
  const p2p::EndpointAddr kept = address_for_peers(local);
  EXPECT_EQ(kept.addrs.size(), 2u);
  EXPECT_EQ(kept.addrs.count(udp_at("127.0.0.1")), 1u);
  EXPECT_EQ(kept.addrs.count(udp_at("::1")), 1u);
  EXPECT_EQ(p2p::decode_ticket(ticket_for_peers(local)), kept);
}

}  // namespace
}  // namespace korva::room
