#pragma once

#include <functional>
#include <memory>

#include "desktop/base/events/ui_events.hpp"
#include "platform/firewall.hpp"

namespace korva::desktop {

// Whether discovery passes the host firewall (the rule "KorvaLine-LAN-Discovery").
bool lan_firewall_rule_exists(platform::FirewallBackend& firewall);
// True at once when the rule exists; else asks the backend and checks again.
// Whether a host firewall filters the discovery port at all (taken as so
// when the firewall cannot be read).
bool lan_port_filtered(platform::FirewallBackend& firewall);
bool add_lan_firewall_rule(platform::FirewallBackend& firewall);
// True at once when the rule is absent; else asks the backend and checks again.
bool delete_lan_firewall_rule(platform::FirewallBackend& firewall);

// Adds or deletes the rule as requested, checks once more and posts one
// FirewallRequestFinished.
void firewall_request_worker(const UiEventQueueHandle& queue, bool requested,
                             const std::shared_ptr<platform::FirewallBackend>& firewall);

// The worker on the detached thread "korva-line-lan-firewall-request"; throws
// korva::Error when the thread cannot be started.
void start_firewall_request(UiEventQueueHandle queue, bool requested,
                            std::shared_ptr<platform::FirewallBackend> firewall);

struct AppState;

// The settings page moved the enhanced-discovery switch: marks the request
// running and starts the worker. When its thread cannot start, the setting
// follows the rule as it is, with a status text saying so.
void request_firewall_change(AppState& state, bool requested,
                             std::shared_ptr<platform::FirewallBackend> firewall,
                             const std::function<void(UiEventQueueHandle, bool,
                                                      std::shared_ptr<platform::FirewallBackend>)>&
                                 start = start_firewall_request);

}  // namespace korva::desktop
