/*
 * Speaks NAT-PMP and PCP to a gateway over UDP to request, probe and release port mappings. Each
 * operation opens its own socket, and no request is sent again after a timeout. The exchange
 * coroutines encode, send, receive and decode; the mapping coroutines check that the answer fits
 * the request; the public functions log failures and wrap the outcome. Releases return once the
 * datagram is sent, without reading a reply. Network and protocol failures travel as values, while
 * a lack of random bytes throws.
 */
#include <openssl/rand.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "portmap/log.hpp"
#include "portmap/protocols.hpp"

namespace korva::portmap {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
// Makes an I/O failure come back as an error code in the result tuple instead of an exception.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A UDP socket bound to (local_ip, any port) and connected to the gateway.
Result<udp::socket, IoError> open_to_gateway(const asio::any_io_executor& ex, Ipv4 local_ip,
                                             Ipv4 gateway, std::uint16_t port) {
  udp::socket s(ex);
  boost::system::error_code ec;
  s.open(udp::v4(), ec);
  // Binding fixes the source address, which is the one the gateway sees; port 0 lets the system
  // pick a free port. A failed step leaves `ec` set and so skips the later ones.
  if (!ec) s.bind(udp::endpoint(local_ip, 0), ec);
  // Once connected, the socket takes datagrams from this gateway address and port alone, so other
  // senders cannot supply the reply.
  if (!ec) s.connect(udp::endpoint(gateway, port), ec);
  if (ec) return IoError::from(ec);
  return s;
}

// An empty result means success. `b` is held by reference and must live until the send completes;
// a temporary inside the awaiting expression does.
asio::awaitable<std::optional<IoError>> send(udp::socket& s, const std::vector<std::uint8_t>& b) {
  auto [ec, n] = co_await s.async_send(asio::buffer(b), kTuple);
  if (ec) co_return IoError::from(ec);
  co_return std::nullopt;
}

// Waits at most the reply wait for one datagram.
asio::awaitable<Result<std::size_t, IoError>> receive(udp::socket& s,
                                                      std::vector<std::uint8_t>& buf) {
  asio::steady_timer timer(s.get_executor());
  timer.expires_after(kGatewayReplyWait);
  // Whichever finishes first cancels the other. As errors arrive as tuples, a failed receive also
  // ends the wait at once. Index 0 is the receive, index 1 the timer.
  auto r = co_await (s.async_receive(asio::buffer(buf), kTuple) || timer.async_wait(kTuple));
  if (r.index() == 1) co_return IoError::timed_out("read timeout");
  auto [ec, n] = std::get<0>(r);
  if (ec) co_return IoError::from(ec);
  co_return n;
}

std::uint8_t to_pcp(Protocol p) {
  return static_cast<std::uint8_t>(p == Protocol::Udp ? PcpProtocol::Udp : PcpProtocol::Tcp);
}

// NAT-PMP ------------------------------------------------------------------

asio::awaitable<Result<NatPmpResponse, NatPmpError>> nat_pmp_exchange(
    udp::socket& s, const NatPmpRequest& request) {
  if (auto e = co_await send(s, encode_nat_pmp_request(request))) {
    co_return NatPmpError::io_error(*e);
  }
  // The longest NAT-PMP reply, the one to a mapping request, is 16 bytes.
  std::vector<std::uint8_t> buf(16);
  auto n = co_await receive(s, buf);
  if (!n) co_return NatPmpError::io_error(n.error());
  // Just the bytes received are decoded, so a short reply is not padded out with the buffer's
  // zeros.
  auto decoded = decode_nat_pmp_response(std::span(buf.data(), n.value()));
  if (!decoded) co_return NatPmpError::protocol(decoded.error());
  co_return decoded.value();
}

asio::awaitable<Result<NatPmpMapping, NatPmpError>> nat_pmp_mapping(
    Ipv4 local_ip, std::uint16_t local_port, Ipv4 gateway, std::uint16_t preferred,
    Protocol protocol, GatewayPorts ports) {
  // Two exchanges share one socket: the first obtains the port, the second the external address,
  // which a NAT-PMP mapping reply does not carry.
  auto ex = co_await asio::this_coro::executor;
  auto sock = open_to_gateway(ex, local_ip, gateway, ports.nat_pmp);
  if (!sock) co_return NatPmpError::io_error(sock.error());
  // Relies on both enums listing the protocols in the same order, with NatPmpProtocol one higher.
  // Reordering either would ask for the wrong protocol.
  auto proto = static_cast<NatPmpProtocol>(static_cast<std::uint8_t>(protocol) + 1);
  auto reply = co_await nat_pmp_exchange(
      sock.value(), NatPmpPortMappingRequest{proto, local_port, preferred, kNatPmpLifetime});
  if (!reply) co_return reply.error();
  const auto* map = std::get_if<NatPmpPortMap>(&reply.value());
  // A reply of another type, or for another port or protocol, is not the answer to this request.
  if (!map || map->private_port != local_port || map->proto != proto) {
    co_return NatPmpError{NatPmpError::Kind::UnexpectedServerResponse};
  }
  if (map->external_port == 0) co_return NatPmpError{NatPmpError::Kind::ZeroExternalPort};
  // Port and lifetime are those the gateway granted, which may differ from the ones asked for. The
  // address stays empty until the second exchange fills it.
  NatPmpMapping m{local_ip, local_port, gateway, map->external_port, {}, map->lifetime_seconds};
  auto addr = co_await nat_pmp_exchange(sock.value(), NatPmpExternalAddressRequest{});
  if (!addr) co_return addr.error();
  const auto* pub = std::get_if<NatPmpPublicAddress>(&addr.value());
  if (!pub) co_return NatPmpError{NatPmpError::Kind::UnexpectedServerResponse};
  m.external_addr = pub->public_ip;
  co_return m;
}

// PCP ----------------------------------------------------------------------

PcpNonce fresh_nonce() {
  PcpNonce nonce{};
  // OpenSSL's generator is a CSPRNG seeded from the OS, with per-thread state.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    // Passes through the awaiting coroutines as an exception, unlike the failures returned as
    // PcpError.
    throw std::runtime_error("no random bytes for the PCP nonce");
  }
  return nonce;
}

asio::awaitable<Result<PcpResponse, PcpError>> pcp_exchange(udp::socket& s,
                                                            const PcpRequest& request) {
  if (auto e = co_await send(s, encode_pcp_request(request))) co_return PcpError::io_error(*e);
  std::vector<std::uint8_t> buf(kPcpMaxPacket);
  auto n = co_await receive(s, buf);
  if (!n) co_return PcpError::io_error(n.error());
  // As with NAT-PMP, the decoder sees the received length and not the whole buffer.
  auto decoded = decode_pcp_response(std::span(buf.data(), n.value()));
  if (!decoded) co_return PcpError::protocol_error(decoded.error());
  co_return decoded.value();
}

asio::awaitable<Result<PcpMapping, PcpError>> pcp_mapping(Ipv4 local_ip, std::uint16_t local_port,
                                                          Ipv4 gateway,
                                                          std::optional<ExternalAddress> preferred,
                                                          Protocol protocol, GatewayPorts ports) {
  using K = PcpError::Kind;
  // One exchange is enough here, since the PCP map reply holds both the external port and the
  // external address.
  auto ex = co_await asio::this_coro::executor;
  auto sock = open_to_gateway(ex, local_ip, gateway, ports.pcp);
  if (!sock) co_return PcpError::io_error(sock.error());
  PcpMapData data{fresh_nonce(), static_cast<PcpProtocol>(to_pcp(protocol)), local_port,
                  preferred ? preferred->port : std::uint16_t{0},
                  ipv4_mapped(preferred ? preferred->ip : Ipv4::any())};
  auto reply =
      co_await pcp_exchange(sock.value(), PcpRequest{kPcpLifetime, ipv4_mapped(local_ip), data});
  if (!reply) co_return reply.error();
  const auto* got = std::get_if<PcpMapData>(&reply.value().data);
  if (!got) co_return PcpError{K::InvalidAnnounce};
  // The nonce ties the reply to this request; the checks after it make sure that the mapping is
  // for the protocol and port asked for.
  if (got->nonce != data.nonce) co_return PcpError{K::NonceMissmatch};
  if (got->protocol != data.protocol) co_return PcpError{K::ProtocolMissmatch};
  if (got->local_port != local_port) co_return PcpError{K::PortMissmatch};
  if (got->external_port == 0) co_return PcpError{K::ZeroExternalPort};
  // Empty when the gateway assigned a real IPv6 address, which PcpMapping is not given here.
  auto external = ipv4_unmapped(got->external_address);
  if (!external) co_return PcpError{K::NotIpv4};
  // Keeps the granted lifetime, and the nonce because the release has to send the same one.
  co_return PcpMapping{data.protocol,
                       local_ip,
                       local_port,
                       gateway,
                       got->external_port,
                       *external,
                       reply.value().lifetime_seconds,
                       data.nonce};
}

}  // namespace

asio::awaitable<Result<Mapping, MappingError>> request_nat_pmp_mapping(
    Ipv4 local_ip, std::uint16_t local_port, Ipv4 gateway,
    std::optional<std::uint16_t> preferred_external_port, Protocol protocol, GatewayPorts ports) {
  // 0 leaves the choice of external port to the gateway.
  auto r = co_await nat_pmp_mapping(local_ip, local_port, gateway,
                                    preferred_external_port.value_or(0), protocol, ports);
  if (!r) {
    log_debug(kTargetMapping, "NAT-PMP mapping request failed", r.error().report());
    co_return MappingError::nat_pmp(r.error());
  }
  co_return Mapping{r.value()};
}

// Asks for the external address, a request that creates no mapping. Returns the time at which a
// valid answer was in hand, or nothing on any failure.
asio::awaitable<std::optional<Clock::time_point>> probe_nat_pmp(Ipv4 local_ip, Ipv4 gateway,
                                                                GatewayPorts ports) {
  auto ex = co_await asio::this_coro::executor;
  auto sock = open_to_gateway(ex, local_ip, gateway, ports.nat_pmp);
  // Result needs a starting value; both branches below replace this one.
  Result<NatPmpResponse, NatPmpError> reply = NatPmpError::io_error(IoError{});
  if (sock) {
    reply = co_await nat_pmp_exchange(sock.value(), NatPmpExternalAddressRequest{});
  } else {
    reply = NatPmpError::io_error(sock.error());
  }
  if (!reply) {
    log_debug(kTargetNatPmp, std::string("probe failed: ") + reply.error().display());
    co_return std::nullopt;
  }
  log_trace(kTargetNatPmp, "probe response: " + debug_string(reply.value()));
  // A decoded reply of another type does not count as a successful probe.
  if (!std::holds_alternative<NatPmpPublicAddress>(reply.value())) {
    log_debug(kTargetNatPmp, "server returned an unexpected response type for probe");
    co_return std::nullopt;
  }
  co_return Clock::now();
}

// Lifetime 0 with external port 0 asks the gateway to delete the mapping. Ok means the datagram
// was sent, not that the gateway confirmed it.
asio::awaitable<Result<Ok, NatPmpError>> release_nat_pmp_mapping(const NatPmpMapping& mapping,
                                                                 GatewayPorts ports) {
  auto ex = co_await asio::this_coro::executor;
  auto sock = open_to_gateway(ex, mapping.local_ip, mapping.gateway, ports.nat_pmp);
  if (!sock) co_return NatPmpError::io_error(sock.error());
  // A TCP mapping is never made by this service; the release names UDP.
  auto bytes = encode_nat_pmp_request(
      NatPmpPortMappingRequest{NatPmpProtocol::Udp, mapping.local_port, 0, 0});
  if (auto e = co_await send(sock.value(), bytes)) co_return NatPmpError::io_error(*e);
  co_return Ok{};
}

asio::awaitable<Result<Mapping, MappingError>> request_pcp_mapping(
    Ipv4 local_ip, std::uint16_t local_port, Ipv4 gateway,
    std::optional<ExternalAddress> preferred_external, Protocol protocol, GatewayPorts ports) {
  auto r = co_await pcp_mapping(local_ip, local_port, gateway, preferred_external, protocol, ports);
  if (!r) {
    // The full report goes to the log here; the caller gets the same error wrapped as a
    // MappingError.
    log_debug(kTargetMapping, "PCP mapping request failed", r.error().report());
    co_return MappingError::pcp(r.error());
  }
  co_return Mapping{r.value()};
}

// Sends an announce request, which touches no mapping, with lifetime 0. The returned time is taken
// after the reply has been checked.
asio::awaitable<std::optional<Clock::time_point>> probe_pcp(Ipv4 local_ip, Ipv4 gateway,
                                                            GatewayPorts ports) {
  auto ex = co_await asio::this_coro::executor;
  auto sock = open_to_gateway(ex, local_ip, gateway, ports.pcp);
  Result<PcpResponse, PcpError> reply = PcpError::io_error(IoError{});
  if (sock) {
    reply =
        co_await pcp_exchange(sock.value(), PcpRequest{0, ipv4_mapped(local_ip), PcpAnnounce{}});
  } else {
    reply = PcpError::io_error(sock.error());
  }
  if (!reply) {
    log_debug(kTargetPcp, std::string("probe failed: ") + reply.error().display());
    co_return std::nullopt;
  }
  log_trace(kTargetPcp, "probe response: " + debug_string(reply.value()));
  // Some other PCP reply, even a well-formed one, is treated as a failed probe.
  if (!std::holds_alternative<PcpAnnounce>(reply.value().data)) {
    log_debug(kTargetPcp, "server returned an unexpected response type for probe");
    co_return std::nullopt;
  }
  co_return Clock::now();
}

asio::awaitable<Result<Ok, PcpError>> release_pcp_mapping(const PcpMapping& mapping,
                                                          GatewayPorts ports) {
  auto ex = co_await asio::this_coro::executor;
  auto sock = open_to_gateway(ex, mapping.local_ip, mapping.gateway, ports.pcp);
  if (!sock) co_return PcpError::io_error(sock.error());
  // Lifetime 0 turns the map request into a deletion. Nonce, protocol, local port and client
  // address must be those of the original request, as the gateway uses them to find the mapping
  // and to accept its removal.
  PcpRequest req{
      0, ipv4_mapped(mapping.local_ip),
      PcpMapData{mapping.nonce, mapping.protocol, mapping.local_port, 0, ipv4_mapped(Ipv4::any())}};
  // As in the NAT-PMP release, success means no more than that the request was sent.
  if (auto e = co_await send(sock.value(), encode_pcp_request(req))) {
    co_return PcpError::io_error(*e);
  }
  co_return Ok{};
}

}  // namespace korva::portmap
