/*
 * Binds a real endpoint against fake gateways on loopback and checks what port mapping does to its
 * published address. Each test passes the fakes in through port_mapping_env before binding.
 * Mapping then runs in the background, so the first test polls addr() before it reads the fake's
 * request log, and later checks the release on close. The second switches mapping off and expects
 * every log to stay empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "p2p/endpoint.hpp"
#include "p2p/ticket.hpp"
#include "p2p_fixture.hpp"
#include "portmap/service.hpp"
#include "support/fake_gateway_igd.hpp"
#include "support/fake_gateway_udp.hpp"

namespace korva::p2p::testing {
namespace {

using namespace std::chrono_literals;

// Fake gateways on loopback; UPnP and PCP stay silent so NAT-PMP maps.
struct Gateways {
  Gateways() {
    igd.set_ssdp_silent(true);
    pcp.server().script_reply(std::nullopt);
  }

  // The environment carries ports and addresses, not the fakes themselves, so the fixture must
  // keep them alive while an endpoint uses it.
  std::shared_ptr<const portmap::PortMapEnvironment> env() {
    auto e = std::make_shared<portmap::PortMapEnvironment>();
    e->default_route = [] {
      auto lo = boost::asio::ip::make_address("127.0.0.1");
      return platform::DefaultRoute{lo, lo};
    };
    e->gateway_ports = portmap::GatewayPorts{pcp.port(), nat_pmp.port()};
    e->upnp.ssdp_target = {boost::asio::ip::make_address_v4("127.0.0.1"), igd.ssdp_port()};
    e->upnp.soap_deadline = 500ms;
    return e;
  }

  test::FakeIgd igd;
  test::FakePcpGateway pcp;
  test::FakeNatPmpGateway nat_pmp;
};

// Nothing here configures this value: it has to match what the fake NAT-PMP gateway grants.
const UdpAddr kMapped(boost::asio::ip::make_address("203.0.113.7"), 45000);

// A NAT-PMP UDP mapping request (lifetime 0: the release).
test::Bytes map_request(std::uint16_t port, std::uint32_t lifetime) {
  // Keeps the low byte, so the shifts below give big-endian fields: lifetime 7200 (0x1C20) becomes
  // 0, 0, 28, 32.
  auto b = [](unsigned v) { return static_cast<std::uint8_t>(v & 0xff); };
  return {0,
          1,
          0,
          0,
          b(port >> 8),
          b(port),
          0,
          0,
          b(lifetime >> 24),
          b(lifetime >> 16),
          b(lifetime >> 8),
          b(lifetime)};
}

bool has_mapped(const EndpointAddr& a) { return a.addrs.count(TransportAddr(kMapped)) > 0; }

class PortMapEndpointTest : public EndpointPair {
 protected:
  Gateways gw;
};

TEST_F(PortMapEndpointTest, PublishesTheMappedAddressInAddrAndTicket) {
  auto c = loopback_config();
  c.port_mapping_env = gw.env();
  auto ep = bind(c);
  const UdpAddr local = *ep->local_addr_v4();
  auto updates = ep->addr_updates();

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!has_mapped(ep->addr()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const EndpointAddr a = ep->addr();
  ASSERT_TRUE(has_mapped(a)) << ep->addr_text();
  // Added, nothing taken away.
  EXPECT_EQ(a.addrs.count(TransportAddr(local)), 1u);
  EXPECT_EQ(a.addrs.size(), 2u);
  EXPECT_TRUE(has_mapped(updates.borrow()));

  // The NAT-PMP mapping request asked for our bound port.
  auto requests = gw.nat_pmp.server().requests();
  // Stops the test before requests[0] would read an empty list.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], map_request(local.port(), 7200));

  const EndpointAddr decoded = decode_ticket(encode_ticket(ep->addr()));
  EXPECT_EQ(decoded, a);

  // Closing releases the mapping and ends the change stream.
  run(ep->close());
  // The release is read at index 2, so three requests must have been logged first.
  ASSERT_TRUE(gw.nat_pmp.server().wait_for_requests(3));
  EXPECT_EQ(gw.nat_pmp.server().requests()[2], map_request(local.port(), 0));
  // changed() gives false once the stream has ended; a stream left open would hang the test here.
  auto changed = updates.changed();
  while (run(std::move(changed))) changed = updates.changed();
}

TEST_F(PortMapEndpointTest, NothingIsAskedWithPortMappingOff) {
  auto c = loopback_config();
  c.port_mapping_env = gw.env();
  c.port_mapping = false;
  auto ep = bind(c);
  // Silence can't be waited for, so this leaves time for a stray request to show up.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ep->addr().addrs.size(), 1u);
  EXPECT_TRUE(gw.nat_pmp.server().requests().empty());
  EXPECT_TRUE(gw.pcp.server().requests().empty());
  EXPECT_EQ(gw.igd.searches(), 0);
  run(ep->close());
}

}  // namespace
}  // namespace korva::p2p::testing
