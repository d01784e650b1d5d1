/*
 * Declares the values and errors of the PCP wire format: a PcpRequest is turned into bytes by
 * encode_pcp_request, and reply bytes are turned into a PcpResponse by decode_pcp_response. Both
 * carry the same PcpOpcodeData variant, so the payload type tells which opcode is meant. Failures
 * nest: a PcpDecodeError or a gateway PcpResultCode sits in a PcpProtocolError, which in turn sits
 * in a PcpError beside I/O failures and replies that do not match the request.
 */
#pragma once

#include <array>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "portmap/error_base.hpp"
#include "portmap/result.hpp"

namespace korva::portmap {

inline constexpr std::uint16_t kPcpPort = 5351;
inline constexpr std::size_t kPcpMaxPacket = 1100;
// The common PCP header alone takes 24 bytes, so a shorter datagram cannot hold one.
inline constexpr std::size_t kPcpMinPacket = 24;

using PcpNonce = std::array<std::uint8_t, 12>;

// IANA protocol number.
enum class PcpProtocol : std::uint8_t { Udp = 17, Tcp = 6 };
std::string debug_name(PcpProtocol p);

struct PcpMapData {
  PcpNonce nonce{};
  PcpProtocol protocol = PcpProtocol::Udp;
  std::uint16_t local_port = 0;
  std::uint16_t external_port = 0;
  // The field is IPv6 for IPv4 mappings too; ipv4_mapped and ipv4_unmapped convert to and from it.
  boost::asio::ip::address_v6 external_address;
};
// ANNOUNCE has no payload. As the first alternative of the variant it is also what a
// default-constructed request or response holds.
struct PcpAnnounce {};
using PcpOpcodeData = std::variant<PcpAnnounce, PcpMapData>;

struct PcpRequest {
  std::uint32_t lifetime_seconds = 0;
  boost::asio::ip::address_v6 client_addr;
  PcpOpcodeData opcode_data;
};

std::vector<std::uint8_t> encode_pcp_request(const PcpRequest& request);

struct PcpResponse {
  std::uint32_t lifetime_seconds = 0;
  std::uint32_t epoch_time = 0;
  PcpOpcodeData data;
};
std::string debug_string(const PcpResponse& response);

// Numbering starts at 1 because 0 is success in PCP, and success is expressed by a PcpResponse
// instead.
enum class PcpResultCode : std::uint8_t {
  UnsuppVersion = 1,
  NotAuthorized = 2,
  MalformedRequest = 3,
  UnsuppOpcode = 4,
  UnsuppOption = 5,
  MalformedOption = 6,
  NetworkFailure = 7,
  NoResources = 8,
  UnsuppProtocol = 9,
  UserExQuota = 10,
  CannotProvideExternal = 11,
  AddressMismatch = 12,
  ExcessiveRemotePeers = 13,
};
const char* display(PcpResultCode c);
const char* debug_name(PcpResultCode c);

struct PcpDecodeError {
  enum class Kind : std::uint8_t {
    Malformed = 0,
    NotAResponse = 1,
    InvalidOpcode = 2,
    InvalidVersion = 3,
    InvalidResultCode = 4,
    InvalidOpcodeData = 5,
  };
  Kind kind;
  // This default runs when the error object is built, so the context belongs to the point of
  // failure and not to the place that prints it.
  Meta meta = Meta::current();

  const char* display() const noexcept;
  const char* name() const noexcept;
  std::string debug_alt() const;
};

// The kind tells which optional to read: decode goes with DecodeError and code with ErrorCode. The
// type does not enforce the pairing.
struct PcpProtocolError {
  enum class Kind : std::uint8_t { DecodeError, ErrorCode };
  Kind kind;
  std::optional<PcpDecodeError> decode;
  std::optional<PcpResultCode> code;
  Meta meta = Meta::current();

  const char* display() const noexcept;
  std::vector<std::string> chain() const;
  std::string debug_alt() const;
};

Result<PcpOpcodeData, PcpDecodeError> decode_pcp_opcode_data(std::uint8_t opcode,
                                                             std::span<const std::uint8_t> data);
Result<PcpResponse, PcpProtocolError> decode_pcp_response(std::span<const std::uint8_t> bytes);

// The kinds Io and Protocol have a cause in the matching optional; the others describe a complete
// failure by themselves.
struct PcpError {
  enum class Kind : std::uint8_t {
    NonceMissmatch,
    ProtocolMissmatch,
    PortMissmatch,
    ZeroExternalPort,
    NotIpv4,
    InvalidAnnounce,
    Io,
    Protocol,
  };
  Kind kind;
  std::optional<IoError> io;
  std::optional<PcpProtocolError> protocol;
  Meta meta = Meta::current();

  static PcpError io_error(IoError e, Meta m = Meta::current());
  static PcpError protocol_error(PcpProtocolError e, Meta m = Meta::current());

  const char* display() const noexcept;
  const char* name() const noexcept;
  std::vector<std::string> chain() const;
  std::string report() const { return render_report(chain()); }
  std::string debug_alt() const;
};

// ::ffff:a.b.c.d
boost::asio::ip::address_v6 ipv4_mapped(const boost::asio::ip::address_v4& v4);
// The IPv4 address inside an IPv4-mapped address, if it is one.
std::optional<boost::asio::ip::address_v4> ipv4_unmapped(const boost::asio::ip::address_v6& v6);

}  // namespace korva::portmap
