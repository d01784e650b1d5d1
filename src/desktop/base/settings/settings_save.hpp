#pragma once

#include <filesystem>
#include <string>

#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/settings/settings_file.hpp"

namespace korva::desktop {

// The settings page's current values, as the main window holds them.
struct SettingsPageValues {
  std::string recv_out;
  std::string send_rendezvous;
  std::string recv_rendezvous;
  std::string send_bind_port;
  std::string recv_bind_port;
  std::string tries;
  std::string probe_secs;
  std::string observe_secs;
  bool send_no_relay = false;
  bool recv_no_relay = false;
  bool notifications = true;
  std::string close_action;
  bool transfer_logs_enabled = false;
  bool auto_accept_requests = false;
  bool allow_lan_discovery = true;
  bool enhanced_device_discovery = false;
  std::string theme;
  std::string accent_theme;
};

// What the caller still has to do after the values were stored.
struct SettingsPageChange {
  bool discovery_allowed = false;
  // Discovery was on and is now off: say goodbye to the local network.
  bool discovery_turned_off = false;
  // The enhanced-discovery switch moved: request the firewall rule change.
  bool firewall_request_needed = false;
};

// Stores the page's 20 keys (the relay lists take customRelays), fills
// deviceId when missing, and reports the follow-up work. Does not write.
SettingsPageChange store_settings_page_values(UiSettings& settings,
                                              const SettingsPageValues& values);

// Stores the favourites under favoriteDevices and rewrites the file.
void save_favorite_devices(const std::filesystem::path& app_data_dir, UiSettings& settings,
                           const FavoriteMap& favorites);

}  // namespace korva::desktop
