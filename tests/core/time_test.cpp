/*
 * Checks the conversions between clock times and text: RFC 3339 in UTC, RFC 3339 with its offset
 * kept, and local time with milliseconds. Expected instants are built from calendar fields by a
 * helper, so the parsers are not tested against themselves. The local time test changes the
 * process-wide TZ variable and puts it back at the end, since later tests in the same process
 * would see it.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

namespace korva {
namespace {

using namespace std::chrono;

// Builds the instant from UTC fields. The sum is counted in nanoseconds, so with a 64-bit count
// only years from about 1678 to 2261 fit.
SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds frac = {}) {
  return SystemTime(duration_cast<SystemTime::duration>(
      (sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + frac)
          .time_since_epoch()));
}

TEST(Time, FormatRfc3339IsUtcWholeSeconds) {
  EXPECT_EQ(format_rfc3339(at(2026, 12, 13, 7, 45, 6, milliseconds{123})), "2026-12-13T07:45:06Z");
  EXPECT_EQ(format_rfc3339(at(1970, 1, 1, 0, 0, 0)), "1970-01-01T00:00:00Z");
  // Before the epoch the second is floored, not rounded towards zero.
  EXPECT_EQ(format_rfc3339(at(1970, 1, 1, 0, 0, 0) - milliseconds{500}), "1969-12-31T23:59:59Z");
}

TEST(Time, ParseAcceptsTheRfc3339Forms) {
  struct Case {
    std::string_view text;
    SystemTime want;
  };
  // The offset is subtracted to reach UTC: 10:00 at +02:00 and 02:30 at -05:30 are both 08:00Z.
  // Fraction digits past the ninth are cut off, not rounded, so .1234567899 gives 123456789 ns.
  const Case cases[] = {
      {"2024-05-01T08:00:00Z", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01t08:00:00z", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01 08:00:00Z", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01T10:00:00+02:00", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01T02:30:00-05:30", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01T08:00:00-00:00", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01T08:00:00.5Z", at(2024, 5, 1, 8, 0, 0, milliseconds{500})},
      {"2024-05-01T08:00:00.000000001Z", at(2024, 5, 1, 8, 0, 0, nanoseconds{1})},
      {"2024-05-01T08:00:00.1234567899Z", at(2024, 5, 1, 8, 0, 0, nanoseconds{123456789})},
      {"2024-02-29T23:59:59Z", at(2024, 2, 29, 23, 59, 59)},
      {"2000-02-29T00:00:00Z", at(2000, 2, 29, 0, 0, 0)},
      {"1969-12-31T23:59:59Z", at(1969, 12, 31, 23, 59, 59)},
      {"2000-01-01T00:30:00+01:00", at(1999, 12, 31, 23, 30, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.want) << c.text;
}

TEST(Time, ParseRejectsMalformedAndImpossibleTimes) {
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 in the accepted
  // list. Offsets stop at 23 hours and 59 minutes.
  for (std::string_view bad : {
           "",
           "2024-05-01",
           "2024-05-01T08:00:00",        // no offset
           "2024-05-01T08:00Z",          // no seconds
           "2024-5-01T08:00:00Z",        //
           "2024-05-01X08:00:00Z",       //
           "2024-05-01T08:00:00.Z",      // empty fraction
           "2024-05-01T08:00:00,5Z",     //
           "2024-05-01T08:00:00+0200",   //
           "2024-05-01T08:00:00+2:00",   //
           "2024-05-01T08:00:00+24:00",  //
           "2024-05-01T08:00:00+02:60",  //
           "2024-05-01T08:00:00Zjunk",   //
           " 2024-05-01T08:00:00Z",      //
           "2024-13-01T08:00:00Z",       //
           "2024-00-01T08:00:00Z",       //
           "2024-04-31T08:00:00Z",       //
           "2023-02-29T08:00:00Z",       //
           "1900-02-29T08:00:00Z",       //
           "2024-05-01T24:00:00Z",       //
           "2024-05-01T08:60:00Z",       //
           "2016-12-31T23:59:60Z",       // leap second
           "+2024-05-01T08:00:00Z",      //
       }) {
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
    EXPECT_EQ(parse_rfc3339_offset(bad), std::nullopt) << bad;
  }
}

TEST(Time, OffsetFormRoundTripsInCanonicalText) {
  struct Case {
    std::string_view in, out;
  };
  // The fraction is printed with 0, 3, 6 or 9 digits, the fewest that lose nothing: .5 becomes
  // .500 and .0001 becomes .000100. The written local time stays as it is and only a "Z" or -00:00
  // turns into +00:00.
  const Case cases[] = {
      {"2024-05-01T08:00:00Z", "2024-05-01T08:00:00+00:00"},
      {"2024-05-01T08:00:00-00:00", "2024-05-01T08:00:00+00:00"},
      {"2024-05-01T10:00:00.5+02:00", "2024-05-01T10:00:00.500+02:00"},
      {"2024-05-01t10:00:00.000z", "2024-05-01T10:00:00+00:00"},
      {"2024-05-01 10:00:00.120000-05:30", "2024-05-01T10:00:00.120-05:30"},
      {"2024-05-01T10:00:00.0001+00:00", "2024-05-01T10:00:00.000100+00:00"},
      {"2024-05-01T10:00:00.123456789+01:00", "2024-05-01T10:00:00.123456789+01:00"},
      {"2024-05-01T10:00:00.1234567+01:00", "2024-05-01T10:00:00.123456700+01:00"},
      {"0000-01-01T00:00:00+01:00", "0000-01-01T00:00:00+01:00"},
      {"9999-12-31T23:59:59.999-23:59", "9999-12-31T23:59:59.999-23:59"},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339_offset(c.in);
    // A fatal assertion, because the next line dereferences t.
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(format_rfc3339_offset(*t), c.out);
    // Parsing the canonical text must give back an equal value, so nothing was lost in printing.
    EXPECT_EQ(parse_rfc3339_offset(c.out), t);
  }
  const auto a = parse_rfc3339_offset("2024-05-01T10:00:00+02:00");
  const auto b = parse_rfc3339_offset("2024-05-01T08:00:00Z");
  EXPECT_EQ(a->utc_seconds, b->utc_seconds);
  EXPECT_NE(a, b);  // same instant, different offset
  // Years far from 1970 fit the offset form but not the nanosecond clock.
  EXPECT_TRUE(parse_rfc3339_offset("9999-12-31T23:59:59Z"));
  // A signed 64-bit count of nanoseconds reaches about 292 years either side of 1970, so both of
  // these must be refused rather than overflow.
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59Z"), std::nullopt);
  EXPECT_EQ(parse_rfc3339("0001-01-01T00:00:00Z"), std::nullopt);
}

TEST(Time, LocalTimeHasMillisecondsInTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the text that getenv points to. After this, old only
  // tells whether TZ was set.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // 123999 microseconds are cut to 123 ms, not rounded up to 124.
  EXPECT_EQ(format_local_time(at(2026, 12, 13, 7, 45, 6, microseconds{123999})),
            "2026-12-13 07:45:06.123");
  ::setenv("TZ", "KLT-1", 1);  // one hour east, no tz database needed
  ::tzset();
  // The added hour carries 23:45 past midnight, so the date must change too.
  EXPECT_EQ(format_local_time(at(2026, 12, 13, 23, 45, 6, milliseconds{7})),
            "2026-12-14 00:45:06.007");
  // An unset TZ and an empty one mean different things, so a variable that was not there is
  // removed again.
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(Time, UnixMillisNowIsNow) {
  // The bounds are cut to whole milliseconds, and all three readings may fall in the same one,
  // hence the comparisons that allow equality.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = unix_millis_now();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace korva
