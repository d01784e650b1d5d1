#pragma once

// The small part of STUN (RFC 5389) the endpoint and the relay need: a
// binding request without attributes, and a binding success response whose
// XOR-MAPPED-ADDRESS tells the sender its address as seen from outside.
// The relay answers these on its STUN port (default 3478; the relay tells
// the actual port in its challenge frame and its "/probe" answer).

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korva::p2p::stun {

inline constexpr uint16_t kDefaultPort = 3478;
inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr size_t kHeaderSize = 20;

using TransactionId = std::array<uint8_t, 12>;

struct BindingResponse {
  TransactionId transaction;
  boost::asio::ip::udp::endpoint mapped;
};

TransactionId new_transaction_id();

// True when the datagram has a STUN header (so a shared UDP socket can tell
// STUN apart from QUIC and probes).
bool is_stun_message(std::span<const uint8_t> datagram);

std::vector<uint8_t> make_binding_request(const TransactionId& t);
// The transaction id of a well-formed binding request, else nothing.
std::optional<TransactionId> parse_binding_request(std::span<const uint8_t> datagram);

std::vector<uint8_t> make_binding_response(const TransactionId& t,
                                           const boost::asio::ip::udp::endpoint& mapped);
// A well-formed binding success response with a mapped address (XOR-MAPPED-
// ADDRESS preferred, MAPPED-ADDRESS accepted), else nothing. IPv4-mapped IPv6
// addresses come back as IPv4.
std::optional<BindingResponse> parse_binding_response(std::span<const uint8_t> datagram);

}  // namespace korva::p2p::stun
