#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace korva {
namespace {

constexpr std::string_view R = "\xef\xbf\xbd";  // U+FFFD

std::string rep(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += R;
  return s;
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\x80", rep(1)},              // lone continuation
      {"\x80\xbf", rep(2)},          // each continuation on its own
      {"\xc0\xaf", rep(2)},          // overlong lead bytes are never valid
      {"\xe0\x80\xaf", rep(3)},      // overlong 3-byte
      {"\xed\xa0\x80", rep(3)},      // surrogate
      {"\xf4\x90\x80\x80", rep(4)},  // above U+10FFFF
      {"\xf5\x80", rep(2)},          //
      {"\xff", rep(1)},              //
      {"\xe2\x82", rep(1)},          // truncated at the end: one for the prefix
      {"\xf0\x9f\x98", rep(1)},      //
      {"\xf0\x9f\x98"
       "a",
       rep(1) + "a"},  // truncated before ASCII
      {"\xe2\x82\xc3\xa9", rep(1) + "\xc3\xa9"},
      // The Unicode standard's own example for this practice.
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       "a" + rep(3) + "b" + rep(1) + "c" + rep(2) + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
  EXPECT_TRUE(is_valid_utf8(std::string_view("\0", 1)));
  EXPECT_TRUE(is_valid_utf8("\xf4\x8f\xbf\xbf"));  // U+10FFFF
}

// The definition of UTF-8, written the slow way: bit patterns, then the
// shortest form, no surrogates, nothing above U+10FFFF.
bool valid_by_definition(const std::string& s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = b(0);
  size_t len = b0 < 0x80             ? 1
               : (b0 & 0xe0) == 0xc0 ? 2
               : (b0 & 0xf0) == 0xe0 ? 3
               : (b0 & 0xf8) == 0xf0 ? 4
                                     : 0;
  if (len == 0 || len != s.size()) return false;
  uint32_t cp = len == 1 ? b0 : b0 & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xc0) != 0x80) return false;
    cp = cp << 6 | (b(i) & 0x3f);
  }
  const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= min[len] && (cp < 0xd800 || cp > 0xdfff) && cp <= 0x10ffff;
}

TEST(Utf8, EveryLeadAndSecondByteAgreesWithTheDefinition) {
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      std::string s{static_cast<char>(b0), static_cast<char>(b1)};
      // Fill up with continuation bytes to the length the lead byte asks for.
      const size_t want = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 1;
      if (want == 1) s.resize(1);
      while (s.size() < want) s += '\x80';
      ASSERT_EQ(is_valid_utf8(s), valid_by_definition(s)) << b0 << " " << b1;
      if (!is_valid_utf8(s)) {
        ASSERT_TRUE(is_valid_utf8(utf8_lossy(s)));
        ASSERT_NE(utf8_lossy(s).find(R), std::string::npos);
      }
    }
  }
}

TEST(Utf8, PathToUtf8IsLossy) {
  EXPECT_EQ(path_to_utf8("/tmp/caf\xc3\xa9/x"), "/tmp/caf\xc3\xa9/x");
  EXPECT_EQ(path_to_utf8("dir/\xff\xfe.txt"), "dir/" + rep(2) + ".txt");
}

TEST(Utf8, TrimUnicodeWhitespace) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xe3\x80\x80x\xc2\xa0", "x"},                              // U+3000, U+00A0
      {"\xc2\x85\xe1\x9a\x80x\xe2\x80\xa8\xe2\x80\xa9", "x"},      // U+0085 U+1680 U+2028 U+2029
      {"\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\xaf\xe2\x81\x9f", "x"},  // U+2000 U+200A U+202F U+205F
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is no White_Space
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},                          // nor is the BOM
      {"\xa0x\xa0", "\xa0x\xa0"},                                  // bare bytes stay
      {" \xc2", "\xc2"},                                           //
      {"a\xe3\x80", "a\xe3\x80"},                                  // truncated U+3000
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(Utf8, TrimAsciiWhitespaceAndCase) {
  EXPECT_EQ(trim_ascii_whitespace(" \t\r\n\fa b\n "), "a b");
  EXPECT_EQ(trim_ascii_whitespace("\xc2\xa0x "), "\xc2\xa0x");
  EXPECT_EQ(trim_ascii_whitespace("   "), "");
  EXPECT_EQ(to_ascii_lower("AbC-\xc3\x84Z"), "abc-\xc3\x84z");
  EXPECT_EQ(to_ascii_upper("aBc-\xc3\xa4z"), "ABC-\xc3\xa4Z");
}

TEST(Utf8, AppendEncodesScalarsAndReplacesTheRest) {
  struct Case {
    char32_t cp;
    std::string_view out;
  };
  const Case cases[] = {
      {U'A', "A"},
      {0x7f, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xfffd, R},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10ffff, "\xf4\x8f\xbf\xbf"},
      {0xd800, R},
      {0xdfff, R},
      {0x110000, R},
  };
  for (const auto& c : cases) {
    std::string out;
    append_utf8(out, c.cp);
    EXPECT_EQ(out, c.out) << static_cast<uint32_t>(c.cp);
  }
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
  const std::string text = "a\u00e9\u4e2d\U0001F600z";  // 1, 2, 3 and 4 bytes
  EXPECT_EQ(utf8_prefix(text, 0), "");
  EXPECT_EQ(utf8_prefix(text, 2), "a\u00e9");
  EXPECT_EQ(utf8_prefix(text, 4), "a\u00e9\u4e2d\U0001F600");
  EXPECT_EQ(utf8_prefix(text, 9), text);
  // A sequence cut short at the end stays whole, never read past.
  EXPECT_EQ(utf8_prefix("a\xe4\xb8", 2), "a\xe4\xb8");
}

TEST(Utf8Prefix, WithinBytesEndsBetweenCharacters) {
  const std::string text = "a\u00e9\u4e2d\U0001F600z";  // 1, 2, 3, 4 and 1 bytes
  // The longest whole-character start for each byte budget.
  const size_t kept[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11, 11};
  for (size_t max = 0; max < std::size(kept); ++max) {
    EXPECT_EQ(utf8_prefix_within(text, max), text.substr(0, kept[max])) << max;
  }
}

}  // namespace
}  // namespace korva
