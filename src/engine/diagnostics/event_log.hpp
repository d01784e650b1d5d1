#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "p2p/addr.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/net_report.hpp"

namespace korva::engine::diagnostics {

// What the event log reads of an endpoint.
struct EventLogSource {
  std::function<p2p::EndpointAddr()> current_addr;
  // Both end (changed() false) once the endpoint has closed.
  std::function<WatchReceiver<p2p::EndpointAddr>()> subscribe_addr;
  std::function<WatchReceiver<std::optional<p2p::NetReport>>()> subscribe_report;
};

// Holds the endpoint, keeping it alive while the log runs.
EventLogSource event_log_source(std::shared_ptr<p2p::Endpoint> endpoint);

// "EndpointAddr { id: <hex>, addrs: [Relay(..), Ip(..)] }".
std::string endpoint_addr_text(const p2p::EndpointAddr& addr);

// One line when a ticket lists more direct addresses than a dial tries,
// saying how many are left out; nothing otherwise.
void note_dial_limit(const p2p::EndpointAddr& ticket);

// Logs the endpoint's address record, then each change of it and of the
// network report, until both streams end or the task is aborted (silently).
Task<void> endpoint_event_log(EventLogSource source);
Task<void> endpoint_event_log(std::shared_ptr<p2p::Endpoint> endpoint);

}  // namespace korva::engine::diagnostics
