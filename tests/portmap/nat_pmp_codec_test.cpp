/*
 * Checks the NAT-PMP codec on raw bytes, without a socket. Requests are compared byte for byte,
 * and replies built by two helpers are decoded into typed values or a specific error. The
 * rejection table also fixes the order of the decoder's checks, because some packets are wrong in
 * more than one way.
 */
#include "portmap/nat_pmp_codec.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korva::portmap {
namespace {

using Bytes = std::vector<std::uint8_t>;
using K = NatPmpDecodeError::Kind;

// Builds a 16-byte mapping reply with its numbers in big-endian order and a fixed epoch of 7. A
// lifetime of 3600 is 0x0E10, so its bytes are 0, 0, 0x0E, 0x10. The opcode is written as given,
// so callers include the reply bit 0x80.
Bytes map_reply(std::uint8_t op, std::uint16_t result, std::uint16_t priv, std::uint16_t ext,
                std::uint32_t life) {
  return {0,
          op,
          static_cast<std::uint8_t>(result >> 8),
          static_cast<std::uint8_t>(result),
          0,
          0,
          0,
          7,
          static_cast<std::uint8_t>(priv >> 8),
          static_cast<std::uint8_t>(priv),
          static_cast<std::uint8_t>(ext >> 8),
          static_cast<std::uint8_t>(ext),
          static_cast<std::uint8_t>(life >> 24),
          static_cast<std::uint8_t>(life >> 16),
          static_cast<std::uint8_t>(life >> 8),
          static_cast<std::uint8_t>(life)};
}

// The real reply is 12 bytes, with epoch 0x0100, or 256. A larger len pads it with 0xee, which
// must not show up in the decoded values; a smaller one cuts it short.
Bytes address_reply(std::size_t len) {
  Bytes b{0, 0x80, 0, 0, 0, 0, 1, 0, 203, 0, 113, 7};
  b.resize(len, 0xee);
  return b;
}

TEST(NatPmpCodec, EncodesRequests) {
  EXPECT_EQ(encode_nat_pmp_request(NatPmpExternalAddressRequest{}), (Bytes{0, 0}));
  // The release of local port 40000.
  EXPECT_EQ(encode_nat_pmp_request(NatPmpPortMappingRequest{NatPmpProtocol::Udp, 40000, 0, 0}),
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x9C, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // The lifetime takes the last four bytes: 7200 is 0x1C20. The protocol is carried by the opcode,
  // 1 for UDP and 2 for TCP.
  EXPECT_EQ(encode_nat_pmp_request(NatPmpPortMappingRequest{NatPmpProtocol::Tcp, 1, 0x1234, 7200}),
            (Bytes{0, 2, 0, 0, 0, 1, 0x12, 0x34, 0, 0, 0x1c, 0x20}));
}

TEST(NatPmpCodec, DecodesPublicAddressOfAcceptedLengths) {
  // The rejection table holds 11 and 17 bytes, the lengths just outside this range.
  for (std::size_t len : {12u, 13u, 16u}) {
    auto r = decode_nat_pmp_response(address_reply(len));
    ASSERT_TRUE(r.ok()) << len;
    const auto& a = std::get<NatPmpPublicAddress>(r.value());
    EXPECT_EQ(a.public_ip.to_string(), "203.0.113.7");
    EXPECT_EQ(a.epoch_time, 256u);
  }
}

TEST(NatPmpCodec, DecodesPortMap) {
  // 0x81 is the reply bit plus opcode 1, so UDP; 130 below is 0x82, so TCP.
  auto r = decode_nat_pmp_response(map_reply(0x81, 0, 40000, 41000, 3600));
  ASSERT_TRUE(r.ok());
  const auto& m = std::get<NatPmpPortMap>(r.value());
  EXPECT_EQ(m.proto, NatPmpProtocol::Udp);
  EXPECT_EQ(m.private_port, 40000);
  EXPECT_EQ(m.external_port, 41000);
  EXPECT_EQ(m.lifetime_seconds, 3600u);
  EXPECT_EQ(
      std::get<NatPmpPortMap>(decode_nat_pmp_response(map_reply(130, 0, 1, 2, 3)).value()).proto,
      NatPmpProtocol::Tcp);
}

TEST(NatPmpCodec, RejectsBadReplies) {
  auto truncated = [](Bytes b, std::size_t n) {
    b.resize(n);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    K kind;
    const char* text;
  };
  // Version and reply bit are both wrong here, so expecting InvalidVersion proves that the version
  // is checked first.
  Bytes wrong_version = address_reply(12);
  wrong_version[0] = 1;
  wrong_version[1] = 0x00;
  Bytes not_reply = address_reply(12);
  not_reply[1] = 0x00;
  Bytes bad_op = address_reply(12);
  bad_op[1] = 0x83;
  // A mapping reply cut to 15 bytes is malformed when its result is 0, but one cut to 12 with
  // result 3 reports the network failure: the result code is judged before the mapping's own
  // length.
  const Case cases[] = {
      {"11 bytes", address_reply(11), K::Malformed, "Response is malformed"},
      {"17 bytes", address_reply(17), K::Malformed, "Response is malformed"},
      {"short mapping reply", truncated(map_reply(0x81, 0, 1, 2, 3), 15), K::Malformed,
       "Response is malformed"},
      {"short mapping reply, error first", truncated(map_reply(0x81, 3, 1, 2, 3), 12),
       K::NetworkFailure, "Server experienced a network failure"},
      {"version checked first", wrong_version, K::InvalidVersion, "Invalid version received"},
      {"no reply bit", not_reply, K::NotAResponse, "Packet does not appear to be a response"},
      {"opcode 3", bad_op, K::InvalidOpcode, "Invalid Opcode received"},
      {"result 6", map_reply(0x81, 6, 1, 2, 3), K::InvalidResultCode,
       "Invalid result code received"},
      {"result 1", map_reply(0x81, 1, 1, 2, 3), K::UnsupportedVersion,
       "Server does not support the version"},
      {"result 2", map_reply(0x81, 2, 1, 2, 3), K::NotAuthorizedOrRefused,
       "Operation is supported but not authorized"},
      {"result 4", map_reply(0x81, 4, 1, 2, 3), K::OutOfResources, "Server is out of resources"},
      {"result 5", map_reply(0x81, 5, 1, 2, 3), K::UnsupportedOpcode,
       "Server does not support this opcode"},
  };
  for (const auto& c : cases) {
    auto r = decode_nat_pmp_response(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_STREQ(r.error().display(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace korva::portmap
