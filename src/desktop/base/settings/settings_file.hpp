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

namespace korva::desktop {

// Every setting as text, ordered by the bytes of the key. Unknown keys are
// kept and written back.
using UiSettings = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kSettingsFileName = "korva-line-ui.properties";
inline constexpr std::string_view kSettingsHeader = "# KorvaLine settings";

std::string escape_settings_value(std::string_view text);
std::string unescape_settings_value(std::string_view text);

// One line of the file: split at the first "=", else the first ":"; key and
// value trimmed, then unescaped. None for a blank line, a comment or a line
// with neither separator.
std::optional<std::pair<std::string, std::string>> parse_settings_line(std::string_view line);

// The whole file text; a later duplicate key wins.
UiSettings parse_settings_text(std::string_view text);
std::string format_settings_text(const UiSettings& settings);

// Reads the application data folder's settings file. Missing, unreadable or
// not UTF-8: an empty map.
UiSettings read_ui_settings_file(const std::filesystem::path& app_data_dir);

// Rewrites the whole settings file atomically, private to the user. The error
// is returned for tests and logs; callers go on with the map in memory.
std::error_code write_ui_settings_file(const std::filesystem::path& app_data_dir,
                                       const UiSettings& settings);

// The value under `key`, or the empty text.
std::string setting_value(const UiSettings& settings, std::string_view key);
bool setting_is_true(const UiSettings& settings, std::string_view key);

// Canonical relay URLs of a multi-line text: trimmed, parsed as absolute URLs
// (lines that do not parse are dropped), first occurrence kept.
std::vector<std::string> normalize_relay_list(std::string_view text);
std::string join_lines(const std::vector<std::string>& lines);

// Milliseconds since the Unix epoch; 0 before it.
uint64_t unix_time_millis();

// "<unix millis>-<pid>-<n>", n from one process-wide counter starting at 0.
std::string new_unique_id();

// Fills deviceId with a new id when the key is missing (an empty value stays).
void generate_device_id(UiSettings& settings);

}  // namespace korva::desktop
