#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "p2p/addr.hpp"

namespace korva::p2p {

// Counters of one path, as read when the path list was taken.
struct PathStats {
  std::chrono::nanoseconds rtt{0};
  uint64_t sent_packets = 0;
  uint64_t lost_packets = 0;
  uint64_t sent_bytes = 0;
  uint64_t lost_bytes = 0;
  uint64_t tx_udp_bytes = 0;
  uint64_t rx_udp_bytes = 0;
  uint64_t stream_frames = 0;
  uint64_t cwnd = 0;
  std::optional<uint64_t> bandwidth_estimate_bps;
  uint64_t congestion_events = 0;
  uint64_t black_holes = 0;
  bool operator==(const PathStats&) const = default;
};

// One way a connection reaches its peer.
struct PathInfo {
  uint32_t id = 0;                   // unique within the connection
  TransportAddr remote = UdpAddr{};  // relay URL, UDP socket address or custom
  std::string local;                 // our side, as text ("0.0.0.0:41000", "relay")
  PathStats stats;

  bool is_direct() const noexcept { return std::holds_alternative<UdpAddr>(remote); }
  bool is_relay() const noexcept { return std::holds_alternative<RelayUrl>(remote); }
  bool operator==(const PathInfo&) const = default;
};

struct PathList {
  std::vector<PathInfo> paths;
  std::optional<uint32_t> selected;

  const PathInfo* selected_path() const noexcept;
  bool operator==(const PathList&) const = default;
};

// "PathId(3)": the diagnostic text of a path number.
std::string path_id_text(uint32_t id);

}  // namespace korva::p2p
