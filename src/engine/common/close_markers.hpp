#pragma once

#include <optional>
#include <string_view>

#include "p2p/connection.hpp"

namespace korva::engine::common {

// Whether the close reason's text names `marker`, ignoring ASCII case; false
// while the connection is open (no reason).
bool close_reason_has_marker(const std::optional<p2p::CloseReason>& reason,
                             std::string_view marker);

// Whether the connection was closed because the peer (or we) cancelled or
// failed the transfer, by the close reason that side used.
bool is_closed_sender_cancelled(const p2p::Connection& connection);
bool is_closed_sender_failed(const p2p::Connection& connection);
bool is_closed_receiver_cancelled(const p2p::Connection& connection);
bool is_closed_receiver_failed(const p2p::Connection& connection);

}  // namespace korva::engine::common
