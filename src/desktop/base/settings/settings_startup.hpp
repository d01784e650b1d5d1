#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/settings/settings_file.hpp"

namespace korva::desktop {

inline constexpr std::string_view kTrustedKeysFileName = "announcement-trusted-keys.txt";

// What the start-up rules need from outside; tests replace each one.
struct StartupServices {
  std::function<std::string()> computer_name;
  std::function<std::string()> new_identity_code;
  // 32 random bytes as 64 lower-case hex digits: a new endpoint secret key.
  std::function<std::string()> new_endpoint_secret_hex;
  std::function<bool()> firewall_rule_exists;
  // Writes the settings file; the default writes into the app data folder.
  std::function<void(const Settings&)> rewrite;

  // Secure random codes and secrets, no firewall rule, the given name.
  static StartupServices standard(const std::filesystem::path& app_data_dir,
                                  std::function<std::string()> computer_name);
};

std::string new_endpoint_secret_hex();

// Replaces deviceName when blank, an old default name, or (only while the
// migration is due) the product name; true when it did.
bool migrate_default_device_name(Settings& settings, bool migration_due,
                                 const std::string& new_name);

// Rule 1: customRelays canonical, built from sendRelay and recvRelay when missing.
void normalize_custom_relays(Settings& settings);

// Rules 2 to 23 in order, rewriting the file where they say so. Returns the
// favourites loaded by rule 21.
FavoriteMap apply_settings_startup_rules(Settings& settings,
                                         const std::filesystem::path& app_data_dir,
                                         const StartupServices& services);

// What start-up reads from the application data folder.
struct DesktopFiles {
  Settings settings;
  // What the settings file holds after start-up: as read, or as the rules
  // last wrote it; nothing when it was damaged.
  Settings settings_in_file;
  FavoriteMap favorites;
  std::vector<HistoryRecord> history;
  bool transfer_logs_enabled = false;
  // The settings file was damaged; what could be read was kept.
  bool settings_damaged = false;
  // Where the damaged file was moved; none when it could not be.
  std::optional<std::filesystem::path> damaged_settings_copy;
};

// Reads settings and history and applies every start-up rule. Never fails:
// missing or broken files give defaults. A damaged settings file is kept
// aside, what it still holds of the identity, the favourites and the receive
// folder is recovered (apply_settings_salvage), and the settings are written
// before this returns.
DesktopFiles load_desktop_files(const std::filesystem::path& app_data_dir,
                                const StartupServices& services);

}  // namespace korva::desktop
