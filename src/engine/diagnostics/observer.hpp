#pragma once

// Reports the network paths of one connection while it lives: a "path:" line
// whenever their description changes (the desktop reads "] path: " lines to
// tell direct from relayed transfers), heartbeats and health samples of the
// selected path every 10 seconds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "p2p/connection.hpp"
#include "p2p/path.hpp"

namespace korva::engine::diagnostics {

// Facts about one connection's paths, shared by its owner and its observer.
// Each field stands alone; readers may see a mix of older and newer fields.
struct PathSummary {
  std::atomic<uint64_t> first_relay_rtt_ms{0};  // 0: not recorded yet
  std::atomic<uint64_t> first_direct_ms{0};     // 0: not yet
  std::atomic<bool> any_direct{false};
  std::atomic<bool> current_direct{false};
  std::atomic<bool> ever_direct{false};
};

using Instant = std::chrono::steady_clock::time_point;

// One line describing the paths ("RELAY ... rtt 48ms | DIRECT ... rtt 3ms * |
// local=..."), or "no paths yet"; brings `summary` up to date.
std::string format_connection_paths(const p2p::PathList& list, PathSummary& summary);

// What the observer reads of a connection.
struct ObservedConnection {
  uint64_t stable_id = 0;
  std::string peer_hex;
  std::string side;  // "Client" or "Server"
  std::function<std::optional<std::string>()> close_reason_text;
  std::function<p2p::PathList()> current_paths;
  // Ends (changed() false) once the connection has closed.
  std::function<WatchReceiver<p2p::PathList>()> subscribe_paths;
};

// Holds a copy of the connection, keeping it open while observed.
ObservedConnection observe(const p2p::Connection& connection);

Task<void> connection_observer(ObservedConnection connection, Instant start,
                               std::shared_ptr<PathSummary> summary,
                               std::chrono::milliseconds period = std::chrono::seconds(10));
Task<void> connection_observer(p2p::Connection connection, Instant start,
                               std::shared_ptr<PathSummary> summary);

// "[   0.50s]": seconds since `start`, 2 decimals, right-aligned in 7.
std::string observer_stamp(std::chrono::nanoseconds elapsed);

// Seven counters of the selected path, as the health line shows them.
struct HealthSample {
  std::string key;
  uint64_t sent_packets = 0, lost_packets = 0, sent_bytes = 0, lost_bytes = 0, tx_udp_bytes = 0,
           rx_udp_bytes = 0, stream_frames = 0;
};

// The health line of the list's selected path (none when no path of the list
// is selected); updates `previous` for the next call.
std::optional<std::string> selected_path_health(const p2p::PathList& list, uint64_t stable_id,
                                                std::chrono::nanoseconds elapsed,
                                                std::optional<HealthSample>& previous);

}  // namespace korva::engine::diagnostics
