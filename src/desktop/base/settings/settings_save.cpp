#include "desktop/base/settings/settings_save.hpp"

namespace korva::desktop {

namespace {

std::string flag(bool b) { return b ? "true" : "false"; }

}  // namespace

SettingsPageChange store_settings_page_values(UiSettings& s, const SettingsPageValues& v) {
  const bool enhanced_was_on = setting_is_true(s, "enhancedDeviceDiscovery");
  const bool discovery_was_on = setting_is_true(s, "allowLanDiscovery");
  const std::string relays = setting_value(s, "customRelays");
  s["recvOut"] = v.recv_out;
  s["sendRelay"] = relays;
  s["recvRelay"] = relays;
  s["sendRendezvous"] = v.send_rendezvous;
  s["recvRendezvous"] = v.recv_rendezvous;
  s["sendBindPort"] = v.send_bind_port;
  s["recvBindPort"] = v.recv_bind_port;
  s["tries"] = v.tries;
  s["probeSecs"] = v.probe_secs;
  s["observeSecs"] = v.observe_secs;
  s["sendNoRelay"] = flag(v.send_no_relay);
  s["recvNoRelay"] = flag(v.recv_no_relay);
  s["notifications"] = flag(v.notifications);
  s["closeAction"] = v.close_action;
  s["transferLogsEnabled"] = flag(v.transfer_logs_enabled);
  s["autoAcceptRequests"] = flag(v.auto_accept_requests);
  s["allowLanDiscovery"] = flag(v.allow_lan_discovery);
  s["enhancedDeviceDiscovery"] = flag(v.enhanced_device_discovery);
  s["theme"] = v.theme;
  s["accentTheme"] = v.accent_theme;
  generate_device_id(s);

  SettingsPageChange change;
  change.discovery_allowed = v.allow_lan_discovery;
  change.discovery_turned_off = discovery_was_on && !v.allow_lan_discovery;
  change.firewall_request_needed = enhanced_was_on != v.enhanced_device_discovery;
  return change;
}

void save_favorite_devices(const std::filesystem::path& app_data_dir, UiSettings& settings,
                           const FavoriteMap& favorites) {
  settings["favoriteDevices"] = format_favorite_devices(favorites);
  (void)write_ui_settings_file(app_data_dir, settings);
}

}  // namespace korva::desktop
