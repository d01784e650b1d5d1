#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/records/children.hpp"

namespace korva::desktop {

// Why the receive service is to start again. The reason says when it
// restarts and whether the next child keeps the ticket senders were given.
enum class ServiceRestartReason : uint8_t {
  // What it would be started with now (command line or environment: a
  // setting, the transfer-log switch) differs from what its child was
  // started with: once idle, on the same ticket.
  NewLaunch,
  // The same, with another port to bind: once idle, on new ports.
  NewBindPort,
  // A new identity code. A child that runs is restarted for its new launch;
  // with none running, it starts once the renewal's wait is over.
  IdentityCode,
  // The user cancelled its receive: at once, on the same ticket.
  Cancel,
};

// The life of the receive service: whether its child is to run, and when it
// starts again. Whether a child runs is the child map's to say, so each step
// is told and answers what to do with the child; the caller does it.
class ReceiveServiceLife {
 public:
  enum class State : uint8_t {
    // None is to run: never started, switched off, or its start failed.
    Stopped,
    // It runs with what the settings said when it started.
    Running,
    // It runs; it starts again once no request or receive of it is open.
    RestartWanted,
    // Its child was told to stop (or has gone): it starts again once gone.
    StoppingToRestart,
  };
  enum class Step : uint8_t { None, StopChild, StartChild };

  State state() const { return state_; }
  // A restart is wanted or under way.
  bool restarting() const {
    return state_ == State::RestartWanted || state_ == State::StoppingToRestart;
  }
  // Its child was stopped to start again: its end is no failure.
  bool stopping_to_restart() const { return state_ == State::StoppingToRestart; }
  // The restart under way or wanted keeps the ticket.
  bool keeps_ticket() const { return restarting() && keep_ticket_; }

  // Asked to start again for `reason`; what to do with the child now. A
  // child that is not running reads the settings when it starts: a reason
  // that waits for idle then changes nothing.
  Step restart(ServiceRestartReason reason, bool child_runs);
  // Poll tick (never while quitting): a wanted restart once the service is
  // idle, a start once the stopped child has gone and `start_due`.
  Step tick(bool child_runs, bool idle, bool start_due);
  // A child started with `launch` (none: not known, never compared); none
  // is to run any more (switched off, quitting, the start failed).
  void started(std::optional<ChildLaunch> launch = std::nullopt) {
    state_ = State::Running;
    launch_ = std::move(launch);
  }
  void stop() {
    state_ = State::Stopped;
    keep_ticket_ = false;
    kept_ports_ = {};
    launch_.reset();
  }
  // Its child was reaped. A child that ended by itself leaves it stopped.
  void child_ended() {
    if (state_ == State::Running) state_ = State::Stopped;
  }

  // What its child was started with, when known: the running one's, or
  // while it starts again the last one's (until switched off).
  const ChildLaunch* launch() const { return launch_ ? &*launch_ : nullptr; }
  // The running child has come to hold `value` for the variable `name` (a
  // token it was given by the service and reported): its launch says so, an
  // empty value as a variable not passed.
  void child_holds(std::string_view name, std::string value);

  // The ports the ticket named when the child was stopped to start again;
  // the next start binds them again, once.
  void keep_ports(ServicePorts ports) { kept_ports_ = ports; }
  const ServicePorts& kept_ports() const { return kept_ports_; }
  void forget_kept_ports() { kept_ports_ = {}; }

 private:
  State state_ = State::Stopped;
  bool keep_ticket_ = false;
  ServicePorts kept_ports_;
  std::optional<ChildLaunch> launch_;
};

}  // namespace korva::desktop
