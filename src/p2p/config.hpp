#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/addr.hpp"
#include "p2p/key.hpp"

namespace korva::portmap {
struct PortMapEnvironment;
}

namespace korva::p2p {

// Which relay servers the endpoint uses.
struct RelayMode {
  enum class Kind { Default, Disabled, Custom };
  Kind kind = Kind::Default;
  std::vector<RelayUrl> urls;  // Custom only

  static RelayMode default_relays() { return {}; }
  static RelayMode disabled() { return {Kind::Disabled, {}}; }
  static RelayMode custom(std::vector<RelayUrl> urls) { return {Kind::Custom, std::move(urls)}; }
  bool operator==(const RelayMode&) const = default;
};

// Knobs only tests turn.
struct EndpointTestHooks {
  // Share (0..1) of outgoing datagrams silently dropped, to exercise loss recovery.
  double drop_probability = 0;
  // Drops every UDP datagram in both directions, so only relays carry data.
  bool block_direct = false;
  // Nonzero: sends with segmentation offload fail with this errno, as on a
  // kernel or route that cannot segment: every one, or with
  // refuse_gso_sends > 0 only that many (the first ones).
  int refuse_gso = 0;
  int refuse_gso_sends = 0;
};

struct EndpointConfig {
  std::optional<SecretKey> secret_key;  // none: a fresh key for this endpoint
  std::vector<std::string> alpns;       // accepted protocols; dialling names its own
  RelayMode relay_mode;
  // IPv4 socket address that must be bound as given (a busy port is an error
  // carrying errc::address_in_use); none: 0.0.0.0 with an automatic port.
  std::optional<UdpAddr> bind_addr_v4;
  // IPv6 socket: [::] with an automatic port unless set; a machine without
  // IPv6 simply has no IPv6 socket (a set address must bind, though).
  bool bind_ipv6 = true;
  std::optional<UdpAddr> bind_addr_v6;
  bool port_mapping = true;
  // Where the port-mapping client looks for the gateway; none: the real one.
  std::shared_ptr<const portmap::PortMapEnvironment> port_mapping_env;

  std::chrono::milliseconds idle_timeout{30'000};
  // PING after this much silence so NAT bindings and the idle timer stay fresh;
  // zero turns keep-alive off.
  std::chrono::milliseconds keep_alive_interval{5'000};
  std::chrono::milliseconds handshake_timeout{10'000};
  // Path probes go to every known address of a peer at this pace while a
  // connection lives; a direct path that misses a few in a row falls back to
  // the relay.
  std::chrono::milliseconds probe_interval{1'000};
  // How often the network report is probed again.
  std::chrono::milliseconds net_report_interval{30'000};
  // A PEM certificate trusted for relays besides the system store (tests only).
  std::string relay_extra_ca_pem;
  EndpointTestHooks test;

  // Sets a must-bind IPv4 address; throws korva::Error for an IPv6 address.
  void set_bind_addr_v4(const UdpAddr& addr);
};

}  // namespace korva::p2p
