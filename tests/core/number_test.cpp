/*
 * Checks unsigned parsing at three integer widths and an addition that clamps at the top of
 * uint64_t, with a value or an exact error text folded into one variant so that a single equality
 * check serves both outcomes.
 */
#include "core/number.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <variant>

namespace korva {
namespace {

// Parses with T and returns the value or the error text.
template <class T>
std::variant<uint64_t, std::string> run(std::string_view text) {
  try {
    // Braces reject a narrowing conversion, so this compiles only for a T whose values all fit in
    // uint64_t.
    return uint64_t{parse_unsigned<T>(text)};
  } catch (const Error& e) {
    return e.full_text();
  }
}

using Result = std::variant<uint64_t, std::string>;

TEST(ParseUnsigned, TableOfCases) {
  const std::string empty(kIntEmpty), invalid(kIntInvalidDigit), large(kIntTooLarge);
  struct Case {
    std::function<Result(std::string_view)> parse;
    std::string_view text;
    Result want;
  };
  // Limits come in pairs: 65535 is the largest uint16_t and must parse, 65536 is one past it and
  // must not. Leading zeros, as in 065535, do not count towards the size.
  const Case cases[] = {
      {run<uint16_t>, "0", 0u},
      {run<uint16_t>, "+5", 5u},
      {run<uint16_t>, "007", 7u},
      {run<uint16_t>, "65535", 65535u},
      {run<uint16_t>, "065535", 65535u},
      {run<uint16_t>, "65536", large},
      {run<uint16_t>, "99999x", large},  // overflow is seen before the bad digit
      {run<uint16_t>, "", empty},
      {run<uint16_t>, "+", invalid},
      {run<uint16_t>, "++1", invalid},
      {run<uint16_t>, "-0", invalid},
      {run<uint16_t>, "-1", invalid},
      {run<uint16_t>, " 1", invalid},
      {run<uint16_t>, "1 ", invalid},
      {run<uint16_t>, "1_000", invalid},
      {run<uint16_t>, "0x10", invalid},
      {run<uint16_t>, "\xef\xbc\x91", invalid},  // full-width digit one
      {run<uint32_t>, "4294967295", 4294967295u},
      {run<uint32_t>, "4294967296", large},
      {run<uint64_t>, "18446744073709551615", 18446744073709551615u},
      {run<uint64_t>, "18446744073709551616", large},
      {run<uint64_t>, "99999999999999999999", large},
      {run<uint64_t>, "+18446744073709551615", 18446744073709551615u},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.text), c.want) << c.text;
}

TEST(SaturatingAdd, StopsAtTheLargestValue) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(saturating_add(2, 3), 5u);
  // The sum lands exactly on kMax here; one more, as in the next check, would wrap to 0 in plain
  // uint64_t arithmetic.
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add(kMax - 1, 2), kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);
}

}  // namespace
}  // namespace korva
