#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/base/devices/favorites.hpp"

namespace korva::desktop {

// Fallback texts of diagnostics.
inline std::string_view text_missing() { return "missing"; }
inline std::string_view text_object_missing() { return "object_missing"; }
inline std::string_view text_ok() { return "ok"; }

// False only for "ios", "linux", "macos", "windows" and "android".
bool is_other_platform(std::string_view platform);

// Every `from` in `text` replaced by `to`; the replacements are not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// The path for a PowerShell script: every "'" doubled, wrapped in "'".
std::string powershell_quote(const std::filesystem::path& path);

// Update packages: 0 Windows, 1 macOS, anything else Linux.
std::string update_download_url(std::string_view base_url, int platform, std::string_view version);
std::string update_package_file_name(int platform, std::string_view version);

// The first favourite whose alias equals the name or, with a code, whose
// identity code equals it (in the map's order).
const FavoriteDevice* find_device_by_name_or_id(const FavoriteMap& favorites, std::string_view name,
                                                std::string_view code);

// Local time "%H:%M", or "%Y-%m-%d %H:%M" with the date; an instant the
// calendar cannot hold becomes now.
std::string format_timestamp_ms(int64_t unix_ms, bool with_date);
// Local time "%Y%m%d-%H%M%S", for names of files the desktop writes.
std::string file_timestamp();

// The set holds at most one key: selecting the selected one clears it,
// selecting another replaces it.
template <class KeySetType>
void toggle_single_selection(KeySetType& selection, const std::string& key) {
  const bool was_selected = selection.contains(key);
  selection.clear();
  if (!was_selected) selection.insert(key);
}

// https on the download host, no port, no query, path "/korvaline" and a
// fragment that is absent or a platform word.
bool is_download_page_link(std::string_view link, std::string_view download_host);
// An https URL without user name or password.
bool validate_announcement_link(std::string_view link);
// Open the link only when it passes its check.
bool open_download_page_link(std::string_view link, std::string_view download_host);
bool open_announcement_link(std::string_view link);

}  // namespace korva::desktop
