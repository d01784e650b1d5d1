/*
 * Changes the settings record in memory for the settings page and the enhanced-discovery switch.
 * Both functions leave writing and any outside action to the caller, and tell through their result
 * what is still to be done.
 */
#include "desktop/base/settings/settings_save.hpp"

namespace korva::desktop {

SettingsPageChange store_settings_page(Settings& s, bool discovery_was_allowed) {
  // Every key the page shows is written, as the page shows it.
  const auto store = [](auto&... setting) { (setting.set(setting.get()), ...); };
  // Setting a key to what it reads as makes it present even if it was missing.
  store(s.recv_out, s.send_rendezvous, s.recv_rendezvous, s.send_bind_port, s.recv_bind_port,
        s.tries, s.probe_secs, s.observe_secs, s.send_no_relay, s.recv_no_relay, s.notifications,
        s.close_action, s.transfer_logs_enabled, s.auto_accept_requests, s.allow_lan_discovery,
        s.enhanced_device_discovery, s.theme, s.accent_theme);
  const std::string relays = s.custom_relays.get();
  s.send_relay.set(relays);
  s.recv_relay.set(relays);
  generate_device_id(s);

  SettingsPageChange change;
  change.discovery_allowed = s.allow_lan_discovery.get();
  // Only the step from on to off counts; a page saved with discovery already off reports false.
  change.discovery_turned_off = discovery_was_allowed && !change.discovery_allowed;
  return change;
}

bool switch_enhanced_discovery(Settings& settings, bool requested, bool request_running) {
  if (settings.enhanced_device_discovery.get() == requested || request_running) return false;
  settings.enhanced_device_discovery.set(requested);
  return true;
}

}  // namespace korva::desktop
