/*
 * Tells from a connection's close reason which side ended a transfer and how. The four public
 * checks each hand their kind to closed_with, which looks up that kind's marker and searches the
 * reason's text for it. Nothing is remembered between calls.
 */
#include "engine/common/close_markers.hpp"

#include "engine/common/kinds.hpp"
#include "engine/common/outcome.hpp"

namespace korva::engine::common {

namespace {

bool closed_with(const p2p::Connection& connection, PeerSignalKind kind) {
  // The connection is tested first, so an empty one gives false before close_reason() is called on
  // it.
  return connection && close_reason_has_marker(connection.close_reason(), close_marker(kind));
}

}  // namespace

bool close_reason_has_marker(const std::optional<p2p::CloseReason>& reason,
                             std::string_view marker) {
  if (!reason) return false;
  return close_text_has_marker(reason->text(), marker);
}

bool is_closed_sender_cancelled(const p2p::Connection& connection) {
  return closed_with(connection, PeerSignalKind::SenderCancelled);
}

bool is_closed_sender_failed(const p2p::Connection& connection) {
  return closed_with(connection, PeerSignalKind::SenderFailed);
}

bool is_closed_receiver_cancelled(const p2p::Connection& connection) {
  return closed_with(connection, PeerSignalKind::ReceiverCancelled);
}

bool is_closed_receiver_failed(const p2p::Connection& connection) {
  return closed_with(connection, PeerSignalKind::ReceiverFailed);
}

}  // namespace korva::engine::common
