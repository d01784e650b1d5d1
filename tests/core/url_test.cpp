/*
 * Checks that Url parses text into one normalised form, and that components, joining and
 * comparison build on it. Most tests run a table of inputs against expected text. Rejected input
 * is tried through the constructor, whose Error must carry the exact reason, and through
 * try_parse, which must return nullopt.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace korva {
namespace {

TEST(Url, NormalisesText) {
  struct Case {
    std::string_view in, out;
  };
  // A port equal to the scheme's default is dropped, as is an empty one, while 8443 stays.
  // "foo:/.//x" keeps its "/." because without it the path "//x" would read as a host.
  const Case cases[] = {
      {"HTTP://Example.COM", "http://example.com/"},
      {"https://example.com:443/a", "https://example.com/a"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:/", "http://example.com/"},
      {"wss://relay.example:443?x=1", "wss://relay.example/?x=1"},
      {"ws://127.0.0.1:3340", "ws://127.0.0.1:3340/"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"https://h/a/./b/../c", "https://h/a/c"},
      {"https://h/A%2fB/%7e?Q=1#Frag", "https://h/A%2fB/%7e?Q=1#Frag"},  // escapes kept
      {"foo:/.//x", "foo:/.//x"},
      {"foo:/a/../b", "foo:/b"},
      {"https://user:pw@H/", "https://user:pw@h/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(Url(c.in).to_string(), c.out) << c.in;
}

TEST(Url, RejectsWithAReason) {
  struct Case {
    std::string_view in, reason;
  };
  // 65536 is one above the largest 16-bit port.
  const Case cases[] = {
      {"example.com/x", "relative URL without a base"},
      {"/just/a/path", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://", "empty host"},
      {"https:///path", "empty host"},
      {"http:relative", "empty host"},
      {"http://h:99999/", "invalid port number"},
      {"http://h:65536/", "invalid port number"},
      {"ht tp://x", "invalid URL syntax"},
      {"http://h/a b", "invalid URL syntax"},
  };
  for (const auto& c : cases) {
    try {
      Url u(c.in);
      // Unlike FAIL, this does not leave the test, so the remaining rows still run.
      ADD_FAILURE() << c.in << " gave " << u.to_string();
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), c.reason) << c.in;
    }
    EXPECT_EQ(Url::try_parse(c.in), std::nullopt);
  }
}

TEST(Url, Components) {
  const Url u("HTTPS://Relay.Example:8443/api/v1?room=ab%20c#top");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.host(), "relay.example");
  EXPECT_EQ(u.port(), 8443);
  EXPECT_TRUE(u.has_explicit_port());
  EXPECT_EQ(u.path(), "/api/v1");
  EXPECT_EQ(u.query(), "room=ab%20c");
  EXPECT_EQ(u.fragment(), "top");
  // The target joins path and query and leaves out the fragment.
  EXPECT_EQ(u.target(), "/api/v1?room=ab%20c");

  const Url v("http://[::1]/");
  EXPECT_EQ(v.host(), "::1");
  // With no port written, the scheme's default is reported; a scheme without a known default, such
  // as foo, gives nullopt.
  EXPECT_EQ(v.port(), 80);
  EXPECT_FALSE(v.has_explicit_port());
  EXPECT_EQ(v.query(), std::nullopt);
  EXPECT_EQ(Url("wss://h").port(), 443);
  EXPECT_EQ(Url("foo://h").port(), std::nullopt);
  // User name and password come back percent-decoded, whereas path and query keep their escapes.
  EXPECT_EQ(Url("https://a%40b:p%3Aw@h/").username(), "a@b");
  EXPECT_EQ(Url("https://a%40b:p%3Aw@h/").password(), "p:w");
}

TEST(Url, JoinResolvesReferences) {
  struct Case {
    std::string_view base, ref, out;
  };
  // A relative reference replaces whatever follows the base's last slash, so "/api/" keeps "api"
  // and "/api" loses it. "//g/x" takes only the scheme from the base, so port 8443 is not carried
  // over.
  const Case cases[] = {
      {"https://h/api/", "room", "https://h/api/room"},
      {"https://h/api", "room", "https://h/room"},
      {"https://h/api/", "/identity/ABC", "https://h/identity/ABC"},
      {"https://h/a/b?x=1", "?y=2", "https://h/a/b?y=2"},
      {"https://h/a/b", "../c", "https://h/c"},
      {"https://h/a/", "HTTP://Other:80", "http://other/"},
      {"https://h:8443/", "//g/x", "https://g/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Url(c.base).join(c.ref).to_string(), c.out) << c.ref;
  EXPECT_THROW(Url("https://h/").join("a b"), Error);
}

TEST(Url, EqualityAndOrderFollowTheNormalisedText) {
  EXPECT_EQ(Url("HTTP://A"), Url("http://a/"));
  EXPECT_NE(Url("http://a/"), Url("https://a/"));
  EXPECT_LT(Url("http://a/"), Url("http://b/"));
  // The text is compared from the left, so "https" against "http:" decides the order before the
  // hosts are reached.
  EXPECT_GT(Url("https://a/"), Url("http://z/"));
}

}  // namespace
}  // namespace korva
