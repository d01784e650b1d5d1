#include "core/quoted.hpp"

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view in, out;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", R"("")"},
      {"KRVL", R"("KRVL")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {"a\0b"sv, R"("a\0b")"},
      {"\x01", R"("\u{1}")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x1f\x7f", R"("\u{1f}\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\x85", "\"\xc2\x85\""},        // C1 controls stay as they are
      {"K\xffVL", "\"K\xef\xbf\xbdVL\""},  // ill-formed byte
      {"\xe2\x82", "\"\xef\xbf\xbd\""},    // truncated sequence: one U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korva
