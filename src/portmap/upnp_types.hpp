#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "portmap/error_base.hpp"

namespace korva::portmap {

inline constexpr const char* kWanIpConnection = "urn:schemas-upnp-org:service:WANIPConnection:1";

enum class UpnpProtocol : std::uint8_t { TCP = 0, UDP = 1 };
inline const char* to_string(UpnpProtocol p) { return p == UpnpProtocol::UDP ? "UDP" : "TCP"; }

// A gateway found by discovery: where its WANIPConnection service is
// controlled. The control URL always points at the address the SSDP answer
// came from.
struct UpnpGateway {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
  std::string control_path;  // starts with '/'

  std::string url() const;
  bool operator==(const UpnpGateway&) const = default;
};

// A failure of the gateway client (search, HTTP or SOAP).
struct UpnpClientError {
  std::string text;
  std::optional<int> fault_code;  // UPnP errorCode of a SOAP fault
  std::error_code io;             // transport cause, when there is one

  // The standard's OnlyPermanentLeasesSupported.
  bool only_permanent_leases() const noexcept { return fault_code == 725; }
};

struct UpnpError {
  enum class Kind : std::uint8_t {
    ZeroExternalPort = 0,
    NotIpv4 = 1,
    RemovePort = 2,
    Search = 3,
    GetExternalIp = 4,
    AddAnyPort = 5,
    Io = 6,
  };
  Kind kind;
  std::optional<UpnpClientError> client;  // RemovePort, Search, GetExternalIp, AddAnyPort
  std::optional<IoError> io;              // Io
  Meta meta = Meta::current();

  const char* display() const noexcept;
  const char* name() const noexcept;
  std::vector<std::string> chain() const;
  std::string report() const { return render_report(chain()); }
  std::string debug_alt() const;
};

}  // namespace korva::portmap
