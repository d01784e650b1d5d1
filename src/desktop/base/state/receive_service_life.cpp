#include "desktop/base/state/receive_service_life.hpp"

namespace korva::desktop {

namespace {

bool waits_for_idle(ServiceRestartReason reason) {
  return reason == ServiceRestartReason::CommandLineSetting ||
         reason == ServiceRestartReason::Switch;
}

bool keeps_its_ticket(ServiceRestartReason reason) {
  return reason == ServiceRestartReason::CommandLineSetting ||
         reason == ServiceRestartReason::Cancel;
}

}  // namespace

ReceiveServiceLife::Step ReceiveServiceLife::restart(ServiceRestartReason reason, bool child_runs) {
  if (state_ == State::Stopped && waits_for_idle(reason)) return Step::None;
  if (reason == ServiceRestartReason::Cancel && !child_runs) return Step::None;
  // The ticket is kept only when every reason since the last start keeps it:
  // one that wants new ports gets them.
  keep_ticket_ = (restarting() ? keep_ticket_ : true) && keeps_its_ticket(reason);
  if (!keep_ticket_) kept_ports_ = {};
  if (waits_for_idle(reason)) {
    if (state_ == State::Running) state_ = State::RestartWanted;
    return Step::None;
  }
  if (child_runs) {
    state_ = State::StoppingToRestart;
    return Step::StopChild;
  }
  if (reason == ServiceRestartReason::IdentityCode) {
    // Started once the renewal's wait is over.
    state_ = State::StoppingToRestart;
    return Step::None;
  }
  state_ = State::Stopped;
  return Step::StartChild;
}

ReceiveServiceLife::Step ReceiveServiceLife::tick(bool child_runs, bool idle, bool start_due) {
  switch (state_) {
    case State::RestartWanted:
      if (!idle) return Step::None;
      if (child_runs) {
        state_ = State::StoppingToRestart;
        return Step::StopChild;
      }
      break;
    case State::StoppingToRestart:
      if (child_runs || !start_due) return Step::None;
      break;
    case State::Stopped:
    case State::Running:
      return Step::None;
  }
  state_ = State::Stopped;
  keep_ticket_ = false;
  return Step::StartChild;
}

}  // namespace korva::desktop
