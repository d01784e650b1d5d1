/*
 * Runs the PCP map, release and probe calls against a fake gateway on loopback and checks both the
 * bytes sent and the errors returned. A test scripts the gateway's reply first, then blocks on the
 * call through the runtime, then reads the datagrams the gateway recorded. Expected packets are
 * written out byte by byte, so a change of field order or width shows up here. The failure cases
 * pin the error kind, its text and the log line together.
 */
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "portmap/protocols.hpp"
#include "portmap_test_util.hpp"
#include "support/fake_gateway_udp.hpp"

namespace korva::portmap {
namespace {

using test::Bytes;
using test::FakePcpGateway;
using test_util::loopback;

const Bytes kLoopbackMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};

class PcpTest : public ::testing::Test {
 protected:
  // The second field is the NAT-PMP port, which none of these tests is about.
  GatewayPorts ports() { return GatewayPorts{gw.port(), 1}; }
  // Blocks until the mapping of UDP port 40000 succeeds or fails, so the gateway must be scripted
  // before this is called.
  Result<Mapping, MappingError> request(std::optional<ExternalAddress> preferred = std::nullopt) {
    return rt.block_on(
        request_pcp_mapping(loopback(), 40000, loopback(), preferred, Protocol::Udp, ports()));
  }

  Runtime rt{2};
  FakePcpGateway gw;
};

TEST_F(PcpTest, MapsPort) {
  gw.set_lifetime(120);
  auto r = request();
  ASSERT_TRUE(r.ok()) << r.error().report();
  const auto& m = std::get<PcpMapping>(r.value().record);
  EXPECT_EQ(m.external_port, 46000);
  EXPECT_EQ(m.external_address.to_string(), "198.51.100.4");
  EXPECT_EQ(m.lifetime_seconds, 120u);
  EXPECT_EQ(m.local_port, 40000);
  auto reqs = gw.server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Bytes& b = reqs[0];
  ASSERT_EQ(b.size(), 60u);
  // Version 2, opcode 1 (map), two reserved bytes, then the requested lifetime in big-endian
  // order: 0x0e10 is 3600 s. The gateway grants 120 s, and the mapping above must hold the granted
  // value.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{2, 1, 0, 0, 0, 0, 0x0e, 0x10}));
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 24), kLoopbackMapped);
  // The mapping has to keep the nonce that was sent, because the release sends it again.
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 36), Bytes(m.nonce.begin(), m.nonce.end()));
  // Protocol 0x11 is 17 (UDP), followed by three reserved bytes and the local port: 0x9c40 is
  // 40000.
  EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 42), (Bytes{0x11, 0, 0, 0, 0x9c, 0x40}));
  Bytes no_preference{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(b.begin() + 42, b.end()), no_preference);

  // Every request draws a new nonce.
  auto again = request();
  ASSERT_TRUE(again.ok());
  EXPECT_NE(std::get<PcpMapping>(again.value().record).nonce, m.nonce);
}

TEST_F(PcpTest, SuggestsPreferredAddress) {
  auto r = request(ExternalAddress{boost::asio::ip::make_address_v4("198.51.100.4"), 41000});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().external().port, 41000);
  const Bytes b = gw.server().requests()[0];
  Bytes want{0xa0, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 51, 100, 4};
  EXPECT_EQ(Bytes(b.begin() + 42, b.end()), want);
}

TEST_F(PcpTest, RejectsBadReplies) {
  using K = PcpError::Kind;
  // Builds a script that overwrites bytes of the gateway's normal reply from offset `at`, so one
  // field is wrong and the rest stays valid. The patch must end within the reply, as the copy does
  // not grow it.
  auto patch = [](std::size_t at, Bytes with) {
    return [at, with](const Bytes&, std::optional<Bytes> normal) -> std::optional<Bytes> {
      Bytes b = normal.value_or(Bytes(60, 0));
      std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
      return b;
    };
  };
  auto replace = [](Bytes reply) {
    return [reply](const Bytes&, std::optional<Bytes>) -> std::optional<Bytes> { return reply; };
  };
  // A bare 24-byte header: version 2 and 0x80, which is the response bit with opcode 0 (announce).
  // The refusal below uses 0x81, a map response, with result code 2.
  Bytes announce(24, 0);
  announce[0] = 2;
  announce[1] = 0x80;
  Bytes refused = announce;
  refused[1] = 0x81;
  refused[3] = 2;
  struct Case {
    const char* name;
    test::FakeUdpServer::Script script;
    K kind;
    const char* text;
  };
  // Offsets in the 60-byte reply: protocol at 36, local port at 40, external port at 42, external
  // address from 44. Offset 54 is thus the 0xff 0xff marker, and clearing it leaves an address
  // that is not IPv4-mapped.
  const std::vector<Case> cases = {
      {"nonce checked first",
       [](const Bytes&, std::optional<Bytes> n) -> std::optional<Bytes> {
         Bytes b = n.value_or(Bytes(60, 0));
         b[24] ^= 0xff;
         // Byte 41 is the low byte of the local port, so 40000 becomes 40001. With nonce and port
         // both wrong, the reported kind shows which check runs first.
         b[41] ^= 0x01;
         return b;
       },
       K::NonceMissmatch, "received nonce does not match sent request"},
      {"other protocol", patch(36, {6}), K::ProtocolMissmatch,
       "received mapping does not match the requested protocol"},
      {"other local port", patch(40, {0x9c, 0x41}), K::PortMissmatch,
       "received mapping is for a local port that does not match the requested one"},
      {"zero external port", patch(42, {0, 0}), K::ZeroExternalPort,
       "received 0 external port for mapping"},
      {"ipv4-compatible address", patch(54, {0, 0}), K::NotIpv4,
       "received external address is not ipv4"},
      {"announce reply", replace(announce), K::InvalidAnnounce,
       "received an announce response for a map request"},
      {"result code", replace(refused), K::Protocol, "Protocol error during PCP"},
      {"nat-pmp reply", replace(Bytes{0, 0x81, 0, 1, 0, 0, 0, 0}), K::Protocol,
       "Protocol error during PCP"},
      {"silence",
       [](const Bytes&, std::optional<Bytes>) -> std::optional<Bytes> { return std::nullopt; },
       K::Io, "IO error during PCP"},
  };
  for (const auto& c : cases) {
    gw.server().script(c.script);
    // A new recorder for each case, so a log line from an earlier case cannot satisfy the check.
    test_util::Events events;
    auto r = request();
    ASSERT_FALSE(r.ok()) << c.name;
    const auto& e = std::get<PcpError>(r.error().source);
    EXPECT_EQ(e.kind, c.kind) << c.name;
    EXPECT_STREQ(e.display(), c.text) << c.name;
    EXPECT_STREQ(r.error().display(), "PCP mapping failed");
    EXPECT_TRUE(events.has("PCP mapping request failed")) << c.name;
  }
}

TEST_F(PcpTest, ErrorDetails) {
  gw.server().script_reply(std::nullopt);
  auto r = request();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(std::get<PcpError>(r.error().source).io->text, "read timeout");

  Bytes refused(60, 0);
  refused[0] = 2;
  refused[1] = 0x81;
  refused[3] = 2;
  gw.server().script_reply(refused);
  r = request();
  ASSERT_FALSE(r.ok());
  const auto& proto = *std::get<PcpError>(r.error().source).protocol;
  EXPECT_EQ(proto.kind, PcpProtocolError::Kind::ErrorCode);
  EXPECT_EQ(*proto.code, PcpResultCode::NotAuthorized);
  EXPECT_NE(r.error().report().find("operation not authorized"), std::string::npos);
}

TEST_F(PcpTest, ReleaseDeletesWithStoredNonce) {
  // Built by hand with a fixed nonce, so the whole expected packet can be written down.
  PcpMapping m{PcpProtocol::Udp,
               loopback(),
               40000,
               loopback(),
               46000,
               Ipv4::loopback(),
               3600,
               PcpNonce{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}};
  ASSERT_TRUE(rt.block_on(release_pcp_mapping(m, ports())).ok());
  // Makes sure the datagram has been recorded before requests()[0] is read.
  ASSERT_TRUE(gw.server().wait_for_requests(1));
  // Lifetime 0 turns a map request into a delete. The suggested port and address in the tail are
  // zero too, although the mapping held port 46000.
  Bytes want{2, 1, 0, 0, 0, 0, 0, 0};
  want.insert(want.end(), kLoopbackMapped.begin(), kLoopbackMapped.end());
  want.insert(want.end(), m.nonce.begin(), m.nonce.end());
  Bytes tail{0x11, 0, 0, 0, 0x9c, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(gw.server().requests()[0], want);
}

TEST_F(PcpTest, Probe) {
  EXPECT_TRUE(rt.block_on(probe_pcp(loopback(), loopback(), ports())));
  const Bytes announce = gw.server().requests().back();
  ASSERT_EQ(announce.size(), 24u);
  // Opcode 0 with lifetime 0: the probe sends an announce, which creates no mapping.
  EXPECT_EQ(Bytes(announce.begin(), announce.begin() + 8), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));

  test_util::Events events;
  // Turns the reply into a map response (0x81) of full map length for protocol 17. It is well
  // formed but answers another question, so the probe must report false.
  gw.server().script([](const Bytes&, std::optional<Bytes> n) -> std::optional<Bytes> {
    Bytes b = n.value_or(Bytes(24, 0));
    b[1] = 0x81;
    b.resize(60, 0);
    b[36] = 17;
    return b;
  });
  EXPECT_FALSE(rt.block_on(probe_pcp(loopback(), loopback(), ports())));
  EXPECT_TRUE(events.has("server returned an unexpected response type for probe"));
}

}  // namespace
}  // namespace korva::portmap
