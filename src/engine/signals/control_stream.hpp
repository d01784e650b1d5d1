#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

#include "core/runtime.hpp"
#include "engine/signals/peer_signal.hpp"
#include "p2p/connection.hpp"

namespace korva::engine::signals {

// The last signal a peer sent on a connection, for a side that wants to
// explain its own failure by the peer's reason.
using HeardSignal = WatchSender<std::optional<PeerSignal>>;
using HeardReceiver = WatchReceiver<std::optional<PeerSignal>>;

// Serves the streams the peer opens on one connection during a transfer:
// reads every peer control signal and prints its outcome line once per id,
// and passes it to `heard` when given. Ends, silently, when the connection
// closes or accepting fails.
Task<void> receive_control_stream(p2p::Connection connection, PeerSignalTiming timing = {},
                                  std::optional<HeardSignal> heard = std::nullopt);

// What a stream loop does with one accepted stream: reads the 4-byte header
// and, for "KVS1", the signal, printing the watcher's lines. Returns the signal
// when it is one whose id is not yet in `reported` (and adds it).
Task<std::optional<PeerSignal>> serve_control_stream(p2p::BiStream stream,
                                                     std::set<uint64_t>& reported,
                                                     PeerSignalTiming timing = {});

// The peer's signal: the one heard already, else the first heard within
// `limit` unless the connection closes first. A peer that ends a transfer
// ends its stream and signals why, and the end can come first, so a side
// whose stream failed from the peer's side waits a moment for the reason.
Task<std::optional<PeerSignal>> signal_heard_soon(p2p::Connection connection, HeardReceiver heard,
                                                  std::chrono::milliseconds limit);

}  // namespace korva::engine::signals
