/*
 * Checks the unpadded URL-safe codec and the padded standard one against fixed vectors, round
 * trips and malformed text. Both decoders have the same signature, so one helper takes either as a
 * function pointer and searches the thrown Error's text for the expected reason.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace korva {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, KnownVectors) {
  struct Case {
    std::string_view plain, url, standard;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg=="},
      {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg=="},
      {"fooba", "Zm9vYmE", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_", "+/+/"},
      {"\xfb\xff", "-_8", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.plain), c.url);
    EXPECT_EQ(base64_encode(c.plain), c.standard);
    EXPECT_EQ(base64url_decode(c.url), bytes_of(c.plain)) << c.url;
    EXPECT_EQ(base64_decode(c.standard), bytes_of(c.plain)) << c.standard;
  }
}

TEST(Base64, RoundTripsEveryLength) {
  std::vector<uint8_t> data;
  // Lengths 0 to 69 cover every remainder modulo 3. The new byte is appended after the checks, so
  // the first pass tests empty input.
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(base64url_decode(base64url_encode(data)), data);
    EXPECT_EQ(base64_decode(base64_encode(data)), data);
    // The cast keeps the value modulo 256: n = 7 gives 270, stored as 14.
    data.push_back(static_cast<uint8_t>(n * 37 + 11));
  }
}

void expect_error(std::vector<uint8_t> (*decode)(std::string_view), std::string_view text,
                  std::string_view reason) {
  try {
    decode(text);
    ADD_FAILURE() << "decoded " << text;
  } catch (const Error& e) {
    EXPECT_NE(e.full_text().find(reason), std::string::npos) << text << ": " << e.full_text();
  }
}

TEST(Base64, UrlDecodeIsStrict) {
  struct Case {
    std::string_view text, reason;
  };
  // A lone last character brings 6 bits, too few for a byte. "Zh" holds 12 bits: 8 make "f" and
  // the other 4 must be zero, but here they are 0001.
  const Case cases[] = {
      {"Zg==", "character '='"},      // padding is not allowed
      {"Zm8=", "character '='"},      //
      {"=Zm8", "character '='"},      //
      {"Zm+v", "character '+'"},      // standard alphabet
      {"Zm/v", "character '/'"},      //
      {"Zm9v Yg", "character"},       // white space
      {"Zm9v\xc3\xa9", "byte 0xc3"},  // non-ASCII
      {"Z", "length"},                // 4n+1
      {"Zm9vY", "length"},            //
      {"Zh", "unused bits"},          // "f" is "Zg"
      {"Zm9", "unused bits"},         // "fo" is "Zm8"
  };
  for (const auto& c : cases) expect_error(base64url_decode, c.text, c.reason);
}

TEST(Base64, StandardDecodeIsStrict) {
  struct Case {
    std::string_view text, reason;
  };
  // A length that is not a multiple of 4 is reported as such; with a valid length, misplaced or
  // surplus '=' is a padding error. "Zm9=" leaves 2 unused bits, 01 instead of 00.
  const Case cases[] = {
      {"Zg", "length"},        {"Zg=", "length"},       {"Zm9vY===", "padding"},
      {"Zg=a", "padding"},     {"=Zg=", "padding"},     {"Zm-v", "character '-'"},
      {"Zh==", "unused bits"}, {"Zm9=", "unused bits"}, {"Z===", "padding"},
  };
  for (const auto& c : cases) expect_error(base64_decode, c.text, c.reason);
}

}  // namespace
}  // namespace korva
