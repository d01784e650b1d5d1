#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/base/settings/settings.hpp"

namespace korva::desktop {

inline constexpr std::string_view kSettingsFileName = "korva-line-ui.properties";
inline constexpr std::string_view kSettingsHeader = "# KorvaLine settings";

std::string escape_settings_value(std::string_view text);
std::string unescape_settings_value(std::string_view text);

// One line of the file: split at the first "=", else the first ":"; key and
// value trimmed, then unescaped. None for a blank line, a comment or a line
// with neither separator.
std::optional<std::pair<std::string, std::string>> parse_settings_line(std::string_view line);

// The whole file text; a later duplicate key wins.
SettingEntries parse_settings_text(std::string_view text);
std::string format_settings_text(const SettingEntries& entries);

inline constexpr size_t kKeptDamagedSettingsCopies = 5;

// A settings file holds a few dozen keys; no more than this is ever read.
inline constexpr size_t kSettingsReadLimit = 256 * 1024;

struct SettingsFileRead {
  Settings settings;
  // The file is there but not as this program writes it: empty, unreadable,
  // cut off (no line feed at the end), larger than the read limit, or holding
  // lines that are no setting or not UTF-8. Every line that parses is kept.
  bool damaged = false;
};

// Reads the application data folder's settings file, at most
// kSettingsReadLimit bytes (whole lines). Missing: no key set, not damaged.
SettingsFileRead read_ui_settings_file_checked(const std::filesystem::path& app_data_dir);
// The settings of read_ui_settings_file_checked alone.
Settings read_ui_settings_file(const std::filesystem::path& app_data_dir);

// Renames a damaged settings file to "korva-line-ui.properties.bad-<local
// time>" beside it, so that the next write does not replace it; of such
// copies the newest kKeptDamagedSettingsCopies stay. The new path, or none
// when it could not be moved.
std::optional<std::filesystem::path> move_damaged_settings_aside(
    const std::filesystem::path& app_data_dir);

// Rewrites the whole settings file atomically, private to the user: every
// present key, known or not, as text. The error is returned for tests and
// logs; callers go on with the record in memory.
std::error_code write_ui_settings_file(const std::filesystem::path& app_data_dir,
                                       const Settings& settings);

// The canonical text of a relay server address: http or https with a host,
// no fragment, no user name or password. None for anything else
// ("javascript:", "file:"), which must reach no child's arguments.
std::optional<std::string> canonical_relay_url(std::string_view text);

// Canonical relay URLs of a multi-line text: trimmed, each kept only as
// canonical_relay_url gives it (other lines are dropped), first occurrence kept.
std::vector<std::string> normalize_relay_list(std::string_view text);
std::string join_lines(const std::vector<std::string>& lines);

// Fills deviceId with a new id when the key is missing (an empty value stays).
void generate_device_id(Settings& settings);

}  // namespace korva::desktop
