#pragma once

// Peer control signals: one side tells the other that it cancelled or failed
// a transfer, on a bidirectional stream of its own, before it closes the
// connection. Stream layout (big-endian):
//   writer: "KVS1" kind:u8 id:u64 reason_len:u16 reason
//   reader: "ACK1" id     writer: "COM1" id     reader: "RCVD" id

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "engine/common/kinds.hpp"
#include "p2p/connection.hpp"
#include "p2p/stream.hpp"

namespace korva::engine::signals {

using common::PeerSignalKind;

inline constexpr std::array<uint8_t, 4> kSignalMagic = {'K', 'V', 'S', '1'};
inline constexpr std::array<uint8_t, 4> kAckTag = {'A', 'C', 'K', '1'};
inline constexpr std::array<uint8_t, 4> kCommitTag = {'C', 'O', 'M', '1'};
inline constexpr std::array<uint8_t, 4> kReceiptTag = {'R', 'C', 'V', 'D'};

struct PeerSignal {
  PeerSignalKind kind = PeerSignalKind::SenderCancelled;
  uint64_t id = 0;
  std::string reason;
  bool operator==(const PeerSignal&) const = default;
};

// Takes the next process-wide signal id (1, 2, ...).
uint64_t take_peer_signal_id() noexcept;

struct PeerSignalTiming {
  // Bound on one attempt, opening its stream included; also the reader's
  // bound on the header and on the rest of the exchange.
  std::chrono::milliseconds attempt_limit{2000};
  // Back-off after attempt n is n times this.
  std::chrono::milliseconds backoff_step{150};
};

inline constexpr int kSignalAttempts = 3;

// The signal's bytes up to and including the reason (already truncated).
std::string encode_peer_signal(PeerSignalKind kind, uint64_t id, std::string_view reason);

// Up to three attempts; never throws. What happened is told by output lines.
Task<void> send_peer_signal(p2p::Connection connection, PeerSignalKind kind, std::string reason,
                            PeerSignalTiming timing = {});

// One attempt on a new stream. Throws korva::Error.
Task<void> write_peer_signal(p2p::Connection connection, PeerSignalKind kind, uint64_t id,
                             std::string reason);

// Reads the rest of a signal whose "KVS1" the caller has read, acknowledges
// it and waits for the commit. The reason comes escaped (`escaped_path`).
// Throws korva::Error.
Task<PeerSignal> read_peer_signal(p2p::SendStream& send, p2p::RecvStream& recv);

}  // namespace korva::engine::signals
