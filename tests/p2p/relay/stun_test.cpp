/*
 * Checks the STUN binding messages: requests and responses are built, parsed back and compared, a
 * published example is decoded, and damaged datagrams must yield no result. Parsers report failure
 * through an empty optional rather than an exception, so the tests check for absence.
 */
#include "p2p/relay/stun.hpp"

#include <gtest/gtest.h>

namespace korva::p2p::stun {
namespace {

namespace ip = boost::asio::ip;
using Bytes = std::vector<uint8_t>;

TEST(Stun, BindingRequestAndResponseRoundTrip) {
  const auto t = new_transaction_id();
  auto req = make_binding_request(t);
  // A request is a bare header without attributes.
  ASSERT_EQ(req.size(), kHeaderSize);
  EXPECT_TRUE(is_stun_message(req));
  EXPECT_EQ(parse_binding_request(req), t);
  EXPECT_FALSE(parse_binding_response(req));

  const ip::udp::endpoint cases[] = {
      {ip::make_address("203.0.113.7"), 41641},
      {ip::make_address("2001:db8::1"), 3478},
      // Dual-stack sockets see IPv4 peers as mapped IPv6; the answer says IPv4.
      {ip::make_address("::ffff:192.0.2.1"), 9},
  };
  for (const auto& mapped : cases) {
    auto res = make_binding_response(t, mapped);
    EXPECT_FALSE(parse_binding_request(res));
    auto parsed = parse_binding_response(res);
    ASSERT_TRUE(parsed) << mapped;
    EXPECT_EQ(parsed->transaction, t);
    // The parsed address is plain IPv4, so it can't equal the mapped IPv6 input and needs its own
    // expectation.
    if (mapped.address().is_v6() && mapped.address().to_v6().is_v4_mapped()) {
      EXPECT_EQ(parsed->mapped, ip::udp::endpoint(ip::make_address("192.0.2.1"), 9));
    } else {
      EXPECT_EQ(parsed->mapped, mapped);
    }
  }
}

TEST(Stun, KnownResponseFromRfc5769) {
  // RFC 5769 2.2 (IPv4 response), without SOFTWARE, MESSAGE-INTEGRITY and
  // FINGERPRINT: XOR-MAPPED-ADDRESS 192.0.2.1:32853.
  Bytes msg{0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7,
            0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x00, 0x20,
            0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};
  auto parsed = parse_binding_response(msg);
  ASSERT_TRUE(parsed);
  // The port is XORed with the top half of the cookie: 0xa147 ^ 0x2112 = 0x8055, which is 32853.
  EXPECT_EQ(parsed->mapped, ip::udp::endpoint(ip::make_address("192.0.2.1"), 32853));
}

TEST(Stun, MalformedDatagramsAreIgnored) {
  const auto t = new_transaction_id();
  const auto good = make_binding_response(t, {ip::make_address("192.0.2.1"), 1});
  // Damages one byte of a valid response. Offsets 0 to 19 are the header (type, length at 2,
  // cookie at 4); the attribute follows, with its length at 22 and family at 25.
  auto changed = [&](size_t at, uint8_t v) {
    Bytes m = good;
    m[at] = v;
    return m;
  };
  struct Case {
    const char* name;
    Bytes msg;
  } cases[] = {
      {"short", Bytes(good.begin(), good.begin() + 10)},
      {"wrong cookie", changed(4, 0)},
      {"length disagrees", changed(3, 16)},
      {"top bits set (not STUN)", changed(0, 0x41)},
      {"attribute overruns", changed(23, 40)},
      {"unknown family", changed(25, 3)},
      {"error response", changed(1, 0x11)},
      {"no mapped address", Bytes(good.begin(), good.begin() + 20)},
  };
  for (auto& c : cases) {
    // The cut leaves only the header, whose length still counts the attribute. Zeroing it makes
    // the header consistent, so the missing address is the sole reason to refuse.
    if (std::string(c.name) == "no mapped address") c.msg[0] = 0x01, c.msg[1] = 0x01, c.msg[3] = 0;
    EXPECT_FALSE(parse_binding_response(c.msg)) << c.name;
  }
  // STUN messages start with two zero bits, and four bytes are also too short for a header.
  EXPECT_FALSE(is_stun_message(Bytes{0xc0, 0, 0, 0}));
}

}  // namespace
}  // namespace korva::p2p::stun
