/*
 * Checks that a semicolon-separated relay list parses into normalized URLs without duplicates, and
 * that bad entries throw.
 */
#include "p2p/relay/defaults.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace korva::p2p::relay {
namespace {

TEST(RelayDefaults, ParsesTheBuildTimeListForm) {
  struct Case {
    const char* list;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {" ; ;", {}},
      {"https://relay.example/", {"https://relay.example/"}},
      {"https://a.example ; http://127.0.0.1:8080/;https://A.example:443/",
       {"https://a.example/", "http://127.0.0.1:8080/"}},
      {"wss://b.example/relay", {"wss://b.example/relay"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& u : parse_relay_list(c.list)) got.push_back(u.str());
    EXPECT_EQ(got, c.want) << c.list;
  }
  // One bad entry refuses the list, even after a good one.
  for (const char* bad : {"not a url", "ftp://x.example/", "https://ok.example/;mailto:a@b"}) {
    EXPECT_THROW(parse_relay_list(bad), Error) << bad;
  }
  // Whatever the build set must be a valid list.
  EXPECT_NO_THROW(default_relay_urls());
}

}  // namespace
}  // namespace korva::p2p::relay
