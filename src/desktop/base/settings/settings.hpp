#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korva::desktop {

// The closed sets. Their words are the file's (and the windows'): only
// parse_setting and format_setting turn one into the other.
enum class CloseAction { tray, exit };
enum class Theme { system, light, dark };
enum class Accent { teal, blue, rose, pine, bean, slate, purple, orange, coffee, mustard };
enum class Language { system, zh_cn, en, fr, it, ja, es, de, ko };

// Rules a stored value must pass; a value that fails reads as the default.
inline bool any_value(const auto&) { return true; }
bool is_startup_delay(const int64_t& value);
// A send dials at least once and watches a connection 540 seconds at most.
bool is_tries(const uint32_t& value);
bool is_observe_secs(const uint64_t& value);

// Every setting the desktop knows, one row each:
//   X(member, file key, type, default, rule)
// Adding a setting means a row here and the code that uses it.
// clang-format off
#define KORVA_SETTINGS(X)                                                                     \
  /* Receiving and the transfer children. */                                                  \
  X(recv_out, "recvOut", std::string, "", any_value)                                          \
  X(custom_relays, "customRelays", std::string, "", any_value)                                \
  X(send_relay, "sendRelay", std::string, "", any_value)                                      \
  X(recv_relay, "recvRelay", std::string, "", any_value)                                      \
  X(send_rendezvous, "sendRendezvous", std::string, "", any_value)                            \
  X(recv_rendezvous, "recvRendezvous", std::string, "", any_value)                            \
  X(send_bind_port, "sendBindPort", uint16_t, 0, any_value)                                   \
  X(recv_bind_port, "recvBindPort", uint16_t, 0, any_value)                                   \
  /* Handed to the sending children. */                                                       \
  X(tries, "tries", uint32_t, 4, is_tries)                                                    \
  X(probe_secs, "probeSecs", uint64_t, 8, any_value)                                          \
  X(observe_secs, "observeSecs", uint64_t, 0, is_observe_secs)                                \
  X(send_no_relay, "sendNoRelay", bool, false, any_value)                                     \
  X(recv_no_relay, "recvNoRelay", bool, false, any_value)                                     \
  /* The settings page. */                                                                    \
  X(notifications, "notifications", bool, true, any_value)                                    \
  X(close_action, "closeAction", CloseAction, CloseAction::tray, any_value)                   \
  X(transfer_logs_enabled, "transferLogsEnabled", bool, false, any_value)                     \
  X(auto_accept_requests, "autoAcceptRequests", bool, false, any_value)                       \
  X(allow_lan_discovery, "allowLanDiscovery", bool, true, any_value)                          \
  X(enhanced_device_discovery, "enhancedDeviceDiscovery", bool, false, any_value)             \
  X(theme, "theme", Theme, Theme::system, any_value)                                          \
  X(accent_theme, "accentTheme", Accent, Accent::teal, any_value)                             \
  X(language, "language", Language, Language::system, any_value)                             \
  X(send_quick_guide_dismissed, "sendQuickGuideDismissed", bool, false, any_value)            \
  /* This device. */                                                                          \
  X(device_name, "deviceName", std::string, "", any_value)                                    \
  X(device_id, "deviceId", std::string, "", any_value)                                        \
  X(device_name_default_migration, "deviceNameDefaultMigration", std::string, "", any_value)  \
  X(remote_receive_code, "remoteReceiveCode", std::string, "", any_value)                     \
  X(remote_receive_token, "remoteReceiveToken", std::string, "", any_value)                   \
  X(remote_receive_secret, "remoteReceiveSecret", std::string, "", any_value)                 \
  X(favorite_devices, "favoriteDevices", std::string, "", any_value)                          \
  X(announcement_startup_delay_seconds, "announcementStartupDelaySeconds", int64_t, 20,       \
    is_startup_delay)                                                                         \
  /* The main window's place, in physical pixels. */                                          \
  X(window_x, "windowX", int32_t, 0, any_value)                                               \
  X(window_y, "windowY", int32_t, 0, any_value)                                               \
  X(window_width, "windowWidth", uint32_t, 0, any_value)                                      \
  X(window_height, "windowHeight", uint32_t, 0, any_value)
// clang-format on

// Text <-> value for each type a setting can have. None for text that is no
// such value.
std::optional<std::string> parse_setting(std::string_view text, const std::string*);
std::optional<bool> parse_setting(std::string_view text, const bool*);
std::optional<uint16_t> parse_setting(std::string_view text, const uint16_t*);
std::optional<int32_t> parse_setting(std::string_view text, const int32_t*);
std::optional<uint32_t> parse_setting(std::string_view text, const uint32_t*);
std::optional<int64_t> parse_setting(std::string_view text, const int64_t*);
std::optional<uint64_t> parse_setting(std::string_view text, const uint64_t*);
std::optional<CloseAction> parse_setting(std::string_view text, const CloseAction*);
std::optional<Theme> parse_setting(std::string_view text, const Theme*);
std::optional<Accent> parse_setting(std::string_view text, const Accent*);
// Any text: the language code it names, "system" in any case, else English
// (how a language has always been read).
std::optional<Language> parse_setting(std::string_view text, const Language*);
std::string format_setting(const std::string& value);
std::string format_setting(bool value);
std::string format_setting(CloseAction value);
std::string format_setting(Theme value);
std::string format_setting(Accent value);
// "system" or the language's code ("zh-CN", "en", ...).
std::string format_setting(Language value);
// The value a word names; none for another word.
template <class E>
std::optional<E> setting_value(std::string_view word) {
  return parse_setting(word, static_cast<const E*>(nullptr));
}
template <std::integral T>
requires(!std::same_as<T, bool>) std::string format_setting(T value) {
  return std::to_string(value);
}

// Window coordinates: an optional "+" or "-" and digits, within 32 bits;
// nothing else. Sizes: an optional "+" and digits, within 32 bits.
std::optional<int32_t> parse_window_i32(std::string_view text);
std::optional<uint32_t> parse_window_u32(std::string_view text);

// The rendezvous address a setting (sendRendezvous, recvRendezvous) names,
// as every child and lookup of the desktop is given it: trimmed; none when
// blank (the engine's own choice then).
std::optional<std::string> rendezvous_address(std::string_view setting);

// The receive folder recvOut names, as the children and the desktop both use
// it: a relative folder lies in the app data folder, where the children
// run. Blank stays blank (refused where a receive starts).
std::string receive_folder_path(std::string_view setting,
                                const std::filesystem::path& app_data_dir);

namespace setting_rows {
#define KORVA_SETTING_ROW(member, file_key, type, fallback, rule)      \
  struct member {                                                      \
    using value_type = type;                                           \
    static constexpr std::string_view key = file_key;                  \
    static value_type default_value() { return value_type(fallback); } \
    static bool check(const value_type& value) { return rule(value); } \
  };
KORVA_SETTINGS(KORVA_SETTING_ROW)
#undef KORVA_SETTING_ROW
}  // namespace setting_rows

// One setting. It keeps the text the file holds (or none when the key is
// missing), so that a file is written back as it was read, odd values
// included; the value is read through the row's type and rule.
template <class Row>
class Setting {
 public:
  using value_type = typename Row::value_type;
  static constexpr std::string_view key = Row::key;

  // The stored value, or the default when missing or failing its rule.
  value_type get() const { return stored().value_or(Row::default_value()); }
  // The stored value when there is one and it passes its rule.
  std::optional<value_type> stored() const {
    if (!text_) return std::nullopt;
    auto value = parse_setting(*text_, static_cast<const value_type*>(nullptr));
    if (!value || !Row::check(*value)) return std::nullopt;
    return value;
  }
  void set(const value_type& value) { text_ = format_setting(value); }
  // Stores `value` when the key is missing; true when it did.
  bool set_default(const value_type& value) {
    if (text_) return false;
    set(value);
    return true;
  }
  // Stores the row's default when the key is missing.
  bool add_default() { return set_default(Row::default_value()); }

  bool present() const { return text_.has_value(); }
  // The text as in the file; empty when missing.
  const std::string& text() const { return text_ ? *text_ : empty_text(); }
  void set_text(std::string text) { text_ = std::move(text); }
  void erase() { text_.reset(); }

  bool operator==(const Setting&) const = default;

 private:
  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }
  std::optional<std::string> text_;
};

// File key -> text, ordered by the bytes of the key, as the file holds them.
using SettingEntries = std::map<std::string, std::string, std::less<>>;

// Every setting of "korva-line-ui.properties". Keys the desktop does not know
// are kept in `other` and written back.
struct Settings {
#define KORVA_SETTING_MEMBER(member, file_key, type, fallback, rule) \
  Setting<setting_rows::member> member;
  KORVA_SETTINGS(KORVA_SETTING_MEMBER)
#undef KORVA_SETTING_MEMBER
  SettingEntries other;

  bool operator==(const Settings&) const = default;

  // Sets the key's text, known or not.
  void set_text(std::string_view key, std::string text);
  // The key's text; none when missing.
  std::optional<std::string> text_of(std::string_view key) const;
  // Every present key with its text.
  SettingEntries entries() const;
  static Settings from_entries(const SettingEntries& entries);
};

}  // namespace korva::desktop
