/*
 * Runs the NAT-PMP client against a fake gateway on loopback. A mapping takes two exchanges, first
 * the port and then the public address, and the tests check both the result and the requests the
 * gateway recorded. Scripted replies replace the gateway's normal answers in order, which lets a
 * test make either exchange fail or stay silent.
 */
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "portmap/protocols.hpp"
#include "portmap_test_util.hpp"
#include "support/fake_gateway_udp.hpp"

namespace korva::portmap {
namespace {

using test::Bytes;
using test::FakeNatPmpGateway;
using test_util::loopback;

class NatPmpTest : public ::testing::Test {
 protected:
  Result<Mapping, MappingError> request(std::optional<std::uint16_t> preferred = std::nullopt) {
    return rt.block_on(
        request_nat_pmp_mapping(loopback(), 40000, loopback(), preferred, Protocol::Udp, ports()));
  }
  // Only the second port belongs to the fake gateway, so NAT-PMP requests must go there.
  GatewayPorts ports() { return GatewayPorts{1, gw.port()}; }

  Runtime rt{2};
  FakeNatPmpGateway gw;
};

TEST_F(NatPmpTest, MapsPortAndAsksPublicAddress) {
  gw.set_lifetime(3600);
  auto r = request();
  ASSERT_TRUE(r.ok()) << r.error().report();
  const auto& m = std::get<NatPmpMapping>(r.value().record);
  EXPECT_EQ(m.local_port, 40000);
  EXPECT_EQ(m.external_port, 45000);
  EXPECT_EQ(m.external_addr.to_string(), "203.0.113.7");
  EXPECT_EQ(m.lifetime_seconds, 3600u);
  // Half of the 3600 seconds the gateway granted, not of the 7200 (0x1c20) that the request below
  // asked for.
  EXPECT_EQ(r.value().half_lifetime(), std::chrono::seconds(1800));
  auto reqs = gw.server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The order matters: the address is asked for only after the mapping reply. With no preferred
  // port, the suggested external port is sent as 0.
  EXPECT_EQ(reqs[0], (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0, 0, 0, 0, 0x1c, 0x20}));
  EXPECT_EQ(reqs[1], (Bytes{0, 0}));
}

TEST_F(NatPmpTest, SuggestsPreferredPort) {
  auto r = request(41234);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().external().port, 41234);
  // The suggestion sits in bytes 6 and 7: 41234 is 0xA112.
  EXPECT_EQ(gw.server().requests()[0],
            (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0xa1, 0x12, 0, 0, 0x1c, 0x20}));
}

TEST_F(NatPmpTest, RejectsBadReplies) {
  using K = NatPmpError::Kind;
  using D = NatPmpDecodeError::Kind;
  struct Case {
    const char* name;
    // An empty entry lets the gateway give its normal answer; it does not mean silence.
    std::vector<std::optional<Bytes>> replies;  // scripted, in order
    K kind;
    // Set only for the Protocol kind, where the reply could not be decoded or carried an error
    // result.
    std::optional<D> decode;
    // A bad mapping reply must end the exchange after one request; only a failure in the address
    // step reaches two.
    std::size_t requests;
  };
  // The truncated reply has 13 bytes, a length accepted for an address reply but too short for a
  // mapping, so it must fail as malformed.
  const std::vector<Case> cases = {
      {"other internal port",
       {FakeNatPmpGateway::mapping_reply(1, 0, 40001, 45000, 7200)},
       K::UnexpectedServerResponse,
       {},
       1},
      {"tcp reply to udp",
       {FakeNatPmpGateway::mapping_reply(2, 0, 40000, 45000, 7200)},
       K::UnexpectedServerResponse,
       {},
       1},
      {"address reply to mapping",
       {FakeNatPmpGateway::address_reply({1, 2, 3, 4})},
       K::UnexpectedServerResponse,
       {},
       1},
      {"zero external port",
       {FakeNatPmpGateway::mapping_reply(1, 0, 40000, 0, 7200)},
       K::ZeroExternalPort,
       {},
       1},
      {"truncated mapping reply",
       {Bytes{0, 0x81, 0, 0, 0, 0, 0, 1, 0x9c, 0x40, 0xaf, 0xc8, 0}},
       K::Protocol,
       D::Malformed,
       1},
      {"refused",
       {FakeNatPmpGateway::mapping_reply(1, 2, 40000, 0, 0)},
       K::Protocol,
       D::NotAuthorizedOrRefused,
       1},
      {"mapping reply to address request",
       {std::nullopt, FakeNatPmpGateway::mapping_reply(1, 0, 40000, 45000, 7200)},
       K::UnexpectedServerResponse,
       {},
       2},
  };
  for (const auto& c : cases) {
    // A gateway for each case keeps the request count and any unused script entries from carrying
    // over.
    FakeNatPmpGateway fresh;
    for (const auto& reply : c.replies) {
      if (reply) {
        fresh.server().script_reply(reply);
      } else {
        // Passing the normal reply through uses up one script entry, so the next one applies to
        // the second request.
        fresh.server().script([](const Bytes&, std::optional<Bytes> normal) { return normal; });
      }
    }
    test_util::Events events;
    auto r = rt.block_on(request_nat_pmp_mapping(loopback(), 40000, loopback(), std::nullopt,
                                                 Protocol::Udp, GatewayPorts{1, fresh.port()}));
    ASSERT_FALSE(r.ok()) << c.name;
    ASSERT_EQ(r.error().kind, MappingError::Kind::NatPmp) << c.name;
    const auto& e = std::get<NatPmpError>(r.error().source);
    EXPECT_EQ(e.kind, c.kind) << c.name;
    if (c.decode) {
      EXPECT_EQ(e.decode->kind, *c.decode) << c.name;
    }
    EXPECT_EQ(fresh.server().requests().size(), c.requests) << c.name;
    EXPECT_TRUE(events.has("NAT-PMP mapping request failed")) << c.name;
  }
}

TEST_F(NatPmpTest, SilentGatewayTimesOut) {
  // Unlike an empty entry in the table above, an empty reply given to script_reply means that the
  // gateway sends nothing.
  gw.server().script_reply(std::nullopt);
  auto r = request();
  ASSERT_FALSE(r.ok());
  const auto& e = std::get<NatPmpError>(r.error().source);
  EXPECT_EQ(e.kind, NatPmpError::Kind::Io);
  EXPECT_EQ(e.io->text, "read timeout");
  EXPECT_EQ(e.io->code, std::errc::timed_out);
  EXPECT_STREQ(e.display(), "Error::Io");
  EXPECT_STREQ(r.error().display(), "NAT-PMP mapping failed");
}

TEST_F(NatPmpTest, ReleaseSendsLifetimeZero) {
  // The mapping holds external port 45000 and lifetime 7200, yet the release must send 0 for both;
  // only the local port identifies it.
  NatPmpMapping m{loopback(), 40000, loopback(), 45000, Ipv4::loopback(), 7200};
  auto r = rt.block_on(release_nat_pmp_mapping(m, ports()));
  ASSERT_TRUE(r.ok());
  // The wait guards the index below, which needs at least one recorded request.
  ASSERT_TRUE(gw.server().wait_for_requests(1));
  EXPECT_EQ(gw.server().requests()[0], (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
}

TEST_F(NatPmpTest, Probe) {
  EXPECT_TRUE(rt.block_on(probe_nat_pmp(loopback(), loopback(), ports())));
  EXPECT_EQ(gw.server().requests().back(), (Bytes{0, 0}));

  test_util::Events events;
  // This reply decodes without error but answers a different question, so the probe must check the
  // type as well.
  gw.server().script_reply(FakeNatPmpGateway::mapping_reply(1, 0, 1, 2, 3));
  EXPECT_FALSE(rt.block_on(probe_nat_pmp(loopback(), loopback(), ports())));
  EXPECT_TRUE(events.has("server returned an unexpected response type for probe"));

  // Silence makes the probe return false and log the error, not fail its caller.
  gw.server().script_reply(std::nullopt);
  EXPECT_FALSE(rt.block_on(probe_nat_pmp(loopback(), loopback(), ports())));
  EXPECT_TRUE(events.has("probe failed: Error::Io"));
}

}  // namespace
}  // namespace korva::portmap
