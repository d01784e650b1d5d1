#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "portmap/mapping.hpp"
#include "portmap/result.hpp"

// The NAT-PMP and PCP exchanges with the IPv4 default gateway: one request
// datagram, at most one reply within 500 ms, nothing retransmitted.
namespace korva::portmap {

// The transport whose port is mapped.
enum class Protocol : std::uint8_t { Udp = 0, Tcp = 1 };

// Where the gateway listens; always 5351 outside tests.
struct GatewayPorts {
  std::uint16_t pcp = kPcpPort;
  std::uint16_t nat_pmp = kNatPmpPort;
};

inline constexpr std::chrono::milliseconds kGatewayReplyWait{500};
inline constexpr std::uint32_t kNatPmpLifetime = 7200;
inline constexpr std::uint32_t kPcpLifetime = 3600;

using Clock = std::chrono::steady_clock;

boost::asio::awaitable<Result<Mapping, MappingError>> request_nat_pmp_mapping(
    Ipv4 local_ip, std::uint16_t local_port, Ipv4 gateway,
    std::optional<std::uint16_t> preferred_external_port, Protocol protocol,
    GatewayPorts ports = {});
boost::asio::awaitable<std::optional<Clock::time_point>> probe_nat_pmp(Ipv4 local_ip, Ipv4 gateway,
                                                                       GatewayPorts ports = {});
boost::asio::awaitable<Result<Ok, NatPmpError>> release_nat_pmp_mapping(
    const NatPmpMapping& mapping, GatewayPorts ports = {});

boost::asio::awaitable<Result<Mapping, MappingError>> request_pcp_mapping(
    Ipv4 local_ip, std::uint16_t local_port, Ipv4 gateway,
    std::optional<ExternalAddress> preferred_external, Protocol protocol, GatewayPorts ports = {});
boost::asio::awaitable<std::optional<Clock::time_point>> probe_pcp(Ipv4 local_ip, Ipv4 gateway,
                                                                   GatewayPorts ports = {});
boost::asio::awaitable<Result<Ok, PcpError>> release_pcp_mapping(const PcpMapping& mapping,
                                                                 GatewayPorts ports = {});

}  // namespace korva::portmap
