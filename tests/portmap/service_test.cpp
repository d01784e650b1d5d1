/*
 * Drives the whole port mapping service against fake UPnP, PCP and NAT-PMP gateways on loopback. A
 * test sets up the fakes, creates a client from the lab's environment, gives it a local port and
 * then follows the published external address through a watch. The fakes' recorded calls show
 * which protocol was used and in what order. The service works in the background, so the tests
 * wait for a change or a call count before they check.
 */
#include "portmap/service.hpp"

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "portmap_test_util.hpp"
#include "support/fake_gateway_igd.hpp"
#include "support/fake_gateway_udp.hpp"

namespace korva::portmap {
namespace {

using namespace std::chrono_literals;
using test::FakeIgd;
using test::FakeNatPmpGateway;
using test::FakePcpGateway;

// Fake gateways on loopback with the route pointed at them.
struct Lab {
  PortMapEnvironment env(std::chrono::milliseconds min_wait = 5000ms) {
    PortMapEnvironment e;
    e.default_route = [] {
      auto lo = boost::asio::ip::make_address("127.0.0.1");
      return platform::DefaultRoute{lo, lo};
    };
    e.gateway_ports = GatewayPorts{pcp.port(), nat_pmp.port()};
    e.upnp.ssdp_target = {boost::asio::ip::make_address_v4("127.0.0.1"), igd.ssdp_port()};
    e.upnp.soap_deadline = 500ms;
    e.min_renewal_wait = min_wait;
    return e;
  }

  FakeIgd igd;
  FakePcpGateway pcp;
  FakeNatPmpGateway nat_pmp;
};

// The external address after its next change (waits up to 10 s).
std::optional<ExternalAddress> next_address(Runtime&, ExternalAddressWatch& watch) {
  // An empty result is a valid outcome, meaning that the address was withdrawn. Timeout and a
  // closed watch therefore throw instead of returning nullopt.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!watch.has_changed()) {
    if (watch.is_closed()) throw Error("service gone");
    if (std::chrono::steady_clock::now() > deadline) throw Error("no change of the address");
    std::this_thread::sleep_for(5ms);
  }
  // Marks the change as seen before reading, so the next call waits for a later one.
  watch.mark_seen();
  return watch.borrow();
}

class ServiceTest : public ::testing::Test {
 protected:
  // Declared before the lab, and the clients are locals of the tests, so a client is destroyed
  // first, then the fakes, then the runtime.
  Runtime rt{2};
  Lab lab;
};

TEST_F(ServiceTest, MapsWithUpnpAndPublishesAddress) {
  PortMapClient client(rt.executor(), PortMapConfig{}, lab.env());
  auto watch = client.watch_external_address();
  EXPECT_FALSE(watch.borrow());
  client.procure_mapping();  // no local port yet: nothing happens
  client.update_local_port(40000);
  auto addr = next_address(rt, watch);
  ASSERT_TRUE(addr);
  EXPECT_EQ(to_string(*addr), "203.0.113.9:47000");
  EXPECT_EQ(lab.igd.actions(),
            (std::vector<std::string>{"GetExternalIPAddress", "AddAnyPortMapping/7200"}));
  // A mapping is current: asking again does nothing.
  client.procure_mapping();
  client.update_local_port(40000);
  // Nothing signals that no work was started, so give a wrong request time to show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(lab.igd.actions().size(), 2u);
}

TEST_F(ServiceTest, FallsBackToPcpThenNatPmp) {
  // A silent search makes UPnP fail, which is what moves the service on to PCP.
  lab.igd.set_ssdp_silent(true);
  test_util::Events events;
  {
    PortMapClient client(rt.executor(), PortMapConfig{}, lab.env());
    auto watch = client.watch_external_address();
    client.update_local_port(40000);
    auto addr = next_address(rt, watch);
    ASSERT_TRUE(addr);
    EXPECT_EQ(to_string(*addr), "198.51.100.4:46000");
    EXPECT_TRUE(events.has("UPnP mapping failed"));
  }
  {
    lab.pcp.server().script_reply(std::nullopt);  // PCP silent too
    PortMapClient client(rt.executor(), PortMapConfig{}, lab.env());
    auto watch = client.watch_external_address();
    client.update_local_port(40000);
    auto addr = next_address(rt, watch);
    ASSERT_TRUE(addr);
    EXPECT_EQ(to_string(*addr), "203.0.113.7:45000");
    EXPECT_TRUE(events.has("PCP mapping failed after UPnP; trying NAT-PMP"));
  }
}

TEST_F(ServiceTest, PortChangeReleasesAndAsksForTheSamePortAgain) {
  PortMapClient client(rt.executor(), PortMapConfig{}, lab.env());
  auto watch = client.watch_external_address();
  client.update_local_port(40000);
  ASSERT_TRUE(next_address(rt, watch));
  client.update_local_port(40001);
  // The old mapping is deleted first, then the same external port is asked for.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Five calls are expected: external address and add for the first port, the delete, then
  // external address and add for the second. Counting calls is steadier than watching the address,
  // which may be empty in between.
  while (lab.igd.calls().size() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // The gateway records the fifth call before the client has handled its answer; this leaves time
  // for the address to be published.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(watch.borrow());
  EXPECT_EQ(watch.borrow()->port, 47000);
  auto calls = lab.igd.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2].action, "DeletePortMapping");
  EXPECT_EQ(calls[2].args["NewExternalPort"], "47000");
  EXPECT_EQ(calls[4].action, "AddPortMapping");
  EXPECT_EQ(calls[4].args["NewExternalPort"], "47000");
  // The external port stays 47000 while the internal one moves to 40001.
  EXPECT_EQ(calls[4].args["NewInternalPort"], "40001");
}

TEST_F(ServiceTest, DeactivateReleases) {
  lab.igd.set_ssdp_silent(true);
  lab.pcp.server().script_reply(std::nullopt);
  PortMapClient client(rt.executor(), PortMapConfig{}, lab.env());
  auto watch = client.watch_external_address();
  client.update_local_port(40000);
  ASSERT_TRUE(next_address(rt, watch));
  client.deactivate();
  EXPECT_FALSE(next_address(rt, watch));
  // Two requests made the mapping; the third is the release.
  ASSERT_TRUE(lab.nat_pmp.server().wait_for_requests(3));
  // Version 0, opcode 1 (UDP map), two reserved bytes, internal port 0x9c40 = 40000, then external
  // port 0 and lifetime 0, which is how NAT-PMP deletes a mapping.
  EXPECT_EQ(lab.nat_pmp.server().requests()[2],
            (test::Bytes{0, 1, 0, 0, 0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
  // No port: asking starts nothing.
  client.procure_mapping();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lab.nat_pmp.server().requests().size(), 3u);
}

TEST_F(ServiceTest, ReleaseOfAHungGatewayDoesNotStallTheService) {
  PortMapClient client(rt.executor(), PortMapConfig{}, lab.env());
  auto watch = client.watch_external_address();
  client.update_local_port(40000);
  ASSERT_TRUE(next_address(rt, watch));
  lab.igd.set_hang_soap(true);  // DeletePortMapping never answered
  client.update_local_port(40001);
  EXPECT_FALSE(next_address(rt, watch));
  // Lets UPnP answer again for the new attempt. The check below accepts an address from whichever
  // protocol succeeds.
  lab.igd.set_hang_soap(false);
  // After the release deadline the service goes on and maps again.
  auto again = next_address(rt, watch);
  ASSERT_TRUE(again);
}

TEST_F(ServiceTest, ShortLifetimesRenewThenExpireWithoutSpinning) {
  lab.igd.set_ssdp_silent(true);
  lab.nat_pmp.set_lifetime(0);  // half lifetime 0
  test_util::Events events;
  // Leaves NAT-PMP as the one enabled protocol, so a failed renewal has nothing to fall back to.
  PortMapClient client(rt.executor(), PortMapConfig{false, false, true, Protocol::Udp},
                       lab.env(300ms));
  auto watch = client.watch_external_address();
  client.update_local_port(40000);
  ASSERT_TRUE(next_address(rt, watch));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(lab.nat_pmp.server().wait_for_requests(4));  // one renewal: two more requests
  // Less than the 300 ms minimum wait, because the clock starts after the mapping was published
  // and part of the wait has already passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  std::this_thread::sleep_for(1s);
  // At most one renewal per minimum wait, never a tight loop.
  EXPECT_LE(lab.nat_pmp.server().requests().size(), 2u * 6);
  EXPECT_TRUE(events.has_prefix("due for renewal "));

  // A gateway that stops answering lets the mapping expire.
  for (int i = 0; i < 50; ++i) lab.nat_pmp.server().script_reply(std::nullopt);
  // The empty address is the sign of expiry.
  EXPECT_FALSE(next_address(rt, watch));
  EXPECT_TRUE(events.has_prefix("mapping expired "));
}

TEST_F(ServiceTest, NoUsableGatewayStartsNothing) {
  struct Case {
    platform::DefaultRoute route;
    std::string line;
  };
  auto v6 = boost::asio::ip::make_address("fd00::1");
  const std::vector<Case> cases = {
      {{}, "can't get mapping: No gateway found for probe"},
      {{v6, std::nullopt}, "can't get mapping: gateway found is ipv6, ignoring"},
  };
  for (const auto& c : cases) {
    auto env = lab.env();
    env.default_route = [route = c.route] { return route; };
    // Created before the client, so it already records when the client starts, and it outlives the
    // client.
    test_util::Events events;
    PortMapClient client(rt.executor(), PortMapConfig{}, env);
    client.update_local_port(40000);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!events.has(c.line) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(events.has(c.line)) << c.line;
  }
  // Both routes are turned down before a UPnP search goes out.
  EXPECT_EQ(lab.igd.searches(), 0);
}

}  // namespace
}  // namespace korva::portmap
