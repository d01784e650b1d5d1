#pragma once

// Start-up diagnostics of a freshly bound endpoint: the wait for the home
// relay and the NAT report. Both only print; neither fails nor stops the mode.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/net_report.hpp"

namespace korva::engine::diagnostics {

// What the relay wait and the NAT report read of an endpoint.
struct RelayWaitSource {
  // Completes once the home relay is connected; may be abandoned at any time.
  std::function<Task<void>()> online;
  // The network report, absent until the first probes have finished.
  std::function<WatchReceiver<std::optional<p2p::NetReport>>()> subscribe_report;
};

RelayWaitSource relay_wait_source(std::shared_ptr<p2p::Endpoint> endpoint);

struct StartupLimits {
  std::chrono::milliseconds relay{30'000};
  std::chrono::milliseconds nat_report{20'000};
  std::chrono::milliseconds network_snapshot{20'000};
};

Task<void> wait_for_relay(RelayWaitSource source,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));
Task<void> print_nat_report(RelayWaitSource source,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));

// The seven lines of a NAT report.
std::vector<std::string> nat_report_lines(const p2p::NetReport& report);

// What every mode runs right after binding its endpoint (and starting its
// event log): the network snapshot, then unless relays are disabled the
// relay wait and the NAT report.
Task<void> run_startup_diagnostics(std::shared_ptr<p2p::Endpoint> endpoint, bool relays_disabled);
Task<void> run_startup_diagnostics(RelayWaitSource source, bool relays_disabled,
                                   StartupLimits limits);

}  // namespace korva::engine::diagnostics
