#include "engine/transfer/session_guard.hpp"

namespace korva::engine::transfer {

TransferSessionGuard::~TransferSessionGuard() {
  // A connection closed earlier keeps its own code and reason.
  if (connection_ && !connection_.close_reason()) connection_.close(0, kSessionEndReason);
  observer_.abort();
}

}  // namespace korva::engine::transfer
