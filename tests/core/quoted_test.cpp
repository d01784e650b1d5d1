/*
 * Runs a table through the quoting function: quotes, backslashes, controls and bidi controls are
 * escaped, other valid UTF-8 passes through, and ill-formed bytes become U+FFFD.
 */
#include "core/quoted.hpp"

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view in, out;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the text after the embedded NUL, and the split literals stop a hex escape
  // from swallowing the b that follows.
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
      {"a\xc2\x85" "b\xc2\x80\xc2\x9f", R"("a\u{85}b\u{80}\u{9f}")"},  // C1 controls
      {"\xc2\xa0", "\"\xc2\xa0\""},        // past them: no-break space
      {"a\xe2\x80\xae" "b\xe2\x81\xa6", R"("a\u{202e}b\u{2066}")"},  // bidi override, isolate
      {"K\xffVL", "\"K\xef\xbf\xbdVL\""},  // ill-formed byte
      {"\xe2\x82", "\"\xef\xbf\xbd\""},    // truncated sequence: one U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korva
