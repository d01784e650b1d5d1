#pragma once

#include <boost/asio/ip/udp.hpp>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "p2p/key.hpp"

namespace korva::p2p {

// An absolute relay server URL, kept in its normalised text form (lower-case
// scheme and host, default port left out, an empty path written as "/"), so
// equal servers compare equal and sort by text.
class RelayUrl {
 public:
  // Throws korva::Error when `text` is not an absolute URL.
  static RelayUrl parse(std::string_view text);
  static std::optional<RelayUrl> try_parse(std::string_view text) noexcept;

  const std::string& str() const noexcept { return text_; }
  std::string scheme() const;
  std::string host() const;  // without IPv6 brackets
  // The explicit port, else the scheme's default (443 for https/wss, 80 for http/ws), else 0.
  uint16_t port() const;

  auto operator<=>(const RelayUrl&) const = default;

 private:
  explicit RelayUrl(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

using UdpAddr = boost::asio::ip::udp::endpoint;

// An address kind the endpoint does not interpret: a kind id and opaque bytes.
struct CustomAddr {
  uint64_t id = 0;
  std::vector<uint8_t> data;
  auto operator<=>(const CustomAddr&) const = default;
};

// One way to reach an endpoint. The variant's order is the set order: relays,
// then UDP addresses (IPv4 before IPv6, by address then port), then custom.
using TransportAddr = std::variant<RelayUrl, UdpAddr, CustomAddr>;

struct TransportAddrLess {
  bool operator()(const TransportAddr& a, const TransportAddr& b) const;
};

using TransportAddrSet = std::set<TransportAddr, TransportAddrLess>;

// An IPv4 address written in IPv6 form (::ffff:a.b.c.d) as its IPv4 one;
// any other as it is.
UdpAddr plain_addr(const UdpAddr& addr);

// No peer answers from these, so nothing is sent there (a datagram would only
// reach strangers on our own network, or be refused): port 0, the unspecified
// address, multicast, IPv4's broadcast and each of `subnet_broadcasts` (the
// broadcast addresses of our own networks: that of a network elsewhere looks
// like any host's), in IPv4-mapped form too.
bool is_unusable_addr(const UdpAddr& addr,
                      std::span<const boost::asio::ip::address_v4> subnet_broadcasts = {});

// "1.2.3.4:5", "[::1]:5" or "[fe80::1%3]:5".
std::string format_socket_addr(const UdpAddr& addr);
// Parses the form above; none when malformed.
std::optional<UdpAddr> parse_socket_addr(std::string_view text) noexcept;
// "Relay(url)", "Ip(addr)" or "Custom(id, [bytes])", for log lines.
std::string debug_text(const TransportAddr& addr);

// An endpoint's id and the ordered set of ways to reach it.
struct EndpointAddr {
  EndpointId id;
  TransportAddrSet addrs;

  EndpointAddr() = default;
  explicit EndpointAddr(EndpointId endpoint_id) : id(endpoint_id) {}

  std::vector<RelayUrl> relay_urls() const;
  std::vector<UdpAddr> ip_addrs() const;
  bool has_addresses() const noexcept { return !addrs.empty(); }

  // {"id":"<hex>","addrs":[{"Relay":"..."},{"Ip":"..."},{"Custom":{"id":N,"data":[..]}}]}
  std::string to_json() const;
  // Throws korva::Error with the parser's reason; keys may come in any order,
  // unknown keys are skipped, repeated or missing ones fail.
  static EndpointAddr from_json(std::string_view text);

  bool operator==(const EndpointAddr&) const = default;
};

}  // namespace korva::p2p
