#include "desktop/base/state/receive_service_life.hpp"

namespace korva::desktop {

namespace {

bool waits_for_idle(ServiceRestartReason reason) {
  return reason == ServiceRestartReason::NewLaunch || reason == ServiceRestartReason::NewBindPort;
}

bool keeps_its_ticket(ServiceRestartReason reason) {
  return reason == ServiceRestartReason::NewLaunch || reason == ServiceRestartReason::Cancel;
}

}  // namespace

ReceiveServiceLife::Step ReceiveServiceLife::restart(ServiceRestartReason reason, bool child_runs) {
  // A running child's new code is a new launch: it waits for idle as one.
  if (reason == ServiceRestartReason::IdentityCode && child_runs) return Step::None;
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
  state_ = State::StoppingToRestart;
  // A new identity code without a child: started once the renewal's wait
  // is over.
  return child_runs ? Step::StopChild : Step::None;
}

void ReceiveServiceLife::child_holds(std::string_view name, std::string value) {
  if (!launch_) return;
  if (value.empty()) {
    if (const auto it = launch_->env.find(name); it != launch_->env.end()) launch_->env.erase(it);
    return;
  }
  launch_->env.insert_or_assign(std::string(name), std::move(value));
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
