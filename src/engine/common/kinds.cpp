/*
 * Turns kind bytes into enum values and enum values into fixed texts. The two map functions refuse
 * bytes outside the range, so the switches below normally meet only named values. The return after
 * each switch answers for a value that was cast without that check.
 */
#include "engine/common/kinds.hpp"

#include "core/error.hpp"

namespace korva::engine::common {

TransferItemKind map_transfer_item_kind(uint8_t value) {
  // Checked before the cast, because the cast itself accepts any byte: 0 or 5 would become a kind
  // that no switch case handles.
  if (value < 1 || value > 4) throw Error("unknown transfer item kind " + std::to_string(value));
  return static_cast<TransferItemKind>(value);
}

PeerSignalKind map_peer_signal_kind(uint8_t value) {
  if (value < 1 || value > 4) throw Error("invalid peer signal kind " + std::to_string(value));
  return static_cast<PeerSignalKind>(value);
}

const char* item_kind_name(TransferItemKind kind) noexcept {
  switch (kind) {
    case TransferItemKind::File:
      return "file";
    case TransferItemKind::Directory:
      return "folder";
    case TransferItemKind::Text:
      return "text";
    case TransferItemKind::Image:
      return "clipboard-image";
  }
  return "file";
}

const char* peer_signal_kind_name(PeerSignalKind kind) noexcept {
  switch (kind) {
    case PeerSignalKind::SenderCancelled:
      return "SenderCancelled";
    case PeerSignalKind::SenderFailed:
      return "SenderFailed";
    case PeerSignalKind::ReceiverCancelled:
      return "ReceiverCancelled";
    case PeerSignalKind::ReceiverFailed:
      return "ReceiverFailed";
  }
  return "Unknown";
}

// These texts must stay lower case: the search for them lowers the close reason, not the marker.
const char* close_marker(PeerSignalKind kind) noexcept {
  switch (kind) {
    case PeerSignalKind::SenderCancelled:
      return "sender-cancelled";
    case PeerSignalKind::SenderFailed:
      return "sender-failed";
    case PeerSignalKind::ReceiverCancelled:
      return "receiver-cancelled";
    case PeerSignalKind::ReceiverFailed:
      return "receiver-failed";
  }
  return "";
}

}  // namespace korva::engine::common
