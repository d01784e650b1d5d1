#pragma once

// The receiver's half of one transfer on an accepted (or dialled) connection:
// tells the streams apart, reads and checks the header, asks for approval,
// stores every item through resumable partial files, reports progress and the
// SHA-256 verdict, then waits for the sender to close.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime.hpp"
#include "engine/common/path_rules.hpp"
#include "engine/diagnostics/observer.hpp"
#include "engine/recv/inputs.hpp"
#include "engine/transfer/stream_format.hpp"
#include "p2p/connection.hpp"

namespace korva::engine::recv {

using Instant = std::chrono::steady_clock::time_point;

// Time limits of a session; tests shorten them.
struct ReceiveLimits {
  std::chrono::milliseconds first_bytes{2000};    // first 4 bytes of a stream; a peer signal
  std::chrono::milliseconds keepalive{10000};     // "PEND" period
  std::chrono::milliseconds stall{120000};        // a header or body read with no byte at all
  // The header as a whole: past its first `header_allowance`, it must have
  // come at `header_least_rate` bytes a second on average, so a sender that
  // trickles it cannot hold a looping receiver. 16 KiB/s is far below any
  // link a batch is sent over: a 100,000-item header of some 10 MB passes on
  // a 128 kbit/s relay path, while a byte every few seconds ends in 30 s.
  std::chrono::milliseconds header_allowance{30000};
  uint64_t header_least_rate = 16384;
  std::chrono::milliseconds observation{600000};  // wait for the sender's close
  // Header bytes taken in at most (the sender holds its batch within them).
  uint64_t max_header_bytes = common::kMaxHeaderBytes;
};

struct ReceiveSettings {
  p2p::Connection connection;
  Instant mode_start = std::chrono::steady_clock::now();
  std::filesystem::path output_folder;
  bool manual_approval = false;
  std::optional<ControlLines> control_lines;
  ReceiveLimits limits;
  // Sync partial files and checkpoints to the disk (slow: a sync per MiB).
  bool durable_writes = false;
};

// The verdict was sent.
struct ReceiveCompleted {
  bool all_hashes_matched = true;
  std::shared_ptr<diagnostics::PathSummary> paths;
};
// A probe connection, or a declined request.
struct NoTransfer {};
using ReceiveOutcome = std::variant<ReceiveCompleted, NoTransfer>;

Task<ReceiveOutcome> receive_transfer(ReceiveSettings settings);

// Helpers of the session, exposed for tests.

// Drops trailing U+001F, trims, keeps 64 characters, drops control characters.
std::string clean_sender_name(std::string_view raw);
using common::item_kind_name;
// The "items" and "folders" arrays and the whole compact summary object.
std::string incoming_request_item_json(std::span<const transfer::WireItem> items);
std::string incoming_request_folder_json(std::span<const transfer::WireItem> items);
// With `number`, the request's number for its answer (a request that is
// asked; one refused unasked has none).
std::string incoming_request_summary(std::span<const transfer::WireItem> items,
                                     const std::string& peer,
                                     std::optional<uint64_t> number = std::nullopt);
Task<void> write_progress_frame(p2p::SendStream& send, uint32_t index, uint64_t bytes);

// The failure notice of a receive that failed on our side: sends
// ReceiverFailed with the error's text (paths relative to `out_dir`) and
// closes with "receiver-failed", unless the sender cancelled or failed or the
// connection is already closed. Returns whether it closed the connection.
Task<bool> notify_receiver_failed(p2p::Connection connection, const Error& error,
                                  std::filesystem::path out_dir);

}  // namespace korva::engine::recv
