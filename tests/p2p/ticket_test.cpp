#include "p2p/ticket.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korva::p2p
