/*
 * Turns endpoint addresses into ticket text and back, and sorts the direct addresses inside them
 * by how far they reach. The small IPv4 helpers work on addresses as host-order integers and feed
 * reach_of(), whose ranks decide both which addresses get a forwarded-port candidate and which
 * ones dial_addrs() keeps when a ticket lists too many. Decoding fails by exception in
 * decode_ticket(), which endpoint_id_of_ticket() turns into an empty result.
 */
#include "p2p/ticket.hpp"

#include <algorithm>
#include <array>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"

namespace korva::p2p {

namespace {

constexpr std::string_view kTicketPrefix = "kv1.";

bool in_net(uint32_t ip, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (ip & mask) == (net & mask);
}

constexpr uint32_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}

bool is_private_v4(uint32_t ip) {
  return in_net(ip, v4(10, 0, 0, 0), 8) || in_net(ip, v4(172, 16, 0, 0), 12) ||
         in_net(ip, v4(192, 168, 0, 0), 16);
}

// An IPv4-mapped address counts as IPv4, whatever its form.
bool dials_over_v6(const boost::asio::ip::address& a) {
  return a.is_v6() && !a.to_v6().is_v4_mapped();
}

}  // namespace

// The order of the tests matters: each range is taken out before a broader answer is given, and
// IPv4 is settled completely before the IPv6 tests.
Reach reach_of(const UdpAddr& addr) {
  if (is_unusable_addr(addr)) return Reach::unusable;
  const UdpAddr a = plain_addr(addr);
  const auto ip = a.address();
  if (ip.is_loopback()) return Reach::loopback;
  if (ip.is_v4()) {
    const uint32_t v = ip.to_v4().to_uint();
    if (in_net(v, v4(169, 254, 0, 0), 16)) return Reach::link_local;
    if (is_private_v4(v) || in_net(v, v4(100, 64, 0, 0), 10)) return Reach::private_net;
    if (in_net(v, v4(0, 0, 0, 0), 8) || in_net(v, v4(240, 0, 0, 0), 4)) return Reach::reserved;
    return Reach::global;
  }
  const auto v6 = ip.to_v6();
  if (v6.is_link_local()) return Reach::scoped_link_local;
  const uint8_t first = v6.to_bytes()[0];
  // The mask drops the lowest bit, so first bytes 0xfc and 0xfd both match: fc00::/7, the unique
  // local addresses.
  if ((first & 0xfe) == 0xfc || v6.is_site_local()) return Reach::private_net;
  if ((first & 0xe0) == 0x20) return Reach::global;  // 2000::/3
  return Reach::reserved;
}

std::string encode_ticket(const EndpointAddr& addr) {
  return std::string(kTicketPrefix) + base64url_encode(addr.to_json());
}

// The two steps have separate try blocks so the error tells broken text from a broken payload.
EndpointAddr decode_ticket(std::string_view text) {
  auto rest = trim_unicode_whitespace(text);
  if (rest.size() >= kTicketPrefix.size() && rest.starts_with(kTicketPrefix)) {
    rest.remove_prefix(kTicketPrefix.size());
  }
  std::vector<uint8_t> bytes;
  try {
    bytes = base64url_decode(rest);
  } catch (const std::exception& e) {
    throw Error::wrap("ticket is not valid base64url", e);
  }
  try {
    return EndpointAddr::from_json(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception& e) {
    throw Error::wrap("ticket payload is not an EndpointAddr", e);
  }
}

std::optional<std::string> endpoint_id_of_ticket(std::string_view text) {
  try {
    return decode_ticket(text).id.to_hex();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool has_remapped_public_port(const EndpointAddr& addr) {
  std::optional<uint16_t> private_port;
  // Collected first and compared after the loop, since the private address may come later in the
  // list.
  std::vector<uint16_t> public_ports;
  for (const auto& a : addr.ip_addrs()) {
    if (!a.address().is_v4()) continue;
    uint32_t ip = a.address().to_v4().to_uint();
    if (in_net(ip, v4(127, 0, 0, 0), 8) || ip == 0 || in_net(ip, v4(169, 254, 0, 0), 16)) {
      continue;
    }
    if (is_private_v4(ip)) {
      if (!private_port) private_port = a.port();
    } else {
      public_ports.push_back(a.port());
    }
  }
  if (!private_port) return false;
  return std::any_of(public_ports.begin(), public_ports.end(),
                     [&](uint16_t p) { return p != *private_port; });
}

std::vector<UdpAddr> same_port_forward_candidates(EndpointAddr& addr, uint16_t port) {
  std::vector<UdpAddr> added;
  if (port == 0) return added;
  std::vector<uint32_t> publics;
  for (const auto& a : addr.ip_addrs()) {
    if (!a.address().is_v4()) continue;
    // Judged with the port it would be dialled at, not the one it is listed with.
    if (reach_of(UdpAddr(a.address(), port)) != Reach::global) continue;
    publics.push_back(a.address().to_v4().to_uint());
  }
  std::sort(publics.begin(), publics.end());
  // One IP listed with several ports yields one candidate; unique() needs the sort above, which
  // also sets the order of the result.
  publics.erase(std::unique(publics.begin(), publics.end()), publics.end());
  for (uint32_t ip : publics) {
    UdpAddr candidate(boost::asio::ip::address_v4(ip), port);
    addr.addrs.insert(candidate);
    added.push_back(candidate);
  }
  return added;
}

DialAddrs dial_addrs(const EndpointAddr& addr) {
  DialAddrs out;
  out.addrs = addr.ip_addrs();
  const size_t listed = out.addrs.size();
  // No peer answers from these: a handshake sent there only reaches groups
  // of strangers on our own network.
  std::erase_if(out.addrs, [](const UdpAddr& a) { return reach_of(a) == Reach::unusable; });
  out.left_out = listed - out.addrs.size();
  const size_t count = out.addrs.size();
  if (count <= kMaxDialAddrs) return out;
  // Per rank, the IPv4 and the IPv6 addresses, each in the ticket's order.
  std::array<std::array<std::vector<size_t>, 2>, static_cast<size_t>(Reach::unusable)> ranked;
  for (size_t i = 0; i < count; ++i) {
    const UdpAddr& a = out.addrs[i];
    ranked[static_cast<size_t>(reach_of(a))][dials_over_v6(a.address()) ? 1 : 0].push_back(i);
  }
  std::vector<bool> chosen(count, false);
  size_t taken = 0;
  for (const auto& [v4s, v6s] : ranked) {
    // Each round takes one address per family, and a family that runs out leaves its turns to the
    // other: 30 global IPv4 and 2 global IPv6 addresses give 22 and 2. Lower ranks get what room
    // is left.
    for (size_t k = 0; taken < kMaxDialAddrs && (k < v4s.size() || k < v6s.size()); ++k) {
      if (k < v4s.size()) {
        chosen[v4s[k]] = true;
        ++taken;
      }
      // Checked again because the IPv4 address of this round may have taken the last place.
      if (k < v6s.size() && taken < kMaxDialAddrs) {
        chosen[v6s[k]] = true;
        ++taken;
      }
    }
  }
  std::vector<UdpAddr> kept;
  kept.reserve(kMaxDialAddrs);
  // Walking the flags by index brings the chosen ones back into the ticket's order.
  for (size_t i = 0; i < count; ++i) {
    if (chosen[i]) kept.push_back(out.addrs[i]);
  }
  out.addrs = std::move(kept);
  // Counts from the full list: of 30 listed with 2 unusable, 24 are kept and 6 left out.
  out.left_out = listed - out.addrs.size();
  return out;
}

}  // namespace korva::p2p
