/*
 * Small helpers for the desktop: text replacement and quoting for generated scripts, names and
 * addresses of update packages, device lookup, local time texts and checks on links. The functions
 * keep no state between calls. Links pass through a check first and reach open_with_desktop only
 * when it succeeds.
 */
#include "desktop/base/util/desktop_helpers.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>

#include "core/url.hpp"
#include "core/utf8.hpp"
#include "desktop/base/util/launch.hpp"

namespace korva::desktop {

namespace {

// Serves both is_other_platform and the fragment check of download page links, so a word added
// here is accepted by both. The comparison is case-sensitive.
constexpr std::array<std::string_view, 5> kPlatforms = {"ios", "linux", "macos", "windows",
                                                        "android"};

// localtime_r fails when the year does not fit its field; the current time is then shown instead.
// The longest format used here gives 16 characters for a four-digit year, well within the buffer.
std::string format_local(std::time_t t, const char* format) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) {
    const std::time_t now = std::time(nullptr);
    ::localtime_r(&now, &tm);
  }
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

}  // namespace

// The search resumes behind the inserted text, so replacing "a" with "aa" ends. `from` must not be
// empty, as an empty text is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_other_platform(std::string_view platform) {
  return std::find(kPlatforms.begin(), kPlatforms.end(), platform) == kPlatforms.end();
}

std::string powershell_quote(const std::filesystem::path& path) {
  const std::string text = path_to_utf8(path);
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

std::string update_package_file_name(int platform, std::string_view version) {
  if (platform == 0) return fmt::format("KorvaLine-{}.exe", version);
  if (platform == 1) return fmt::format("KorvaLine-{}-macos.zip", version);
  return fmt::format("KorvaLine-{}-linux.tar.gz", version);
}

// The version is part of the folder here, while the local name from update_package_file_name
// carries it in the file: 1.2.0 gives v1.2.0/KorvaLine-linux.tar.gz here and
// KorvaLine-1.2.0-linux.tar.gz there. The base must come without a trailing slash.
std::string update_download_url(std::string_view base_url, int platform, std::string_view version) {
  const std::string_view file = platform == 0   ? "korva-line.exe"
                                : platform == 1 ? "KorvaLine-macos.zip"
                                                : "KorvaLine-linux.tar.gz";
  return fmt::format("{}/downloads/korvaline/v{}/{}", base_url, version, file);
}

const FavoriteDevice* find_device_by_name_or_id(const FavoriteMap& favorites, std::string_view name,
                                                std::string_view code) {
  for (const auto& [id, device] : favorites) {
    // An empty code is left out of the comparison, or it would match a device that has none. The
    // pointer leads into the map and holds as long as that entry does.
    if (device.alias == name || (!code.empty() && device.code == code)) return &device;
  }
  return nullptr;
}

std::string format_timestamp_ms(int64_t unix_ms, bool with_date) {
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  // Division rounds toward zero, so times before 1970 need one step down: -1500 ms gives -1 and
  // becomes -2, the second that contains it.
  if (unix_ms < 0 && unix_ms % 1000 != 0) --t;
  return format_local(t, with_date ? "%Y-%m-%d %H:%M" : "%H:%M");
}

std::string file_timestamp() { return format_local(std::time(nullptr), "%Y%m%d-%H%M%S"); }


bool is_download_page_link(std::string_view link, std::string_view download_host) {
  const auto url = Url::try_parse(link);
  if (!url || url->scheme() != "https" || url->host() != download_host) return false;
  if (url->has_explicit_port() || url->query() || url->path() != "/korvaline") return false;
  if (const auto fragment = url->fragment()) {
    return std::find(kPlatforms.begin(), kPlatforms.end(), *fragment) != kPlatforms.end();
  }
  return true;
}

// Host, port and path are left open here, unlike for download page links.
bool validate_announcement_link(std::string_view link) {
  const auto url = Url::try_parse(link);
  return url && url->scheme() == "https" && url->username().empty() && url->password().empty();
}

bool open_download_page_link(std::string_view link, std::string_view download_host) {
  if (!is_download_page_link(link, download_host)) return false;
  return open_with_desktop(std::string(link));
}

bool open_announcement_link(std::string_view link) {
  if (!validate_announcement_link(link)) return false;
  return open_with_desktop(std::string(link));
}

}  // namespace korva::desktop
