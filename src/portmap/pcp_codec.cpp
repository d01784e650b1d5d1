/*
 * Builds PCP requests and parses PCP responses for the announce and map opcodes. A packet is a
 * 24-byte header, followed for map by 36 bytes of data. Decoding first validates the header, then
 * hands the rest to decode_pcp_opcode_data. Failures are layered: PcpDecodeError for bad bytes,
 * PcpProtocolError for that or a result code from the server, and PcpError on top for I/O and
 * mismatched replies. Each layer adds its own text to those beneath it.
 */
#include "portmap/pcp_codec.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/hex.hpp"
#include "portmap/byte_order.hpp"

namespace korva::portmap {
namespace {

using byte_order::get16;
using byte_order::get32;
using byte_order::put16;
using byte_order::put32;

constexpr std::uint8_t kPcpVersion = 2;
constexpr std::uint8_t kPcpResponseBit = 0x80;
constexpr std::uint8_t kOpAnnounce = 0;
constexpr std::uint8_t kOpMap = 1;
// Nonce 12, protocol 1, reserved 3, two ports 4 and external address 16 make 36 bytes.
constexpr std::size_t kMapDataLen = 36;

// Appends all 16 address bytes. PCP address fields have this fixed width, so IPv4 addresses travel
// in mapped form.
void put_addr(std::vector<std::uint8_t>& out, const boost::asio::ip::address_v6& a) {
  auto b = a.to_bytes();
  out.insert(out.end(), b.begin(), b.end());
}

}  // namespace

std::string debug_name(PcpProtocol p) { return p == PcpProtocol::Udp ? "Udp" : "Tcp"; }

boost::asio::ip::address_v6 ipv4_mapped(const boost::asio::ip::address_v4& v4) {
  return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, v4);
}

std::optional<boost::asio::ip::address_v4> ipv4_unmapped(const boost::asio::ip::address_v6& v6) {
  // make_address_v4 throws for an address that is not v4-mapped, so this test turns that case into
  // nullopt.
  if (!v6.is_v4_mapped()) return std::nullopt;
  return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
}

std::vector<std::uint8_t> encode_pcp_request(const PcpRequest& r) {
  std::vector<std::uint8_t> out;
  // Size of a full map request, 24 header bytes plus 36 of map data. An announce request uses only
  // the first 24.
  out.reserve(60);
  out.push_back(kPcpVersion);
  // The null pointer doubles as the announce marker: it selects the opcode here and skips the map
  // data below.
  const auto* map = std::get_if<PcpMapData>(&r.opcode_data);
  out.push_back(map ? kOpMap : kOpAnnounce);
  // Two reserved bytes that complete the first four-byte word of the header.
  put16(out, 0);
  put32(out, r.lifetime_seconds);
  put_addr(out, r.client_addr);
  if (map) {
    out.insert(out.end(), map->nonce.begin(), map->nonce.end());
    out.push_back(static_cast<std::uint8_t>(map->protocol));
    // Three reserved zero bytes after the protocol, which bring the ports to offset 16 of the map
    // data, where the decoder also reads them.
    out.insert(out.end(), 3, 0);
    put16(out, map->local_port);
    put16(out, map->external_port);
    // This is the external address the client suggests; the response carries the one assigned in
    // the same position.
    put_addr(out, map->external_address);
  }
  return out;
}

std::string debug_string(const PcpResponse& r) {
  std::string data;
  if (const auto* m = std::get_if<PcpMapData>(&r.data)) {
    data = fmt::format(
        "MapData(MapData {{ nonce: {}, protocol: {}, local_port: {}, external_port: {}, "
        "external_address: {} }})",
        to_hex(m->nonce), debug_name(m->protocol), m->local_port, m->external_port,
        m->external_address.to_string());
  } else {
    data = "Announce";
  }
  return fmt::format("Response {{ lifetime_seconds: {}, epoch_time: {}, data: {} }}",
                     r.lifetime_seconds, r.epoch_time, data);
}

const char* display(PcpResultCode c) {
  switch (c) {
    case PcpResultCode::UnsuppVersion:
      return "sent version is not supported";
    case PcpResultCode::NotAuthorized:
      return "operation not authorized";
    case PcpResultCode::MalformedRequest:
      return "could not parse the request";
    case PcpResultCode::UnsuppOpcode:
      return "opcode is not supported";
    case PcpResultCode::UnsuppOption:
      return "option is not supported";
    case PcpResultCode::MalformedOption:
      return "option could not be parsed";
    case PcpResultCode::NetworkFailure:
      return "spurious network failure";
    case PcpResultCode::NoResources:
      return "not enough resources for this request";
    case PcpResultCode::UnsuppProtocol:
      return "unsupported protocol";
    case PcpResultCode::UserExQuota:
      return "quota exceeded";
    case PcpResultCode::CannotProvideExternal:
      return "requested external address cannot be provided";
    case PcpResultCode::AddressMismatch:
      return "sender and declared ip do not match";
    case PcpResultCode::ExcessiveRemotePeers:
      return "excessive reporte peers in filter option";
  }
  // Reached only for a value that is not an enumerator, which includes zero, the success code.
  return "";
}

const char* debug_name(PcpResultCode c) {
  switch (c) {
    case PcpResultCode::UnsuppVersion:
      return "UnsuppVersion";
    case PcpResultCode::NotAuthorized:
      return "NotAuthorized";
    case PcpResultCode::MalformedRequest:
      return "MalformedRequest";
    case PcpResultCode::UnsuppOpcode:
      return "UnsuppOpcode";
    case PcpResultCode::UnsuppOption:
      return "UnsuppOption";
    case PcpResultCode::MalformedOption:
      return "MalformedOption";
    case PcpResultCode::NetworkFailure:
      return "NetworkFailure";
    case PcpResultCode::NoResources:
      return "NoResources";
    case PcpResultCode::UnsuppProtocol:
      return "UnsuppProtocol";
    case PcpResultCode::UserExQuota:
      return "UserExQuota";
    case PcpResultCode::CannotProvideExternal:
      return "CannotProvideExternal";
    case PcpResultCode::AddressMismatch:
      return "AddressMismatch";
    case PcpResultCode::ExcessiveRemotePeers:
      return "ExcessiveRemotePeers";
  }
  return "";
}

const char* PcpDecodeError::display() const noexcept {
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
    case Kind::InvalidOpcodeData:
      return "Invalid opcode data received";
  }
  return "";
}

const char* PcpDecodeError::name() const noexcept {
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
    case Kind::InvalidOpcodeData:
      return "InvalidOpcodeData";
  }
  return "";
}

std::string PcpDecodeError::debug_alt() const {
  return fmt::format("{} {{ meta: {} }}", name(), render_meta(meta));
}

// This error has two kinds, so whatever is not DecodeError is shown as a server error code.
const char* PcpProtocolError::display() const noexcept {
  return kind == Kind::DecodeError ? "Error::DecodeError" : "PCP error code";
}

std::vector<std::string> PcpProtocolError::chain() const {
  std::vector<std::string> out{display()};
  if (decode) out.emplace_back(decode->display());
  // The qualification is needed because the member display() hides the free function that takes a
  // result code.
  if (code) out.emplace_back(portmap::display(*code));
  return out;
}

// Dereferences decode or code according to kind, so the matching optional must be filled. chain()
// tests the optionals instead.
std::string PcpProtocolError::debug_alt() const {
  if (kind == Kind::DecodeError) {
    return fmt::format("DecodeError {{ source: {}, meta: {} }}", decode->debug_alt(),
                       render_meta(meta));
  }
  return fmt::format("ErrorCode {{ source: {}, meta: {} }}", debug_name(*code), render_meta(meta));
}

// Expects the bytes after the 24-byte header, so offsets count from there: d[12] is byte 36 of the
// packet.
Result<PcpOpcodeData, PcpDecodeError> decode_pcp_opcode_data(std::uint8_t opcode,
                                                             std::span<const std::uint8_t> d) {
  // Announce has no data of its own, so bytes that follow the header are ignored.
  if (opcode == kOpAnnounce) return PcpOpcodeData{PcpAnnounce{}};
  // The size test must come first because it keeps the read of d[12] in bounds. 17 and 6 are the
  // IP protocol numbers of UDP and TCP; other values are refused, so the cast below gives a named
  // protocol.
  if (d.size() < kMapDataLen || (d[12] != 17 && d[12] != 6)) {
    return PcpDecodeError{PcpDecodeError::Kind::InvalidOpcodeData};
  }
  // Options after the MAP fields are ignored.
  PcpMapData m;
  std::copy_n(d.begin(), 12, m.nonce.begin());
  m.protocol = static_cast<PcpProtocol>(d[12]);
  // Bytes 13 to 15 are reserved and skipped.
  m.local_port = get16(d, 16);
  m.external_port = get16(d, 18);
  boost::asio::ip::address_v6::bytes_type a;
  // The address is kept as IPv6 even when it is v4-mapped; ipv4_unmapped does the conversion and
  // reports a real IPv6 address as nullopt.
  std::copy_n(d.begin() + 20, 16, a.begin());
  m.external_address = boost::asio::ip::address_v6(a);
  return PcpOpcodeData{m};
}

// Checks run from the outside in and the first failure is returned. The nonce, protocol and ports
// are not compared with any request here, so a caller has to match the response to what it sent.
Result<PcpResponse, PcpProtocolError> decode_pcp_response(std::span<const std::uint8_t> b) {
  using K = PcpDecodeError::Kind;
  // Wraps a decode kind in a protocol error and gives both layers the same metadata.
  auto fail = [](K k, Meta m = Meta::current()) {
    return PcpProtocolError{PcpProtocolError::Kind::DecodeError, PcpDecodeError{k, m}, std::nullopt,
                            m};
  };
  // The later steps count on this lower bound: the header reads go up to byte 11 and subspan(24)
  // needs at least 24 bytes.
  if (b.size() < kPcpMinPacket || b.size() > kPcpMaxPacket) return fail(K::Malformed);
  if (b[0] != kPcpVersion) return fail(K::InvalidVersion);
  if ((b[1] & kPcpResponseBit) == 0) return fail(K::NotAResponse);
  std::uint8_t opcode = b[1] & 0x7f;
  if (opcode != kOpAnnounce && opcode != kOpMap) return fail(K::InvalidOpcode);
  // The result code is a single byte at offset 3; byte 2 is reserved and not examined.
  std::uint8_t result = b[3];
  // Codes 1 to 13 have enumerators, so 14 and above cannot be cast to a named code and are
  // reported as a decode failure.
  if (result >= 14) return fail(K::InvalidResultCode);
  // Lifetime, epoch and opcode data are not read when the server reports an error.
  if (result != 0) {
    return PcpProtocolError{PcpProtocolError::Kind::ErrorCode, std::nullopt,
                            static_cast<PcpResultCode>(result)};
  }
  PcpResponse r;
  r.lifetime_seconds = get32(b, 4);
  r.epoch_time = get32(b, 8);
  // Skips the 24-byte header, whose last 12 bytes are not inspected. For a map response at least
  // 36 bytes must remain, so the packet needs 60 or more.
  auto data = decode_pcp_opcode_data(opcode, b.subspan(24));
  if (!data) {
    return PcpProtocolError{PcpProtocolError::Kind::DecodeError, data.error(), std::nullopt};
  }
  r.data = data.value();
  return r;
}

// Sets the io member that fits the kind and leaves protocol empty; protocol_error does the
// opposite.
PcpError PcpError::io_error(IoError e, Meta m) {
  return PcpError{Kind::Io, std::move(e), std::nullopt, m};
}

PcpError PcpError::protocol_error(PcpProtocolError e, Meta m) {
  return PcpError{Kind::Protocol, std::nullopt, std::move(e), m};
}

const char* PcpError::display() const noexcept {
  switch (kind) {
    case Kind::NonceMissmatch:
      return "received nonce does not match sent request";
    case Kind::ProtocolMissmatch:
      return "received mapping does not match the requested protocol";
    case Kind::PortMissmatch:
      return "received mapping is for a local port that does not match the requested one";
    case Kind::ZeroExternalPort:
      return "received 0 external port for mapping";
    case Kind::NotIpv4:
      return "received external address is not ipv4";
    case Kind::InvalidAnnounce:
      return "received an announce response for a map request";
    case Kind::Io:
      return "IO error during PCP";
    case Kind::Protocol:
      return "Protocol error during PCP";
  }
  return "";
}

const char* PcpError::name() const noexcept {
  switch (kind) {
    case Kind::NonceMissmatch:
      return "NonceMissmatch";
    case Kind::ProtocolMissmatch:
      return "ProtocolMissmatch";
    case Kind::PortMissmatch:
      return "PortMissmatch";
    case Kind::ZeroExternalPort:
      return "ZeroExternalPort";
    case Kind::NotIpv4:
      return "NotIpv4";
    case Kind::InvalidAnnounce:
      return "InvalidAnnounce";
    case Kind::Io:
      return "Io";
    case Kind::Protocol:
      return "Protocol";
  }
  return "";
}

// A refused request can give three entries: "Protocol error during PCP", "PCP error code" and "not
// enough resources for this request".
std::vector<std::string> PcpError::chain() const {
  std::vector<std::string> out{display()};
  if (io) out.push_back(io->display());
  if (protocol) {
    auto c = protocol->chain();
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// Chooses the form by which source is present, not by kind. Kinds without a source, such as
// NonceMissmatch, print just their name and metadata.
std::string PcpError::debug_alt() const {
  if (io) {
    return fmt::format("Io {{ source: {}, meta: {} }}", io->debug_alt(), render_meta(meta));
  }
  if (protocol) {
    return fmt::format("Protocol {{ source: {}, meta: {} }}", protocol->debug_alt(),
                       render_meta(meta));
  }
  return fmt::format("{} {{ meta: {} }}", name(), render_meta(meta));
}

}  // namespace korva::portmap
