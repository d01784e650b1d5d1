/*
 * Defines the protocol-neutral view of a port mapping and of a failed attempt to make one. Each
 * protocol has its own record type, Mapping wraps one of them in a variant, and MappingError does
 * the same for the protocol errors. Callers can ask for the external address or half lifetime
 * without knowing which protocol is in use.
 */
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "portmap/error_base.hpp"
#include "portmap/nat_pmp_codec.hpp"
#include "portmap/pcp_codec.hpp"
#include "portmap/upnp_types.hpp"

namespace korva::portmap {

using Ipv4 = boost::asio::ip::address_v4;

struct ExternalAddress {
  Ipv4 ip;
  std::uint16_t port = 0;
  bool operator==(const ExternalAddress&) const = default;
};
std::string to_string(const ExternalAddress& a);  // "a.b.c.d:port"

struct UpnpMapping {
  UpnpProtocol protocol = UpnpProtocol::UDP;
  UpnpGateway gateway;
  Ipv4 external_ip;
  std::uint16_t external_port = 0;
  // Already halved, unlike the lifetime_seconds fields of the other two records.
  std::chrono::seconds half_lifetime{0};
};

struct PcpMapping {
  PcpProtocol protocol = PcpProtocol::Udp;
  Ipv4 local_ip;
  std::uint16_t local_port = 0;
  Ipv4 gateway;
  std::uint16_t external_port = 0;
  Ipv4 external_address;
  std::uint32_t lifetime_seconds = 0;
  // Value-initialised, so a fresh record holds an all-zero nonce until one is assigned.
  PcpNonce nonce{};
};

struct NatPmpMapping {
  Ipv4 local_ip;
  std::uint16_t local_port = 0;
  Ipv4 gateway;
  std::uint16_t external_port = 0;
  Ipv4 external_addr;
  std::uint32_t lifetime_seconds = 0;
};

// A port mapping granted by the gateway, whatever protocol made it.
struct Mapping {
  // The order of alternatives matters because kind_name() switches on the index. A
  // default-constructed Mapping holds an empty UpnpMapping.
  std::variant<UpnpMapping, PcpMapping, NatPmpMapping> record;

  ExternalAddress external() const;
  std::chrono::seconds half_lifetime() const;
  const char* kind_name() const;
  std::string debug() const;  // "Upnp(Mapping { ... })"
};
// "None" or "Some(<debug>)".
std::string debug_option(const std::optional<Mapping>& m);

// kind and the alternative held in source must agree. The factories below set both, whereas direct
// aggregate initialisation leaves that to the caller.
struct MappingError {
  enum class Kind : std::uint8_t { Upnp, Pcp, NatPmp };
  Kind kind;
  std::variant<UpnpError, PcpError, NatPmpError> source;
  Meta meta = Meta::current();

  static MappingError upnp(UpnpError e, Meta m = Meta::current());
  static MappingError pcp(PcpError e, Meta m = Meta::current());
  static MappingError nat_pmp(NatPmpError e, Meta m = Meta::current());

  const char* display() const noexcept;
  std::vector<std::string> chain() const;
  std::string report() const { return render_report(chain()); }
  std::string debug_alt() const;
};

}  // namespace korva::portmap
