#pragma once

// One accepted connection's receive, and what the sender is told afterwards.

#include <variant>

#include "core/runtime.hpp"
#include "engine/recv/session.hpp"

namespace korva::engine::recv {

inline constexpr std::string_view kCancelledBySender = "transfer cancelled by sender";

// Runs receive_transfer; on our own failure tells the sender (ReceiverFailed,
// then "receiver-failed"); when the sender cancelled, prints
// "TRANSFER_CANCELLED_BY_SENDER" and fails with "transfer cancelled by sender".
Task<ReceiveOutcome> receive_connection(ReceiveSettings settings);

}  // namespace korva::engine::recv
