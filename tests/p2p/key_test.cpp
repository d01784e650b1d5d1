/*
 * Checks that a signature binds to its message, that keys and ids survive conversion to bytes and
 * hex, and that malformed ids are refused.
 */
#include "p2p/key.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace korva::p2p {
namespace {

TEST(Key, SignVerifyAndHexRoundTrip) {
  auto secret = SecretKey::generate();
  auto id = secret.public_key();
  std::array<uint8_t, 3> msg{1, 2, 3};
  auto sig = secret.sign(msg);
  EXPECT_TRUE(id.verify(msg, sig));
  // One changed byte, 1 to 9, must be enough to make the old signature fail.
  msg[0] = 9;
  EXPECT_FALSE(id.verify(msg, sig));
  EXPECT_EQ(EndpointId::parse(id.to_hex()), id);
  EXPECT_EQ(id.fmt_short(), id.to_hex().substr(0, 10));
  EXPECT_EQ(SecretKey::from_bytes(secret.to_bytes()).public_key(), id);
}

TEST(Key, KnownSeedGivesKnownId) {
  // RFC 8032 test 1.
  std::array<uint8_t, 32> seed{0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                               0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                               0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  // A fixed vector catches a wrong but self-consistent derivation, which the round trip above
  // would pass.
  EXPECT_EQ(SecretKey::from_bytes(seed).public_key().to_hex(),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(Key, ParseRejectsBadText) {
  // The third text has 64 characters but starts with two that are not hex; the last has 66 digits,
  // one byte too many.
  for (const char* bad : {"", "abc", "zz5a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
                          "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a00"}) {
    EXPECT_FALSE(EndpointId::try_parse(bad)) << bad;
    EXPECT_THROW(EndpointId::parse(bad), Error) << bad;
  }
  // Upper-case digits are accepted, though to_hex writes lower case.
  EXPECT_TRUE(EndpointId::try_parse("D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A"));
}

}  // namespace
}  // namespace korva::p2p
