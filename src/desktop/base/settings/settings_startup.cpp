/*
 * Loads the settings and history at program start and completes the record. The file is read
 * first; a damaged one is moved aside and searched for values worth keeping, then the relay lists
 * are merged and the numbered rules fill defaults and make missing identity values. The rules
 * reach the computer name, new codes, the firewall and the disk through the StartupServices
 * callbacks. Their order matters, since later rules rely on what earlier ones filled in.
 */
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
#include "desktop/base/settings/settings_salvage.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return to_ascii_lower(a) == to_ascii_lower(b);
}

}  // namespace

std::string new_endpoint_secret_hex() {
  std::array<uint8_t, 32> seed{};
  // Ends the program rather than go on with a seed that was not filled with random bytes, as this
  // value is the device's identity.
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) std::abort();
  return to_hex(seed);
}

StartupServices StartupServices::standard(const fs::path& app_data_dir,
                                          std::function<std::string()> computer_name) {
  StartupServices s;
  s.computer_name = std::move(computer_name);
  s.new_identity_code = [] { return generate_identity_code(); };
  s.new_endpoint_secret_hex = [] { return desktop::new_endpoint_secret_hex(); };
  // With this answer, rule 23 stores enhanced discovery as off; a caller that can query the
  // firewall has to replace the callback.
  s.firewall_rule_exists = [] { return false; };
  // The folder is captured by copy, so the callback may outlive the caller's path.
  s.rewrite = [app_data_dir](const Settings& settings) {
    (void)write_ui_settings_file(app_data_dir, settings);
  };
  return s;
}

bool migrate_default_device_name(Settings& settings, bool migration_due,
                                 const std::string& new_name) {
  if (!settings.device_name.present()) return false;
  const std::string& name = settings.device_name.text();
  const bool blank = trim_unicode_whitespace(name).empty();
  const bool old_default = equals_ignore_ascii_case(name, "Korva device") ||
                           equals_ignore_ascii_case(name, "Korva 设备");
  // This name is replaced only while the migration is due; once the marker is stored, a user may
  // choose it and keep it. Blank names and the old defaults are replaced at every start.
  const bool old_product = migration_due && equals_ignore_ascii_case(name, "korvaline");
  if (!blank && !old_default && !old_product) return false;
  settings.device_name.set(new_name);
  return true;
}

void normalize_custom_relays(Settings& settings) {
  // A present key wins even when empty, so a user who cleared the list does not get the older send
  // and receive relays back.
  if (settings.custom_relays.present()) {
    settings.custom_relays.set(join_lines(normalize_relay_list(settings.custom_relays.get())));
    return;
  }
  const std::string combined = settings.send_relay.get() + "\n" + settings.recv_relay.get();
  settings.custom_relays.set(join_lines(normalize_relay_list(combined)));
}

FavoriteMap apply_settings_startup_rules(Settings& s, const fs::path& app_data_dir,
                                         const StartupServices& services) {
  const auto rewrite = [&] { services.rewrite(s); };

  // 2
  s.recv_out.set_default(default_receive_folder());
  // 3
  if (s.other.erase("trustedAnnouncementKeys") > 0) {
    rewrite();
    std::error_code ec;
    fs::remove(app_data_dir / kTrustedKeysFileName, ec);
  }
  // 4
  const bool migration_due = s.device_name_default_migration.get() != "1";
  // 5
  if (!s.device_name.present()) {
    s.device_name.set(services.computer_name());
  } else {
    migrate_default_device_name(s, migration_due, services.computer_name());
  }
  // 6
  if (migration_due) s.device_name_default_migration.set("1");
  // 7
  generate_device_id(s);
  // 8: the defaults written out are the table's.
  const auto add_default = [](auto& setting) { setting.add_default(); };
  add_default(s.send_bind_port);
  add_default(s.recv_bind_port);
  add_default(s.tries);
  add_default(s.probe_secs);
  add_default(s.observe_secs);
  add_default(s.notifications);
  add_default(s.close_action);
  // 9
  if (!s.close_action.stored()) s.close_action.set(CloseAction::tray);
  // 10
  add_default(s.auto_accept_requests);
  add_default(s.allow_lan_discovery);
  add_default(s.enhanced_device_discovery);
  add_default(s.transfer_logs_enabled);
  // 11
  const bool removed_enabled = s.other.erase("remoteReceiveEnabled") > 0;
  // 12
  add_default(s.remote_receive_code);
  add_default(s.remote_receive_token);
  add_default(s.remote_receive_secret);
  // 13: the code is kept in its cleaned form, so the code handed to the
  // receive service is the very code it registers.
  {
    const std::string code = s.remote_receive_code.get();
    const std::string clean = clean_identity_code(code);
    if (!is_identity_code(clean)) {
      s.remote_receive_code.set(services.new_identity_code());
      // A new code starts with an empty token, which stands for one the identity service has not
      // issued yet.
      s.remote_receive_token.set("");
      rewrite();
    } else if (clean != code) {
      s.remote_receive_code.set(clean);
      rewrite();
    }
  }
  // 14
  if (s.remote_receive_secret.get().empty()) {
    s.remote_receive_secret.set(services.new_endpoint_secret_hex());
    rewrite();
  }
  // 15
  if (removed_enabled) rewrite();
  // 16
  add_default(s.favorite_devices);
  add_default(s.theme);
  add_default(s.accent_theme);
  // 17
  if (!s.accent_theme.stored()) {
    s.accent_theme.set(s.accent_theme.get());  // the default
    rewrite();
  }
  // 18
  add_default(s.language);
  // 19
  {
    // Out of range is clamped, not replaced by the default.
    auto& setting = s.announcement_startup_delay_seconds;
    // The null pointer only selects the int64_t overload by its type.
    const auto parsed = setting.present()
                            ? parse_setting(setting.text(), static_cast<const int64_t*>(nullptr))
                            : std::nullopt;
    // A missing or unparsable value becomes 20, while 500 becomes 120. The text then differs from
    // the formatted result, so the corrected number is written back.
    const int64_t delay = std::clamp<int64_t>(parsed.value_or(20), 0, 120);
    if (!setting.present() || setting.text() != format_setting(delay)) {
      setting.set(delay);
      rewrite();
    }
  }
  // 20
  if (migration_due) rewrite();
  // 21
  FavoriteMap favorites = parse_favorite_devices(s.favorite_devices.get());
  // 22
  s.language.set(s.language.get());
  // 23
  const bool firewall = services.firewall_rule_exists();
  // The firewall's actual state overrides the stored switch. Comparing texts also replaces a value
  // that is spelled differently from how it would be written.
  if (s.enhanced_device_discovery.text() != format_setting(firewall)) {
    s.enhanced_device_discovery.set(firewall);
    rewrite();
  }
  return favorites;
}

DesktopFiles load_desktop_files(const fs::path& app_data_dir, const StartupServices& services) {
  DesktopFiles files;
  // A write killed before its rename leaves its temporary file.
  remove_stale_replacements(app_data_dir / kSettingsFileName);
  SettingsFileRead read = read_ui_settings_file_checked(app_data_dir);
  files.settings = std::move(read.settings);
  // Taken before any repair or rule, so it shows what the file holds rather than what the record
  // becomes.
  files.settings_in_file = files.settings;
  if (read.damaged) {
    files.settings_damaged = true;
    // Has to come before the first rewrite, which would replace the damaged file. If the move
    // fails, the salvage below reads the file at its old place.
    files.damaged_settings_copy = move_damaged_settings_aside(app_data_dir);
    apply_settings_salvage(files.settings,
                           salvage_settings_file(files.damaged_settings_copy.value_or(
                               app_data_dir / kSettingsFileName)));
    // Not as this program writes it: written whole below.
    files.settings_in_file = {};
  }
  normalize_custom_relays(files.settings);
  files.transfer_logs_enabled = files.settings.transfer_logs_enabled.get();
  // A history write killed before its rename leaves its temporary file.
  remove_stale_replacements(app_data_dir / kHistoryFileName);
  files.history = read_history_file(app_data_dir);
  // A copy of the services whose rewrite also records the settings handed over, so the check at
  // the end can tell whether the record has changed since.
  StartupServices noting = services;
  noting.rewrite = [&](const Settings& settings) {
    services.rewrite(settings);
    files.settings_in_file = settings;
  };
  files.favorites = apply_settings_startup_rules(files.settings, app_data_dir, noting);
  // At once, not at some later save: a start that ends before one would leave
  // the next start only the damaged file, or none, and a new identity.
  if (files.settings_damaged && files.settings_in_file != files.settings) {
    noting.rewrite(files.settings);
  }
  return files;
}

}  // namespace korva::desktop
