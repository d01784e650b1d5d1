#include "engine/recv/guard.hpp"

namespace korva::engine::recv {

TransferSessionGuard::~TransferSessionGuard() {
  // A connection closed earlier keeps its own code and reason.
  if (connection_ && !connection_.close_reason()) connection_.close(0, kSessionEndReason);
  observer_.abort();
}

}  // namespace korva::engine::recv
