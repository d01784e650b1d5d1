/*
 * Checks the PCP codec on raw bytes, without a socket. Encoded requests are compared by byte
 * range, and replies built by two helpers are decoded into announce or map data, a decode error or
 * a server result code. The tables place lengths on both sides of each limit, which shows which
 * check rejects a packet.
 */
#include "portmap/pcp_codec.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korva::portmap {
namespace {

using Bytes = std::vector<std::uint8_t>;
using K = PcpDecodeError::Kind;
namespace ip = boost::asio::ip;

// Builds a reply header in a zeroed buffer, with version 2. Lifetime and epoch are 4-byte
// big-endian numbers, so setting their last bytes gives 120 and 9. The len must be at least 12, or
// the writes run past the buffer.
Bytes header(std::uint8_t op, std::uint8_t result, std::size_t len) {
  Bytes b(len, 0);
  b[0] = 2;
  b[1] = op;
  b[3] = result;
  b[7] = 120;  // lifetime
  b[11] = 9;   // epoch
  return b;
}

// The default of 60 bytes is the 24-byte header plus 36 bytes of map data. The nonce fills bytes
// 24 to 35, so len must be at least 36; ports and address are written only when all 60 fit. Local
// port 0x9c40 is 40000 and external port 0x9c41 is 40001.
Bytes map_reply(std::uint8_t protocol, std::size_t len = 60) {
  Bytes b = header(0x81, 0, len);
  for (int i = 0; i < 12; ++i) b[24 + i] = static_cast<std::uint8_t>(i + 1);
  if (len > 36) b[36] = protocol;
  if (len >= 60) {
    b[40] = 0x9c;
    b[41] = 0x40;
    b[42] = 0x9c;
    b[43] = 0x41;
    auto a = ipv4_mapped(ip::make_address_v4("203.0.113.5")).to_bytes();
    std::copy(a.begin(), a.end(), b.begin() + 44);
  }
  return b;
}

TEST(PcpCodec, EncodesMapRequestWithoutPreference) {
  PcpNonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  PcpRequest req{3600, ipv4_mapped(ip::make_address_v4("192.168.1.20")),
                 PcpMapData{nonce, PcpProtocol::Udp, 40000, 0, ipv4_mapped(ip::address_v4::any())}};
  Bytes b = encode_pcp_request(req);
  ASSERT_EQ(b.size(), 60u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{2, 1, 0, 0, 0, 0, 0x0e, 0x10}));
  // The client address fills bytes 8 to 23 in IPv4-mapped form, so its last six bytes are ff ff
  // and the four IPv4 bytes.
  EXPECT_EQ(Bytes(b.begin() + 18, b.begin() + 24), (Bytes{0xff, 0xff, 192, 168, 1, 20}));
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 36), Bytes(nonce.begin(), nonce.end()));
  // Protocol 17 is followed by three zero bytes, then the local port.
  EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 42), (Bytes{0x11, 0, 0, 0, 0x9c, 0x40}));
  // Without a preference, the external port is 0 and the address is the IPv4-mapped form of the
  // any address, not sixteen zero bytes.
  Bytes tail{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(b.begin() + 42, b.end()), tail);
}

TEST(PcpCodec, EncodesAnnounce) {
  Bytes b = encode_pcp_request({0, ipv4_mapped(ip::make_address_v4("10.0.0.2")), PcpAnnounce{}});
  // An announce is the header alone: opcode, lifetime and the rest stay 0.
  Bytes want(24, 0);
  want[0] = 2;
  want[18] = want[19] = 0xff;
  want[20] = 10;
  want[23] = 2;
  EXPECT_EQ(b, want);
}

TEST(PcpCodec, DecodesAnnounceAndMap) {
  // These are the shortest and longest replies accepted; 23 and 1101 bytes are rejected below.
  for (std::size_t len : {24u, 1100u}) {
    auto r = decode_pcp_response(header(0x80, 0, len));
    ASSERT_TRUE(r.ok()) << len;
    EXPECT_TRUE(std::holds_alternative<PcpAnnounce>(r.value().data));
    EXPECT_EQ(r.value().lifetime_seconds, 120u);
    EXPECT_EQ(r.value().epoch_time, 9u);
  }
  for (std::size_t len : {60u, 80u}) {  // options after the MAP data are ignored
    auto r = decode_pcp_response(map_reply(17, len));
    ASSERT_TRUE(r.ok()) << len;
    const auto& m = std::get<PcpMapData>(r.value().data);
    EXPECT_EQ(m.protocol, PcpProtocol::Udp);
    EXPECT_EQ(m.local_port, 40000);
    EXPECT_EQ(m.external_port, 40001);
    EXPECT_EQ(ipv4_unmapped(m.external_address)->to_string(), "203.0.113.5");
    // The nonce's last byte, which shows that all twelve were copied.
    EXPECT_EQ(m.nonce[11], 12);
  }
}

TEST(PcpCodec, RejectsBadReplies) {
  struct Case {
    const char* name;
    Bytes bytes;
    K kind;
    const char* text;
  };
  // Its version is 0 too, but at 8 bytes it must fail as malformed: the length is checked before
  // the version.
  Bytes nat_pmp_error{0, 0x81, 0, 1, 0, 0, 0, 0};
  // A map reply of 59 bytes passes the general length check and fails only on its opcode data,
  // hence the different kind.
  const Case cases[] = {
      {"23 bytes", header(0x80, 0, 23), K::Malformed, "Response is malformed"},
      {"1101 bytes", header(0x80, 0, 1101), K::Malformed, "Response is malformed"},
      {"nat-pmp error reply", nat_pmp_error, K::Malformed, "Response is malformed"},
      {"version 0",
       [] {
         Bytes b = header(0x80, 0, 24);
         b[0] = 0;
         return b;
       }(),
       K::InvalidVersion, "Invalid version received"},
      {"peer reply", header(0x82, 0, 24), K::InvalidOpcode, "Invalid Opcode received"},
      {"no reply bit", header(0x01, 0, 24), K::NotAResponse,
       "Packet does not appear to be a response"},
      {"result 14", header(0x80, 14, 24), K::InvalidResultCode, "Invalid result code received"},
      {"map of 59 bytes", map_reply(17, 59), K::InvalidOpcodeData, "Invalid opcode data received"},
      {"map protocol 1", map_reply(1), K::InvalidOpcodeData, "Invalid opcode data received"},
  };
  for (const auto& c : cases) {
    auto r = decode_pcp_response(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    ASSERT_EQ(r.error().kind, PcpProtocolError::Kind::DecodeError) << c.name;
    EXPECT_EQ(r.error().decode->kind, c.kind) << c.name;
    EXPECT_STREQ(r.error().decode->display(), c.text) << c.name;
    EXPECT_STREQ(r.error().display(), "Error::DecodeError");
  }
}

TEST(PcpCodec, ReportsResultCodes) {
  // Result 2 is a known code and is passed on as a server error, while 14 in the table above is
  // unknown and counts as a decode error.
  auto r = decode_pcp_response(header(0x81, 2, 60));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PcpProtocolError::Kind::ErrorCode);
  EXPECT_EQ(*r.error().code, PcpResultCode::NotAuthorized);
  EXPECT_STREQ(display(*r.error().code), "operation not authorized");
  EXPECT_STREQ(r.error().display(), "PCP error code");
}

TEST(PcpCodec, MappedAddresses) {
  // The IPv4 address is in the last four bytes here too, but without the ff ff before it this is
  // not a mapped address.
  EXPECT_FALSE(ipv4_unmapped(ip::make_address_v6("::203.0.113.5")));
  EXPECT_FALSE(ipv4_unmapped(ip::make_address_v6("2001:db8::1")));
  EXPECT_EQ(ipv4_unmapped(ip::make_address_v6("::ffff:203.0.113.5"))->to_string(), "203.0.113.5");
}

}  // namespace
}  // namespace korva::portmap
