/*
 * Switches the host firewall rule for discovery on or off away from the caller's thread. A request
 * marks the state as running and hands the queue, the wish and the backend to a starter. The
 * worker on the new thread changes the rule, reads it once more and posts what it found. Success
 * is judged by reading the rule back, not by the backend's return value alone.
 */
#include "desktop/base/workers/firewall_request.hpp"

#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/util/named_thread.hpp"

namespace korva::desktop {

bool lan_firewall_rule_exists(platform::FirewallBackend& firewall) {
  try {
    // A rule that cannot be read counts as absent, so the worker still gets an answer to post.
    return firewall.rule_exists();
  } catch (const std::exception&) {
    return false;
  }
}

bool lan_port_filtered(platform::FirewallBackend& firewall) {
  try {
    return firewall.filters_port();
  } catch (const std::exception&) {
    return true;
  }
}

bool add_lan_firewall_rule(platform::FirewallBackend& firewall) {
  if (lan_firewall_rule_exists(firewall)) return true;
  try {
    if (!firewall.add_rule()) return false;
  } catch (const std::exception&) {
    return false;
  }
  return lan_firewall_rule_exists(firewall);
}

bool delete_lan_firewall_rule(platform::FirewallBackend& firewall) {
  if (!lan_firewall_rule_exists(firewall)) return true;
  try {
    if (!firewall.delete_rule()) return false;
  } catch (const std::exception&) {
    return false;
  }
  return !lan_firewall_rule_exists(firewall);
}

void firewall_request_worker(const UiEventQueueHandle& queue, bool requested,
                             const std::shared_ptr<platform::FirewallBackend>& firewall) {
  // The results are dropped because the event carries the rule as read afterwards.
  if (requested) {
    add_lan_firewall_rule(*firewall);
  } else {
    delete_lan_firewall_rule(*firewall);
  }
  FirewallRequestFinished event;
  event.requested_enabled = requested;
  event.rule_present = lan_firewall_rule_exists(*firewall);
  // Advice is asked for whenever the rule is absent, also after a wished removal; if that throws,
  // it stays empty and the event is still posted.
  if (!event.rule_present) {
    try {
      event.advice = firewall->advice();
    } catch (const std::exception&) {
    }
  }
  push_ui_event(queue, std::move(event));
}

void start_firewall_request(UiEventQueueHandle queue, bool requested,
                            std::shared_ptr<platform::FirewallBackend> firewall) {
  start_named_thread("korva-line-lan-firewall-request",
                     [queue = std::move(queue), requested, firewall = std::move(firewall)] {
                       firewall_request_worker(queue, requested, firewall);
                     });
}

void request_firewall_change(
    AppState& state, bool requested, std::shared_ptr<platform::FirewallBackend> firewall,
    const std::function<void(UiEventQueueHandle, bool, std::shared_ptr<platform::FirewallBackend>)>&
        start) {
  // Raised before the start, so the flag is up before the worker can post; the catch lowers it
  // because no event will follow.
  state.firewall_request_running = true;
  try {
    // The backend is copied, not moved, because the catch still reads the rule through it.
    start(state.ui_event_queue, requested, firewall);
  } catch (const std::exception&) {
    state.firewall_request_running = false;
    set_setting(state, &Settings::enhanced_device_discovery, lan_firewall_rule_exists(*firewall));
    set_status_message(state, ui_message("增强型设备发现状态已按当前防火墙规则恢复。"));
  }
}

}  // namespace korva::desktop
