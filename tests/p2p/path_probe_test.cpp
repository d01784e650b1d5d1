// The path probe codec: what goes out comes back, and any change to a probe,
// a wrong key or a cut-off datagram is refused.
#include "p2p/path_probe.hpp"

#include <gtest/gtest.h>

#include "p2p/relay/stun.hpp"

namespace korva::p2p::probe {
namespace {

Key test_key(uint8_t seed) {
  std::array<uint8_t, kExporterBytes> bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return Key::from_exporter(bytes);
}

Message addrs_message() {
  Message m;
  m.kind = Kind::Addrs;
  m.sender_side = 1;
  m.tx = new_tx_id();
  m.addrs = {UdpAddr(boost::asio::ip::make_address("203.0.113.7"), 41641),
             UdpAddr(boost::asio::ip::make_address("2001:db8::1"), 5)};
  return m;
}

TEST(PathProbe, RoundTripsEveryKind) {
  const auto key = test_key(1);
  for (auto kind : {Kind::Ping, Kind::Pong, Kind::Addrs}) {
    Message m = addrs_message();
    m.kind = kind;
    if (kind != Kind::Addrs) m.addrs.clear();
    const auto bytes = encode(key, m);
    EXPECT_TRUE(looks_like_probe(bytes));
    EXPECT_EQ(tag_of(bytes), key.tag);
    // Never taken for STUN or for a QUIC v1 packet.
    EXPECT_FALSE(stun::is_stun_message(bytes));
    EXPECT_FALSE(bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0 && bytes[4] == 1);
    auto back = decode(key, bytes);
    ASSERT_TRUE(back) << static_cast<int>(kind);
    EXPECT_EQ(back->kind, kind);
    EXPECT_EQ(back->sender_side, m.sender_side);
    EXPECT_EQ(back->tx, m.tx);
    EXPECT_EQ(back->addrs, m.addrs);
  }
}

TEST(PathProbe, RefusesAnyChangeWrongKeyAndCutOffs) {
  const auto key = test_key(1);
  const auto good = encode(key, addrs_message());
  // Every single byte flipped: magic, tag, kind, side, tx id, body and MAC.
  for (size_t i = 0; i < good.size(); ++i) {
    auto bad = good;
    bad[i] ^= 0x01;
    EXPECT_FALSE(decode(key, bad)) << "byte " << i;
  }
  for (size_t n : {size_t{0}, size_t{10}, good.size() - 1}) {
    EXPECT_FALSE(decode(key, std::span(good).first(n))) << n << " bytes";
  }
  auto longer = good;
  longer.push_back(0);
  EXPECT_FALSE(decode(key, longer));
  auto other = test_key(1);
  other.mac_key[31] ^= 0x80;  // same tag, other MAC key
  EXPECT_FALSE(decode(other, good));
}

TEST(PathProbe, AddressListIsBounded) {
  const auto key = test_key(3);
  Message m = addrs_message();
  m.addrs.assign(kMaxAddrs + 5, m.addrs.front());
  auto back = decode(key, encode(key, m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->addrs.size(), kMaxAddrs);
}

}  // namespace
}  // namespace korva::p2p::probe
