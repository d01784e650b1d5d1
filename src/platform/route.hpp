#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>

namespace korva::platform {

// The default route as far as port mapping cares: the gateway it goes through
// and this host's address on it. Either may be unknown.
struct DefaultRoute {
  std::optional<boost::asio::ip::address> gateway;
  std::optional<boost::asio::ip::address> local;
};

// Looks up the default route (IPv4 first, then IPv6). Never sends a packet.
DefaultRoute default_route();

// Gateway of the IPv4 default route with the lowest metric, from the text of
// the kernel's IPv4 route table.
std::optional<boost::asio::ip::address_v4> parse_ipv4_default_gateway(std::string_view table);
// Next hop of the IPv6 default route with the lowest metric, from the text of
// the kernel's IPv6 route table.
std::optional<boost::asio::ip::address_v6> parse_ipv6_default_gateway(std::string_view table);

// The local address the system would send from to reach `remote`: a UDP socket
// is connected (which sends nothing) and its bound address read back.
std::optional<boost::asio::ip::address> local_address_towards(
    const boost::asio::ip::address& remote);

}  // namespace korva::platform
