#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "p2p/addr.hpp"

namespace korva::p2p {

// What the endpoint learnt about the local network from its relays' address
// probes. Absent until the first set of probes has finished.
struct NetReport {
  struct Latency {
    std::string probe;  // "https", "udp_v4", "udp_v6"
    RelayUrl relay;
    std::chrono::nanoseconds latency{0};
    bool operator==(const Latency&) const = default;
  };
  bool udp_v4 = false;
  bool udp_v6 = false;
  std::optional<bool> mapping_varies_by_dest_v4;
  std::optional<bool> mapping_varies_by_dest_v6;
  std::optional<RelayUrl> preferred_relay;
  std::vector<Latency> relay_latencies;
  std::optional<UdpAddr> global_v4;
  std::optional<UdpAddr> global_v6;
  std::optional<bool> captive_portal;

  // One line naming every field.
  std::string text() const;
  // "[https: url 12.3ms, ...]".
  std::string latencies_text() const;
  bool operator==(const NetReport&) const = default;
};

}  // namespace korva::p2p
