#include "core/escaped_path.hpp"

#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace korva {
namespace {

using namespace std::string_literals;

// Each name is shown on one line as valid UTF-8, and read back to its bytes.
TEST(EscapedPath, ShowsEveryNameOnOneLineAndReadsItBack) {
  const std::string near_limit = std::string(250, 'n') + "\xff.txt";  // 255 bytes
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"photos/2024/a.jpg", "photos/2024/a.jpg"},
      {"caf\xc3\xa9 \xe2\x82\xac/\xef\xbf\xbd", "caf\xc3\xa9 \xe2\x82\xac/\xef\xbf\xbd"},
      {"in\xff", "in\\xff"},
      {"a\xfe\xff.txt", "a\\xfe\\xff.txt"},
      {"\xe2\x82", "\\xe2\\x82"},  // a cut sequence: each byte
      {"line\nbreak", "line\\nbreak"},
      {"tab\there", "tab\\there"},
      {"cr\r", "cr\\r"},
      {"nul\0end"s, "nul\\0end"},
      {"\x1b[31mred", "\\u{1b}[31mred"},
      {"del\x7f", "del\\u{7f}"},
      {"nel\xc2\x85", "nel\\u{85}"},
      {"back\\slash", "back\\\\slash"},
      // What a terminal acts on, and what reorders the text shown after it.
      {"X\x1b[2J\x1b]0;pwned\x07", "X\\u{1b}[2J\\u{1b}]0;pwned\\u{7}"},
      {"bs\x08" "del\x7f", "bs\\u{8}del\\u{7f}"},
      {"csi\xc2\x9b" "2J", "csi\\u{9b}2J"},
      {"doc\xe2\x80\xaetxt.exe", "doc\\u{202e}txt.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
       "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      // Their neighbours are text: a zero-width joiner, the marks, a dash.
      {"\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x94\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x94\xe2\x81\xa5\xe2\x81\xaa"},
      // Text that looks like an escape is not one.
      {"\\n\\x41\\u{41}", "\\\\n\\\\x41\\\\u{41}"},
      {near_limit, std::string(250, 'n') + "\\xff.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string shown = escaped_path(c.name);
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(is_valid_utf8(shown));
    EXPECT_EQ(shown.find_first_of("\n\r\t"s + '\0'), std::string::npos);
    EXPECT_EQ(unescaped_path(shown), c.name);
    // Between quotes: the same, and a quote inside escaped.
    const std::string in_quotes = quoted_path(c.name);
    EXPECT_EQ(in_quotes, '"' + c.shown + '"');
    EXPECT_EQ(unescaped_path(std::string_view(in_quotes).substr(1, in_quotes.size() - 2)), c.name);
  }
  EXPECT_EQ(quoted_path("say \"hi\"\xff"), R"("say \"hi\"\xff")");
  EXPECT_EQ(unescaped_path(R"(say \"hi\"\xff)"), "say \"hi\"\xff");
}

// What was never made by escaped_path is read as it stands.
TEST(EscapedPath, ABackslashThatStartsNoEscapeIsKept) {
  for (const std::string text :
       {"a\\", "a\\q", "\\x4", "\\xzz", "\\u{", "\\u{}", "\\u{110000000}"}) {
    EXPECT_EQ(unescaped_path(text), text);
  }
}

}  // namespace
}  // namespace korva
