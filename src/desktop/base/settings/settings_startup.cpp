#include "desktop/base/settings/settings_startup.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/files/app_dirs.hpp"
#include "desktop/base/files/private_file.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> kAccentThemes = {
    "teal", "blue", "rose", "pine", "bean", "slate", "purple", "orange", "coffee", "mustard"};

void add_default(UiSettings& s, std::string_view key, std::string_view value) {
  if (!s.contains(key)) s.emplace(std::string(key), std::string(value));
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return to_ascii_lower(a) == to_ascii_lower(b);
}

// Optional sign, then digits; none on anything else or overflow.
std::optional<int64_t> parse_signed(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  const auto value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

}  // namespace

std::string new_endpoint_secret_hex() {
  std::array<uint8_t, 32> seed{};
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) std::abort();
  return to_hex(seed);
}

StartupServices StartupServices::standard(const fs::path& app_data_dir,
                                          std::function<std::string()> computer_name) {
  StartupServices s;
  s.computer_name = std::move(computer_name);
  s.new_identity_code = [] { return generate_identity_code(); };
  s.new_endpoint_secret_hex = [] { return desktop::new_endpoint_secret_hex(); };
  s.firewall_rule_exists = [] { return false; };
  s.rewrite = [app_data_dir](const UiSettings& settings) {
    (void)write_ui_settings_file(app_data_dir, settings);
  };
  return s;
}

bool migrate_default_device_name(UiSettings& settings, bool migration_due,
                                 const std::string& new_name) {
  const auto it = settings.find("deviceName");
  if (it == settings.end()) return false;
  const std::string& name = it->second;
  const bool blank = trim_unicode_whitespace(name).empty();
  const bool old_default = equals_ignore_ascii_case(name, "Korva device") ||
                           equals_ignore_ascii_case(name, "Korva 设备");
  const bool old_product = migration_due && equals_ignore_ascii_case(name, "korvaline");
  if (!blank && !old_default && !old_product) return false;
  it->second = new_name;
  return true;
}

void normalize_custom_relays(UiSettings& settings) {
  if (auto it = settings.find("customRelays"); it != settings.end()) {
    it->second = join_lines(normalize_relay_list(it->second));
    return;
  }
  const std::string combined =
      setting_value(settings, "sendRelay") + "\n" + setting_value(settings, "recvRelay");
  settings.emplace("customRelays", join_lines(normalize_relay_list(combined)));
}

FavoriteMap apply_settings_startup_rules(UiSettings& s, const fs::path& app_data_dir,
                                         const StartupServices& services) {
  const auto rewrite = [&] { services.rewrite(s); };

  // 2
  add_default(s, "recvOut", default_receive_folder());
  // 3
  if (s.erase("trustedAnnouncementKeys") > 0) {
    rewrite();
    std::error_code ec;
    fs::remove(app_data_dir / kTrustedKeysFileName, ec);
  }
  // 4
  const bool migration_due = setting_value(s, "deviceNameDefaultMigration") != "1";
  // 5
  if (!s.contains("deviceName")) {
    s.emplace("deviceName", services.computer_name());
  } else {
    migrate_default_device_name(s, migration_due, services.computer_name());
  }
  // 6
  if (migration_due) s["deviceNameDefaultMigration"] = "1";
  // 7
  generate_device_id(s);
  // 8
  add_default(s, "sendBindPort", "0");
  add_default(s, "recvBindPort", "0");
  add_default(s, "tries", "4");
  add_default(s, "probeSecs", "8");
  add_default(s, "observeSecs", "0");
  add_default(s, "notifications", "true");
  add_default(s, "closeAction", "tray");
  // 9
  if (auto& close = s["closeAction"]; close != "exit" && close != "tray") close = "tray";
  // 10
  add_default(s, "autoAcceptRequests", "false");
  add_default(s, "allowLanDiscovery", "true");
  add_default(s, "enhancedDeviceDiscovery", "false");
  add_default(s, "transferLogsEnabled", "false");
  // 11
  const bool removed_enabled = s.erase("remoteReceiveEnabled") > 0;
  // 12
  add_default(s, "remoteReceiveCode", "");
  add_default(s, "remoteReceiveToken", "");
  add_default(s, "remoteReceiveSecret", "");
  // 13: the code is kept in its cleaned form, so the code handed to the
  // receive service is the very code it registers.
  {
    auto& code = s["remoteReceiveCode"];
    const std::string clean = clean_identity_code(code);
    if (!is_identity_code(clean)) {
      code = services.new_identity_code();
      s["remoteReceiveToken"] = "";
      rewrite();
    } else if (clean != code) {
      code = clean;
      rewrite();
    }
  }
  // 14
  if (s["remoteReceiveSecret"].empty()) {
    s["remoteReceiveSecret"] = services.new_endpoint_secret_hex();
    rewrite();
  }
  // 15
  if (removed_enabled) rewrite();
  // 16
  add_default(s, "favoriteDevices", "");
  add_default(s, "theme", "system");
  add_default(s, "accentTheme", "teal");
  // 17
  if (auto& accent = s["accentTheme"];
      std::find(kAccentThemes.begin(), kAccentThemes.end(), accent) == kAccentThemes.end()) {
    accent = "teal";
    rewrite();
  }
  // 18
  add_default(s, "language", "system");
  // 19
  {
    const auto it = s.find("announcementStartupDelaySeconds");
    const std::optional<int64_t> parsed = it == s.end() ? std::nullopt : parse_signed(it->second);
    const int64_t delay = std::clamp<int64_t>(parsed.value_or(20), 0, 120);
    const std::string text = std::to_string(delay);
    if (it == s.end() || it->second != text) {
      s["announcementStartupDelaySeconds"] = text;
      rewrite();
    }
  }
  // 20
  if (migration_due) rewrite();
  // 21
  FavoriteMap favorites = parse_favorite_devices(s["favoriteDevices"]);
  // 22
  s["language"] = normalize_language_setting(s["language"]);
  // 23
  const std::string firewall = services.firewall_rule_exists() ? "true" : "false";
  if (s["enhancedDeviceDiscovery"] != firewall) {
    s["enhancedDeviceDiscovery"] = firewall;
    rewrite();
  }
  return favorites;
}

DesktopFiles load_desktop_files(const fs::path& app_data_dir, const StartupServices& services) {
  DesktopFiles files;
  SettingsFileRead read = read_ui_settings_file_checked(app_data_dir);
  files.settings = std::move(read.settings);
  if (read.damaged) {
    files.settings_damaged = true;
    files.damaged_settings_copy = move_damaged_settings_aside(app_data_dir);
  }
  normalize_custom_relays(files.settings);
  files.transfer_logs_enabled = setting_is_true(files.settings, "transferLogsEnabled");
  // A history write killed before its rename leaves its temporary file.
  remove_stale_replacements(app_data_dir / kHistoryFileName);
  files.history = read_history_file(app_data_dir);
  files.favorites = apply_settings_startup_rules(files.settings, app_data_dir, services);
  return files;
}

}  // namespace korva::desktop
