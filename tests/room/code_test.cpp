#include "room/code.hpp"

#include <gtest/gtest.h>

namespace korva::room {
namespace {

TEST(NormalizeCode, KeepsOnlyAsciiLettersAndDigitsInUpperCase) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"ABC123", "ABC123"},
      {"ab-cd-ef", "ABCDEF"},
      {" a1 b2\tc3\n", "A1B2C3"},
      {"zZ09", "ZZ09"},
      {"--__..", ""},
      // Non-ASCII letters (here "é" and a full-width "Ａ") are dropped, not folded.
      {"caf\xC3\xA9"
       "1",
       "CAF1"},
      {"\xEF\xBC\xA1"
       "B",
       "B"},
      {std::string_view("a\0b", 3), "AB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_code(c.in), c.out) << "input: " << c.in;
  }
}

}  // namespace
}  // namespace korva::room
