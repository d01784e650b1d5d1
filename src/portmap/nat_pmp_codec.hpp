/*
 * Declares the typed side of the NAT-PMP codec: requests and responses as variants, plus two
 * levels of error. NatPmpDecodeError says why a packet was not accepted as a successful response.
 * NatPmpError wraps it for callers and adds I/O failures and replies that decode correctly but do
 * not fit the request.
 */
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "portmap/error_base.hpp"
#include "portmap/result.hpp"

namespace korva::portmap {

// The UDP port on which a gateway listens for NAT-PMP requests.
inline constexpr std::uint16_t kNatPmpPort = 5351;

// The value is the opcode of a mapping request.
enum class NatPmpProtocol : std::uint8_t { Udp = 1, Tcp = 2 };
const char* debug_name(NatPmpProtocol p);

// Carries no fields because the request consists of version and opcode only.
struct NatPmpExternalAddressRequest {};
struct NatPmpPortMappingRequest {
  NatPmpProtocol protocol = NatPmpProtocol::Udp;
  std::uint16_t local_port = 0;
  std::uint16_t external_port = 0;  // 0: no preference
  std::uint32_t lifetime_seconds = 0;
};
using NatPmpRequest = std::variant<NatPmpExternalAddressRequest, NatPmpPortMappingRequest>;

std::vector<std::uint8_t> encode_nat_pmp_request(const NatPmpRequest& request);

struct NatPmpPublicAddress {
  std::uint32_t epoch_time = 0;
  boost::asio::ip::address_v4 public_ip;
};
struct NatPmpPortMap {
  // Taken from the response opcode, since the payload has no protocol field of its own.
  NatPmpProtocol proto = NatPmpProtocol::Udp;
  std::uint32_t epoch_time = 0;
  std::uint16_t private_port = 0;
  std::uint16_t external_port = 0;
  std::uint32_t lifetime_seconds = 0;
};
using NatPmpResponse = std::variant<NatPmpPublicAddress, NatPmpPortMap>;
std::string debug_string(const NatPmpResponse& response);

struct NatPmpDecodeError {
  // The explicit numbers matter: the decoder builds kinds 5 to 9 by adding 4 to the packet's
  // result code. Kinds 0 to 4 are problems the decoder finds itself, the rest are failures
  // reported by the server.
  enum class Kind : std::uint8_t {
    Malformed = 0,
    NotAResponse = 1,
    InvalidOpcode = 2,
    InvalidVersion = 3,
    InvalidResultCode = 4,
    UnsupportedVersion = 5,
    NotAuthorizedOrRefused = 6,
    NetworkFailure = 7,
    OutOfResources = 8,
    UnsupportedOpcode = 9,
  };
  Kind kind;
  Meta meta = Meta::current();

  const char* display() const noexcept;
  const char* name() const noexcept;
  std::string debug_alt() const;
};

// Returns an error for a non-zero result code too, so a value means the server reported success.
Result<NatPmpResponse, NatPmpDecodeError> decode_nat_pmp_response(
    std::span<const std::uint8_t> bytes);

// debug_alt() dereferences the optional that belongs to kind, so build Protocol and Io errors
// through the factories, which fill it.
struct NatPmpError {
  enum class Kind : std::uint8_t { Protocol, UnexpectedServerResponse, ZeroExternalPort, Io };
  Kind kind;
  std::optional<NatPmpDecodeError> decode;  // with Protocol
  std::optional<IoError> io;                // with Io
  Meta meta = Meta::current();

  static NatPmpError protocol(NatPmpDecodeError e, Meta m = Meta::current());
  static NatPmpError io_error(IoError e, Meta m = Meta::current());

  const char* display() const noexcept;
  std::vector<std::string> chain() const;
  std::string report() const { return render_report(chain()); }
  std::string debug_alt() const;
};

}  // namespace korva::portmap
