/*
 * Checks the address types of the p2p code from their text forms upward. Relay URLs and socket
 * addresses are parsed, brought to one spelling and printed; an EndpointAddr then collects them in
 * an ordered set beside an id and goes to JSON and back. Since that JSON is compared byte for
 * byte, it depends on both the spelling and the set's order. The last test asks which socket
 * addresses are no use as a destination, with and without a list of local broadcast addresses.
 */
#include "p2p/addr.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/error.hpp"

namespace korva::p2p {
namespace {

// Used both as the id to parse and as the text expected in the JSON, so it must be spelled just as
// an EndpointId prints itself.
const char* kIdHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Reports a bad literal but still returns an address, so the calling test runs on. EXPECT is
// needed here because a gtest ASSERT returns without a value and would not compile in a function
// that returns one.
UdpAddr ip(const char* text) {
  auto a = parse_socket_addr(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(UdpAddr());
}

// Two spellings of the same relay must end as the same text, or a set would hold it twice. Scheme
// and host become lower case, the scheme's default port goes, an empty path becomes "/" and outer
// white space is dropped, while another port, a path, a query and a fragment stay.
TEST(RelayUrl, NormalisesText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://relay.example.org", "https://relay.example.org/"},
      {"HTTPS://Relay.Example.ORG:443/", "https://relay.example.org/"},
      {"http://127.0.0.1:80", "http://127.0.0.1/"},
      {"http://127.0.0.1:3340", "http://127.0.0.1:3340/"},
      {"https://relay.example.org:8443/path", "https://relay.example.org:8443/path"},
      {"  https://r.example/ \n", "https://r.example/"},
      {"http://[::1]:3340", "http://[::1]:3340/"},
      {"https://r.example?x=1#f", "https://r.example/?x=1#f"},
  };
  for (const auto& c : cases) {
    auto url = RelayUrl::try_parse(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->str(), c.out) << c.in;
  }
  for (const char* bad : {"", "relay.example.org", "/relative", "http://bad host/"}) {
    EXPECT_FALSE(RelayUrl::try_parse(bad)) << bad;
  }
  auto u = RelayUrl::parse("http://[::1]:3340");
  // The brackets belong to the URL's text and not to the host, so host() gives the bare IPv6
  // address.
  EXPECT_EQ(u.host(), "::1");
  EXPECT_EQ(u.port(), 3340);
  // The port is left out of the text when it is the default, but port() still answers with 443.
  EXPECT_EQ(RelayUrl::parse("https://r.example").port(), 443);
  EXPECT_EQ(RelayUrl::parse("https://r.example").scheme(), "https");
}

// The accepted texts are already in the printed form, so the output can be compared with the input
// itself.
TEST(SocketAddr, ParseAndFormatRoundTrip) {
  for (const char* text : {"1.2.3.4:5", "0.0.0.0:0", "[::1]:443", "[fe80::1%3]:7",
                           "[2001:db8::ff00:42:8329]:65535", "[::ffff:1.2.3.4]:9"}) {
    auto a = parse_socket_addr(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(format_socket_addr(*a), text);
  }
  // Near misses: a port above 65535, a leading zero or a plus sign, IPv6 without brackets, a zone
  // that is not a number, and a host name, which is not looked up.
  for (const char* bad : {"", "1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "01.2.3.4:5", "::1:5",
                          "[::1]5", "[::1]:x", "host:80", "[::1%x]:5", "1.2.3.4:+5"}) {
    EXPECT_FALSE(parse_socket_addr(bad)) << bad;
  }
}

TEST(EndpointAddr, SetOrderAndJsonForm) {
  EndpointAddr addr(EndpointId::parse(kIdHex));
  addr.addrs.insert(CustomAddr{7, {1, 255}});
  addr.addrs.insert(ip("[::1]:5"));
  addr.addrs.insert(ip("10.0.0.2:1"));
  addr.addrs.insert(ip("10.0.0.1:9"));
  addr.addrs.insert(ip("10.0.0.1:2"));
  addr.addrs.insert(RelayUrl::parse("https://b.example"));
  addr.addrs.insert(RelayUrl::parse("https://a.example"));
  addr.addrs.insert(ip("10.0.0.1:2"));  // duplicate
  EXPECT_EQ(addr.to_json(),
            std::string("{\"id\":\"") + kIdHex +
                "\",\"addrs\":[{\"Relay\":\"https://a.example/\"},"
                "{\"Relay\":\"https://b.example/\"},{\"Ip\":\"10.0.0.1:2\"},"
                "{\"Ip\":\"10.0.0.1:9\"},{\"Ip\":\"10.0.0.2:1\"},{\"Ip\":\"[::1]:5\"},"
                "{\"Custom\":{\"id\":7,\"data\":[1,255]}}]}");
  EXPECT_EQ(EndpointAddr::from_json(addr.to_json()), addr);
  EXPECT_EQ(addr.relay_urls().size(), 2u);
  // Five IP entries were inserted and one of them twice, so four remain.
  EXPECT_EQ(addr.ip_addrs().size(), 4u);
}

TEST(EndpointAddr, FromJsonAcceptsAndRejects) {
  std::string id = std::string("\"") + kIdHex + "\"";
  // Accepted: any key order, extra keys, duplicates merged, trailing white space.
  for (std::string ok :
       {"{\"addrs\":[],\"id\":" + id + "}", "{\"id\":" + id + ",\"addrs\":[],\"extra\":{\"x\":1}}",
        "{\"id\":" + id + ",\"addrs\":[],\"extra\":1,\"extra\":2}",
        " {\"id\":" + id + ",\"addrs\":[]} \n"}) {
    EXPECT_NO_THROW(EndpointAddr::from_json(ok)) << ok;
  }
  auto merged = EndpointAddr::from_json(
      "{\"id\":" + id + ",\"addrs\":[{\"Ip\":\"1.2.3.4:5\"},{\"Ip\":\"1.2.3.4:5\"}]}");
  EXPECT_EQ(merged.addrs.size(), 1u);

  // Each text has one thing wrong. A repeated "id" or "addrs" is refused although a repeated
  // unknown key passes above, and an address object must have exactly one known key. Custom data
  // must be whole numbers that fit a byte, so 256 and 1.5 both fail.
  for (std::string bad : {
           std::string("{\"id\":") + id + "}",
           std::string("{\"addrs\":[]}"),
           "{\"id\":" + id + ",\"id\":" + id + ",\"addrs\":[]}",
           "{\"id\":" + id + ",\"addrs\":[],\"addrs\":[]}",
           std::string("{\"id\":\"abc\",\"addrs\":[]}"),
           "{\"id\":" + id + ",\"addrs\":[{\"Udp\":\"1.2.3.4:5\"}]}",
           "{\"id\":" + id + ",\"addrs\":[{\"Ip\":\"1.2.3.4\"}]}",
           "{\"id\":" + id + ",\"addrs\":[{\"Ip\":\"1.2.3.4:5\",\"Relay\":\"https://a/\"}]}",
           "{\"id\":" + id + ",\"addrs\":[{\"Relay\":\"not a url\"}]}",
           "{\"id\":" + id + ",\"addrs\":[{\"Custom\":{\"id\":1,\"data\":[256]}}]}",
           "{\"id\":" + id + ",\"addrs\":[{\"Custom\":{\"id\":-1,\"data\":[]}}]}",
           "{\"id\":" + id + ",\"addrs\":[{\"Custom\":{\"id\":1,\"data\":[1.5]}}]}",
           "{\"id\":" + id + ",\"addrs\":[]} x",
           std::string("[]"),
       }) {
    // Only the project's own Error will do; an exception of another type, escaping from a JSON
    // library for instance, fails the test.
    EXPECT_THROW(EndpointAddr::from_json(bad), Error) << bad;
  }
}

// One rule for every address a datagram might be sent to: no peer answers
// from these, in whichever form they come.
TEST(UnusableAddr, NoPeerAnswersFromTheseInAnyForm) {
  const std::vector<boost::asio::ip::address_v4> ours = {
      boost::asio::ip::make_address_v4("192.168.1.255"),
      boost::asio::ip::make_address_v4("10.0.255.255")};
  struct Case {
    const char* addr;
    bool unusable;
    bool unusable_here;  // with our networks' broadcasts known
  } cases[] = {
      {"255.255.255.255:9", true, true},
      {"[::ffff:255.255.255.255]:9", true, true},
      {"192.168.1.255:9", false, true},
      {"[::ffff:192.168.1.255]:9", false, true},
      {"10.0.255.255:9", false, true},
      {"192.168.2.255:9", false, false},  // another network's: a host as far as we know
      {"0.0.0.0:9", true, true},
      {"[::]:9", true, true},
      {"[::ffff:0.0.0.0]:9", true, true},
      {"224.0.0.251:5353", true, true},
      {"239.255.255.250:1900", true, true},
      {"[::ffff:224.0.0.1]:9", true, true},
      {"[ff02::1]:9", true, true},
      {"198.51.100.1:0", true, true},
      {"[2001:db8::1]:0", true, true},
      {"127.0.0.1:9", false, false},
      {"192.168.1.254:9", false, false},
      {"[::ffff:198.51.100.2]:9", false, false},
      {"[2001:db8::1]:9", false, false},
      {"[fe80::1%1]:9", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    // Without the list only what holds everywhere counts: unspecified, multicast and limited
    // broadcast addresses, and port 0. An IPv4 address written inside IPv6 must get the same
    // answer as its plain form.
    EXPECT_EQ(is_unusable_addr(ip(c.addr)), c.unusable);
    EXPECT_EQ(is_unusable_addr(ip(c.addr), ours), c.unusable_here);
  }
}

}  // namespace
}  // namespace korva::p2p
