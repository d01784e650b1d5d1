#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/addr.hpp"

namespace korva::p2p {

// "kv1." followed by the unpadded base64url of the address's JSON form.
std::string encode_ticket(const EndpointAddr& addr);

// Accepts surrounding white space and a payload without the prefix. Throws
// korva::Error "ticket is not valid base64url" or "ticket payload is not an
// EndpointAddr", each over the reason.
EndpointAddr decode_ticket(std::string_view text);

// The endpoint id's 64 hex digits, or none when the ticket does not decode.
std::optional<std::string> endpoint_id_of_ticket(std::string_view text);

// True when the address holds a private IPv4 address and a public IPv4 address
// whose port differs from it: a gateway mapping gave us another public port.
bool has_remapped_public_port(const EndpointAddr& addr);

// For a fixed bind port, adds each public IPv4 address of `addr` with that port
// (what a manual UDP forward on the router would reach) and returns the added
// candidates in ascending order. Port 0 changes nothing.
std::vector<UdpAddr> same_port_forward_candidates(EndpointAddr& addr, uint16_t port);

// How widely a direct address reaches; lower is wider. An IPv6 link-local
// address comes after loopback: a peer on another machine dials it only with
// a scope of its own interface, which a ticket cannot tell it. Reserved
// ranges (IPv4 0/8 and 240/4, IPv6 outside 2000::/3 and the kinds above)
// reach nothing in practice; an IPv4 address in IPv6 form is its IPv4 one.
// Unusable: no peer answers from it (`is_unusable_addr`).
enum class Reach {
  global,
  private_net,
  link_local,
  loopback,
  scoped_link_local,
  reserved,
  unusable
};
Reach reach_of(const UdpAddr& a);

// A ticket is text anyone can write, so a dial sends its handshake to at most
// this many of its direct addresses: as many as the ticket a receiver gives
// out carries at most, and as many direct paths as a route keeps.
inline constexpr size_t kMaxDialAddrs = 24;

struct DialAddrs {
  std::vector<UdpAddr> addrs;  // in the ticket's order
  size_t left_out = 0;
};

// The direct addresses of `addr` to dial: never an unusable one (reach_of);
// of the others all when they are at most kMaxDialAddrs, else that many, the
// most widely reachable first, taking IPv4 and IPv6 in turn so both families
// stay. left_out counts every address of the ticket not dialled.
DialAddrs dial_addrs(const EndpointAddr& addr);

}  // namespace korva::p2p
