#pragma once

// Ties a transfer session's connection and its connection observer to the
// session's lifetime: however the session ends (done, failed, or dropped by
// whoever runs it), the connection is closed towards the peer and the
// observer is stopped.

#include <string_view>

#include "core/runtime.hpp"
#include "p2p/connection.hpp"

namespace korva::engine::transfer {

inline constexpr std::string_view kSessionEndReason = "session-end";

class TransferSessionGuard {
 public:
  TransferSessionGuard(p2p::Connection connection, JoinHandle<void> observer)
      : connection_(std::move(connection)), observer_(std::move(observer)) {}
  ~TransferSessionGuard();
  TransferSessionGuard(const TransferSessionGuard&) = delete;
  TransferSessionGuard& operator=(const TransferSessionGuard&) = delete;

 private:
  p2p::Connection connection_;
  JoinHandle<void> observer_;
};

}  // namespace korva::engine::transfer
