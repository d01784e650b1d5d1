/*
 * Checks how SemVer reads version text, prints it back and orders versions. Well-formed text goes
 * through parse and to_string, while malformed text must fail in both entry points: parse throws
 * Error and try_parse returns nullopt. Precedence is checked over every pair from one ascending
 * list, which covers less, equal and greater together.
 */
#include "core/semver.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace korva {
namespace {

TEST(SemVer, ParsesAndPrints) {
  struct Case {
    std::string_view in, out;
    uint64_t major, minor, patch;
  };
  // One leading "v" is dropped, so "v1.0.4" prints as "1.0.4". A build identifier may start with a
  // zero, as in "build.05". The last row holds the largest value a uint64_t can take.
  const Case cases[] = {
      {"1.2.3", "1.2.3", 1, 2, 3},
      {"v1.0.4", "1.0.4", 1, 0, 4},
      {"0.0.0", "0.0.0", 0, 0, 0},
      {"1.0.0-alpha.1+build.05", "1.0.0-alpha.1+build.05", 1, 0, 0},
      {"1.0.0+20130313144700", "1.0.0+20130313144700", 1, 0, 0},
      {"1.0.0-0.3.7", "1.0.0-0.3.7", 1, 0, 0},
      {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--", 1, 0, 0},
      {"1.0.0-rc-1+a-b", "1.0.0-rc-1+a-b", 1, 0, 0},
      {"18446744073709551615.0.10", "18446744073709551615.0.10", UINT64_MAX, 0, 10},
  };
  for (const auto& c : cases) {
    const auto v = SemVer::parse(c.in);
    EXPECT_EQ(v.to_string(), c.out);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
  }
  EXPECT_EQ(SemVer::parse("1.0.0-alpha.1+b.2").pre, (std::vector<std::string>{"alpha", "1"}));
  EXPECT_EQ(SemVer::parse("1.0.0-alpha.1+b.2").build, (std::vector<std::string>{"b", "2"}));
}

TEST(SemVer, RejectsMalformedVersions) {
  // 18446744073709551616 is one more than UINT64_MAX, so it must be refused rather than wrap to 0.
  for (std::string_view bad : {"",           "v",
                               "1",          "1.2",
                               "1.2.3.4",    "01.2.3",
                               "1.02.3",     "1.2.03",
                               "1.2.3-",     "1.2.3-01",
                               "1.2.3+",     "1.2.3-a..b",
                               "1.2.3+a..b", "1.2.3-\xce\xb1",
                               "vv1.2.3",    "V1.2.3",
                               " 1.2.3",     "1.2.3 ",
                               "1.2.-3",     "1..3",
                               "a.b.c",      "18446744073709551616.0.0",
                               "1.2.3-a_b"}) {
    EXPECT_THROW(SemVer::parse(bad), Error) << bad;
    EXPECT_EQ(SemVer::try_parse(bad), std::nullopt) << bad;
  }
}

TEST(SemVer, PrecedenceFollowsSemVer2) {
  // Numeric identifiers compare as numbers, so 9 comes before 10 and beta.2 before beta.11.
  const std::vector<std::string_view> ascending = {
      "0.9.99",       "1.0.0-0",       "1.0.0-9",          "1.0.0-10",
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0",
  };
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      const auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[j]);
      // The index order is the expected answer: i = 2 and j = 3 must give less.
      EXPECT_EQ(a <=> b, i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Build metadata takes no part in equality.
  EXPECT_EQ(SemVer::parse("1.0.0+a"), SemVer::parse("1.0.0+b"));
  EXPECT_EQ(SemVer::parse("v1.0.0"), SemVer::parse("1.0.0"));
}

}  // namespace
}  // namespace korva
