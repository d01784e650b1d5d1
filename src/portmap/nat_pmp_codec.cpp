/*
 * Turns NAT-PMP requests into bytes and response bytes into typed values or errors. Encoding
 * branches on the request variant. Decoding checks length, version, response bit, opcode and
 * result code in that order before it reads any payload, so the first failed check decides the
 * error. The remaining functions render responses and errors as text. Nothing here does network
 * I/O or keeps state between calls.
 */
#include "portmap/nat_pmp_codec.hpp"

#include <fmt/format.h>

#include "portmap/byte_order.hpp"

namespace korva::portmap {
namespace {

using byte_order::get16;
using byte_order::get32;
using byte_order::put16;
using byte_order::put32;

constexpr std::uint8_t kNatPmpVersion = 0;
// The top bit of the opcode byte marks a response; the low seven bits carry the opcode, so 0x81 is
// the answer to opcode 1.
constexpr std::uint8_t kNatPmpResponseBit = 0x80;

}  // namespace

const char* debug_name(NatPmpProtocol p) { return p == NatPmpProtocol::Udp ? "Udp" : "Tcp"; }

// An external address request is just two bytes, version and opcode 0. A mapping request is
// twelve: version, opcode, two reserved bytes, two ports of two bytes each and a four-byte
// lifetime.
std::vector<std::uint8_t> encode_nat_pmp_request(const NatPmpRequest& request) {
  std::vector<std::uint8_t> out;
  out.push_back(kNatPmpVersion);
  if (std::holds_alternative<NatPmpExternalAddressRequest>(request)) {
    out.push_back(0);
    return out;
  }
  const auto& m = std::get<NatPmpPortMappingRequest>(request);
  // The protocol's enum value doubles as the opcode, 1 for UDP and 2 for TCP.
  out.push_back(static_cast<std::uint8_t>(m.protocol));
  // Reserved field, sent as zero; leaving it out would shift the ports and lifetime by two bytes.
  put16(out, 0);
  put16(out, m.local_port);
  put16(out, m.external_port);
  put32(out, m.lifetime_seconds);
  return out;
}

std::string debug_string(const NatPmpResponse& response) {
  if (const auto* a = std::get_if<NatPmpPublicAddress>(&response)) {
    return fmt::format("PublicAddress {{ epoch_time: {}, public_ip: {} }}", a->epoch_time,
                       a->public_ip.to_string());
  }
  // The variant has two alternatives, so once the address case is ruled out std::get cannot throw
  // here.
  const auto& m = std::get<NatPmpPortMap>(response);
  return fmt::format(
      "PortMap {{ proto: {}, epoch_time: {}, private_port: {}, external_port: {}, "
      "lifetime_seconds: {} }}",
      debug_name(m.proto), m.epoch_time, m.private_port, m.external_port, m.lifetime_seconds);
}

const char* NatPmpDecodeError::display() const noexcept {
  switch (kind) {
    case Kind::Malformed:
      return "Response is malformed";
    case Kind::NotAResponse:
      return "Packet does not appear to be a response";
    case Kind::InvalidOpcode:
      return "Invalid Opcode received";
    case Kind::InvalidVersion:
      return "Invalid version received";
    case Kind::InvalidResultCode:
      return "Invalid result code received";
    case Kind::UnsupportedVersion:
      return "Server does not support the version";
    case Kind::NotAuthorizedOrRefused:
      return "Operation is supported but not authorized";
    case Kind::NetworkFailure:
      return "Server experienced a network failure";
    case Kind::OutOfResources:
      return "Server is out of resources";
    case Kind::UnsupportedOpcode:
      return "Server does not support this opcode";
  }
  return "";
}

const char* NatPmpDecodeError::name() const noexcept {
  switch (kind) {
    case Kind::Malformed:
      return "Malformed";
    case Kind::NotAResponse:
      return "NotAResponse";
    case Kind::InvalidOpcode:
      return "InvalidOpcode";
    case Kind::InvalidVersion:
      return "InvalidVersion";
    case Kind::InvalidResultCode:
      return "InvalidResultCode";
    case Kind::UnsupportedVersion:
      return "UnsupportedVersion";
    case Kind::NotAuthorizedOrRefused:
      return "NotAuthorizedOrRefused";
    case Kind::NetworkFailure:
      return "NetworkFailure";
    case Kind::OutOfResources:
      return "OutOfResources";
    case Kind::UnsupportedOpcode:
      return "UnsupportedOpcode";
  }
  return "";
}

std::string NatPmpDecodeError::debug_alt() const {
  return fmt::format("{} {{ meta: {} }}", name(), render_meta(meta));
}

// Bytes 0 to 7 have the same layout for both kinds of response: version, opcode, result code and
// epoch time. What follows depends on the opcode. A failed check is returned as an error value.
Result<NatPmpResponse, NatPmpDecodeError> decode_nat_pmp_response(std::span<const std::uint8_t> b) {
  using K = NatPmpDecodeError::Kind;
  // An address response needs 12 bytes and a mapping response 16. The lower bound also keeps the
  // reads up to b[11] inside the span.
  if (b.size() < 12 || b.size() > 16) return NatPmpDecodeError{K::Malformed};
  if (b[0] != kNatPmpVersion) return NatPmpDecodeError{K::InvalidVersion};
  if ((b[1] & kNatPmpResponseBit) == 0) return NatPmpDecodeError{K::NotAResponse};
  // Strips the response bit, so 0x82 yields opcode 2.
  std::uint8_t opcode = b[1] & 0x7f;
  if (opcode > 2) return NatPmpDecodeError{K::InvalidOpcode};
  std::uint16_t result = get16(b, 2);
  if (result > 5) return NatPmpDecodeError{K::InvalidResultCode};
  // Relies on the numeric order of Kind: result codes 1 to 5 land on kinds 5 to 9. Code 3, for
  // example, becomes 7, NetworkFailure. Renumbering the enum would silently change which error is
  // reported.
  if (result != 0) return NatPmpDecodeError{static_cast<K>(4 + result)};
  std::uint32_t epoch = get32(b, 4);
  // Only bytes 8 to 11 are used, so an address response of 13 to 16 bytes is accepted and its tail
  // ignored.
  if (opcode == 0) {
    boost::asio::ip::address_v4::bytes_type ip{b[8], b[9], b[10], b[11]};
    return NatPmpResponse{NatPmpPublicAddress{epoch, boost::asio::ip::address_v4(ip)}};
  }
  // The first length check lets 12 to 15 bytes through, but the lifetime read at offset 12 needs
  // all 16.
  if (b.size() != 16) return NatPmpDecodeError{K::Malformed};
  // The opcode can only be 1 or 2 by now, so the cast gives a named protocol. The ports sit at
  // offsets 8 and 10. A zero external port is not rejected here.
  return NatPmpResponse{NatPmpPortMap{static_cast<NatPmpProtocol>(opcode), epoch, get16(b, 8),
                                      get16(b, 10), get32(b, 12)}};
}

// Fills decode and leaves io empty, matching the kind; io_error does the reverse.
NatPmpError NatPmpError::protocol(NatPmpDecodeError e, Meta m) {
  return NatPmpError{Kind::Protocol, std::move(e), std::nullopt, m};
}

NatPmpError NatPmpError::io_error(IoError e, Meta m) {
  return NatPmpError{Kind::Io, std::nullopt, std::move(e), m};
}

const char* NatPmpError::display() const noexcept {
  switch (kind) {
    case Kind::Protocol:
      return "Error::Protocol";
    case Kind::UnexpectedServerResponse:
      return "server returned unexpected response for mapping request";
    case Kind::ZeroExternalPort:
      return "received 0 port from server as external port";
    case Kind::Io:
      return "Error::Io";
  }
  return "";
}

// For a refused request this yields "Error::Protocol" and then "Operation is supported but not
// authorized". Kinds without a source give a single entry.
std::vector<std::string> NatPmpError::chain() const {
  std::vector<std::string> out{display()};
  if (decode) out.emplace_back(decode->display());
  if (io) out.push_back(io->display());
  return out;
}

// Dereferences decode or io on the strength of kind alone, so a Protocol error must carry decode
// and an Io error must carry io.
std::string NatPmpError::debug_alt() const {
  switch (kind) {
    case Kind::Protocol:
      return fmt::format("Protocol {{ source: {}, meta: {} }}", decode->debug_alt(),
                         render_meta(meta));
    case Kind::UnexpectedServerResponse:
      return fmt::format("UnexpectedServerResponse {{ meta: {} }}", render_meta(meta));
    case Kind::ZeroExternalPort:
      return fmt::format("ZeroExternalPort {{ meta: {} }}", render_meta(meta));
    case Kind::Io:
      return fmt::format("Io {{ source: {}, meta: {} }}", io->debug_alt(), render_meta(meta));
  }
  return "";
}

}  // namespace korva::portmap
