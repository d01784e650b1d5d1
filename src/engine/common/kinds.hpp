#pragma once

#include <cstdint>
#include <string>

namespace korva::engine::common {

// What a manifest entry carries; the byte on the wire.
enum class TransferItemKind : uint8_t { File = 1, Directory = 2, Text = 3, Image = 4 };

// Who ended a transfer early and how; the byte on the control stream.
enum class PeerSignalKind : uint8_t {
  SenderCancelled = 1,
  SenderFailed = 2,
  ReceiverCancelled = 3,
  ReceiverFailed = 4,
};

// Throw korva::Error "unknown transfer item kind N" / "invalid peer signal kind N".
TransferItemKind map_transfer_item_kind(uint8_t value);
PeerSignalKind map_peer_signal_kind(uint8_t value);

// The item kind as the output lines name it ("file", "folder", "text", "clipboard-image").
const char* item_kind_name(TransferItemKind kind) noexcept;

// The variant name, as printed in log lines ("SenderCancelled").
const char* peer_signal_kind_name(PeerSignalKind kind) noexcept;
// The connection close reason that goes with the kind ("sender-cancelled").
const char* close_marker(PeerSignalKind kind) noexcept;

// The facts of one manifest entry that progress checks and the summary read.
struct ItemFacts {
  std::string path;   // relative, "/"-separated
  uint64_t size = 0;  // 0 for a directory
  TransferItemKind kind = TransferItemKind::File;

  bool has_payload() const noexcept { return kind != TransferItemKind::Directory; }
};

}  // namespace korva::engine::common
