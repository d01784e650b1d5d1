#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "portmap/mapping.hpp"
#include "portmap/protocols.hpp"
#include "portmap/result.hpp"

namespace korva::portmap {

inline constexpr std::chrono::seconds kUpnpLease{7200};
inline constexpr std::chrono::seconds kUpnpHalfLease{3600};
inline constexpr std::chrono::seconds kUpnpPermanentHalfLifetime{315360000};
inline constexpr std::chrono::seconds kUpnpSearchTimeout{1};
inline constexpr const char* kUpnpDescription = "KorvaLine endpoint";

struct UpnpOptions {
  // Where the M-SEARCH goes; the SSDP multicast group outside tests.
  boost::asio::ip::udp::endpoint ssdp_target{boost::asio::ip::make_address_v4("239.255.255.250"),
                                             1900};
  // Every SOAP action (the release included) gives up after this long, so a
  // gateway that never answers cannot stall the service.
  std::chrono::milliseconds soap_deadline{3000};
  std::size_t max_description_bytes = 64 * 1024;
  std::size_t max_soap_bytes = 16 * 1024;
};

boost::asio::awaitable<Result<Mapping, MappingError>> request_upnp_mapping(
    Ipv4 local_ip, std::uint16_t local_port, std::optional<UpnpGateway> gateway,
    std::optional<std::uint16_t> preferred_external_port, Protocol protocol,
    UpnpOptions options = {});

boost::asio::awaitable<Result<Ok, UpnpError>> release_upnp_mapping(UpnpMapping mapping,
                                                                   UpnpOptions options = {});

boost::asio::awaitable<std::optional<std::pair<UpnpGateway, Clock::time_point>>> probe_upnp(
    UpnpOptions options = {});

// Parsing helpers, exposed for tests.
namespace upnp_detail {

// Text of the first element with this local name (namespace prefix ignored),
// entities decoded.
std::optional<std::string> element_text(std::string_view xml, std::string_view name);

struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path = "/";
};
std::optional<HttpUrl> parse_http_url(std::string_view url);

// The control path of the WANIPConnection:1 service in a device description
// fetched from `location`. Fails when the service is missing or its control
// URL names another host than the description's.
Result<std::string, UpnpClientError> control_path_from_description(std::string_view xml,
                                                                   const HttpUrl& location);

// The LOCATION header of an SSDP search answer.
std::optional<std::string> ssdp_location(std::string_view answer);

}  // namespace upnp_detail
}  // namespace korva::portmap
