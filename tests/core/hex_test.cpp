/*
 * Checks that bytes encode to lower-case hex and decode back, and that malformed text is refused.
 */
#include "core/hex.hpp"

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(Hex, EncodesLowerCaseAndRoundTrips) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string hex;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xf0}, "0ff0"},
      {{0xde, 0xad, 0xbe, 0xef, 0x01, 0x9a}, "deadbeef019a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(c.bytes), c.hex);
    EXPECT_EQ(from_hex(c.hex), c.bytes) << c.hex;
  }
}

TEST(Hex, DecodeAcceptsEitherCaseAndRejectsBadInput) {
  EXPECT_EQ(from_hex("DEADbeef"), (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  // Odd lengths, non-hex digits, white space, a prefix and a sign each give an empty optional
  // instead of an exception.
  for (std::string_view bad : {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "-1"}) {
    EXPECT_FALSE(from_hex(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace korva
