#include "p2p/ticket.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/error.hpp"

namespace korva::p2p {
namespace {

const char* kTicketIdHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

EndpointAddr address_with(std::initializer_list<const char*> ips) {
  EndpointAddr addr(EndpointId::parse(kTicketIdHex));
  for (const char* text : ips) addr.addrs.insert(*parse_socket_addr(text));
  return addr;
}

std::string error_text(std::string_view ticket) {
  try {
    decode_ticket(ticket);
  } catch (const Error& e) {
    return e.message();
  }
  return "decoded";
}

TEST(Ticket, EncodeOrdersAndRoundTrips) {
  EndpointAddr addr(EndpointId::parse(kTicketIdHex));
  addr.addrs.insert(*parse_socket_addr("[2001:db8::1]:7"));
  addr.addrs.insert(*parse_socket_addr("192.168.1.9:5"));
  addr.addrs.insert(RelayUrl::parse("https://relay.example"));
  addr.addrs.insert(*parse_socket_addr("10.1.1.1:5"));
  auto ticket = encode_ticket(addr);
  ASSERT_TRUE(ticket.starts_with("kv1."));
  auto json = base64url_decode(ticket.substr(4));
  EXPECT_EQ(std::string(json.begin(), json.end()),
            std::string("{\"id\":\"") + kTicketIdHex +
                "\",\"addrs\":[{\"Relay\":\"https://relay.example/\"},{\"Ip\":\"10.1.1.1:5\"},"
                "{\"Ip\":\"192.168.1.9:5\"},{\"Ip\":\"[2001:db8::1]:7\"}]}");
  EXPECT_EQ(decode_ticket(ticket), addr);
  EXPECT_EQ(encode_ticket(decode_ticket(ticket)), ticket);
  EXPECT_EQ(endpoint_id_of_ticket(ticket), kTicketIdHex);
}

TEST(Ticket, DecodeAcceptedForms) {
  auto ticket = encode_ticket(address_with({"1.2.3.4:5"}));
  for (std::string text : {ticket, "  " + ticket + " ", ticket + "\n", ticket.substr(4),
                           "\t" + ticket.substr(4) + "\r\n"}) {
    EXPECT_EQ(decode_ticket(text), address_with({"1.2.3.4:5"})) << text;
  }
  // Unordered, repeated elements in the array: the set takes its own order.
  std::string json = std::string("{\"addrs\":[{\"Ip\":\"9.9.9.9:1\"},{\"Ip\":\"1.2.3.4:5\"},") +
                     "{\"Ip\":\"9.9.9.9:1\"}],\"id\":\"" + kTicketIdHex + "\",\"note\":\"x\"}";
  EXPECT_EQ(decode_ticket("kv1." + base64url_encode(json)),
            address_with({"1.2.3.4:5", "9.9.9.9:1"}));
}

TEST(Ticket, DecodeErrors) {
  auto ticket = encode_ticket(address_with({"1.2.3.4:5"}));
  const std::string b64 = "ticket is not valid base64url";
  const std::string payload = "ticket payload is not an EndpointAddr";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"KV1." + ticket.substr(4), b64},
      {ticket + "=", b64},
      {ticket.substr(0, ticket.size() - 1) + "*", b64},
      {"", payload},  // empty payload decodes to no bytes: no JSON value
      {"kv1." + base64url_encode(std::string("{\"id\":\"") + kTicketIdHex + "\"}"), payload},
      {"kv1." + base64url_encode(std::string("[1,2]")), payload},
      {"kv1." + base64url_encode(std::string("{\"id\":\"00\",\"addrs\":[]}")), payload},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(c.text), c.message) << c.text;
    EXPECT_FALSE(endpoint_id_of_ticket(c.text)) << c.text;
  }
  try {
    decode_ticket(ticket + "=");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().size(), 2u);  // the decoder's reason follows
  }
}

TEST(Ticket, RemappedPublicPort) {
  struct Case {
    std::initializer_list<const char*> ips;
    bool remapped;
  } cases[] = {
      {{"192.168.1.5:50000", "10.0.0.1:3", "127.0.0.1:9"}, false},
      {{"192.168.1.5:50000", "203.0.113.7:50000"}, false},
      {{"192.168.1.5:50000", "203.0.113.7:61000"}, true},
      {{"203.0.113.7:61000"}, false},
      {{"192.168.1.5:50000", "169.254.1.1:1", "0.0.0.0:2", "127.0.0.1:3"}, false},
      // Only the first private port counts.
      {{"10.0.0.1:40000", "192.168.1.5:50000", "203.0.113.7:50000"}, true},
      {{"192.168.1.5:50000", "[2001:db8::1]:61000"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_remapped_public_port(address_with(c.ips)), c.remapped) << *c.ips.begin();
  }
}

TEST(Ticket, SamePortForwardCandidates) {
  auto addr = address_with({"203.0.113.7:61000", "100.64.1.1:5000", "192.168.1.2:3"});
  auto before = addr;
  EXPECT_TRUE(same_port_forward_candidates(addr, 0).empty());
  EXPECT_EQ(addr, before);

  auto added = same_port_forward_candidates(addr, 45000);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(format_socket_addr(added[0]), "203.0.113.7:45000");
  EXPECT_EQ(addr.addrs.size(), before.addrs.size() + 1);
  EXPECT_TRUE(addr.addrs.contains(*parse_socket_addr("203.0.113.7:45000")));

  // Several publics in ascending order, duplicates by address collapsed; an
  // already present candidate is still reported.
  auto multi = address_with({"198.51.100.9:1", "8.8.8.8:2", "8.8.8.8:3", "224.0.0.1:4",
                             "255.255.255.255:5", "8.8.8.8:45000"});
  auto list = same_port_forward_candidates(multi, 45000);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(format_socket_addr(list[0]), "8.8.8.8:45000");
  EXPECT_EQ(format_socket_addr(list[1]), "198.51.100.9:45000");
}

// `count` made-up addresses from `first` upwards (the last byte of an IPv4
// address, or the last two of an IPv6 one, counting up), all at one port.
std::vector<std::string> run_of(const std::string& first, size_t count) {
  const auto start = *parse_socket_addr(first);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    if (start.address().is_v4()) {
      const auto ip = start.address().to_v4().to_uint() + static_cast<uint32_t>(i);
      out.push_back(format_socket_addr(UdpAddr(boost::asio::ip::address_v4(ip), start.port())));
    } else {
      auto bytes = start.address().to_v6().to_bytes();
      const unsigned low = (bytes[14] << 8 | bytes[15]) + static_cast<unsigned>(i);
      bytes[14] = static_cast<uint8_t>(low >> 8);
      bytes[15] = static_cast<uint8_t>(low);
      out.push_back(format_socket_addr(UdpAddr(boost::asio::ip::address_v6(bytes), start.port())));
    }
  }
  return out;
}

// A ticket is anyone's text: a dial takes at most a few of its addresses, the
// most useful ones, with both families; a real receiver's list stays whole.
TEST(Ticket, DialAddrsKeepsARealListAndCutsALongOne) {
  struct Case {
    const char* name;
    std::vector<std::string> ips;
    std::vector<std::string> kept;  // among those dialled
    size_t left_out;
  };
  const std::vector<std::string> receiver = {
      // Loopback, a LAN, container bridges, a carrier-NAT VPN, the public
      // address seen from outside and a mapped port, in both families with
      // temporary IPv6 addresses beside the stable one.
      "127.0.0.1:41000",        "[::1]:41001",
      "192.168.1.20:41000",     "172.17.0.1:41000",
      "172.18.0.1:41000",       "172.19.0.1:41000",
      "192.168.122.1:41000",    "10.8.0.5:41000",
      "100.101.102.103:41000",  "203.0.113.7:41000",
      "203.0.113.7:52000",      "[2001:db8:1::20]:41001",
      "[2001:db8:1::a1]:41001", "[2001:db8:1::a2]:41001",
      "[2001:db8:1::a3]:41001", "[fd00::20]:41001",
      "[fd7a:115c::5]:41001"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto loopbacks = run_of("127.0.1.1:9", 2500);
  const Case cases[] = {
      {"a multi-homed receiver", receiver, receiver, 0},
      {"exactly the limit", run_of("127.0.1.1:9", kMaxDialAddrs), {"127.0.1.24:9"}, 0},
      {"one past the limit", run_of("127.0.1.1:9", kMaxDialAddrs + 1), {"127.0.1.24:9"}, 1},
      // The set puts IPv4 first: IPv6 must not be crowded out.
      {"thousands of IPv4 and one IPv6", with(loopbacks, {"[::1]:9"}), {"[::1]:9"}, 2477},
      {"thousands of IPv6 and one IPv4",
       with(run_of("[::1]:9", 2500), {"127.9.9.9:9"}),
       {"127.9.9.9:9", "[::1]:9"},
       2477},
      // Public and private addresses are dialled before loopback ones, IPv4
      // written in IPv6 form taken as IPv4.
      {"made-up loopback around real ones",
       with(loopbacks, {"203.0.113.9:4", "[2001:db8::9]:4", "192.168.1.9:4", "[fd00::9]:4",
                        "100.64.0.9:4", "[::ffff:198.51.100.9]:4"}),
       {"203.0.113.9:4", "[2001:db8::9]:4", "192.168.1.9:4", "[fd00::9]:4", "100.64.0.9:4",
        "[::ffff:198.51.100.9]:4", "127.0.1.1:9"},
       2482},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointAddr addr(EndpointId::parse(kTicketIdHex));
    for (const auto& text : c.ips) addr.addrs.insert(*parse_socket_addr(text));
    const auto all = addr.ip_addrs();
    const auto dial = dial_addrs(addr);
    EXPECT_EQ(dial.left_out, c.left_out);
    EXPECT_EQ(dial.addrs.size() + dial.left_out, all.size());
    EXPECT_LE(dial.addrs.size(), kMaxDialAddrs);
    // Dialled in the ticket's order, each one of the ticket's.
    auto from = all.begin();
    for (const auto& a : dial.addrs) {
      from = std::find(from, all.end(), a);
      ASSERT_NE(from, all.end()) << format_socket_addr(a);
    }
    for (const auto& text : c.kept) {
      const auto a = *parse_socket_addr(text);
      EXPECT_NE(std::find(dial.addrs.begin(), dial.addrs.end(), a), dial.addrs.end()) << text;
    }
  }
}

// No peer answers from a group, a broadcast, an unspecified address or port
// 0: a dial sends its handshake to none of them, in any form, however short
// the ticket.
TEST(Ticket, DialAddrsLeavesOutWhatNoPeerAnswersFrom) {
  struct Case {
    const char* name;
    std::vector<std::string> ips;
    std::vector<std::string> dialled;  // all of them
  };
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"only local multicast groups", run_of("224.0.0.1:9", 8), {}},
      {"every undialable form beside real addresses",
       {"203.0.113.9:4", "[2001:db8::9]:4", "224.0.0.251:5353", "239.255.255.250:1900",
        "255.255.255.255:9", "0.0.0.0:9", "[::]:9", "[ff02::1]:9", "[ff05::fb]:5353",
        "[::ffff:224.0.0.1]:9", "[::ffff:255.255.255.255]:9", "[::ffff:0.0.0.0]:9",
        "198.51.100.1:0", "[2001:db8::1]:0", "[::ffff:198.51.100.2]:0"},
       {"203.0.113.9:4", "[2001:db8::9]:4"}},
      // Left out before the cut: they take no place of a real one.
      {"thousands of groups around two real addresses",
       with(run_of("239.1.1.1:9", 2500), {"192.168.1.9:4", "[fd00::9]:4"}),
       {"192.168.1.9:4", "[fd00::9]:4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointAddr addr(EndpointId::parse(kTicketIdHex));
    for (const auto& text : c.ips) addr.addrs.insert(*parse_socket_addr(text));
    const auto dial = dial_addrs(addr);
    std::vector<std::string> got;
    for (const auto& a : dial.addrs) got.push_back(format_socket_addr(a));
    std::vector<std::string> want;
    for (const auto& text : c.dialled) want.push_back(format_socket_addr(*parse_socket_addr(text)));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(dial.left_out, addr.ip_addrs().size() - want.size());
  }
}

}  // namespace
}  // namespace korva::p2p
