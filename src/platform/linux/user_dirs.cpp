/*
 * Works out per-user folders from environment variables and the user-dirs.dirs file, with fixed
 * places under $HOME as fallback. An unset or empty HOME counts as no home folder. downloads_dir
 * finds the configuration folder, hands the file's text to parse_user_dirs_entry and falls back to
 * ~/Downloads when that gives nothing usable.
 */
#include "platform/user_dirs.hpp"

#include <fstream>
#include <sstream>

#include "core/env.hpp"

namespace korva::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_dir() {
  auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

std::optional<fs::path> config_home() {
  auto xdg = env_var("XDG_CONFIG_HOME");
  // A relative value is ignored as if unset; it would otherwise depend on the current directory.
  if (xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> local_app_data_dir() {
  auto xdg = env_var("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> parse_user_dirs_entry(std::string_view file_text, std::string_view key,
                                              const fs::path& home) {
  // A later valid entry replaces an earlier one; malformed lines leave it as it was.
  std::optional<fs::path> found;
  std::istringstream lines{std::string(file_text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() == '#' || !l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    // The '=' must follow at once, so a longer name that merely starts with the key does not
    // match.
    if (l.empty() || l.front() != '=') continue;
    l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) {
      l.remove_suffix(1);
    }
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    l = l.substr(1, l.size() - 2);
    std::string value;
    for (size_t i = 0; i < l.size(); ++i) {
      // A backslash is dropped and the next character kept as it is; a lone one at the end stays.
      if (l[i] == '\\' && i + 1 < l.size()) ++i;
      value += l[i];
    }
    if (value.starts_with("$HOME")) {
      auto rest = std::string_view(value).substr(5);
      // "$HOMEX/a" names another variable, not $HOME.
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      // The leading slashes are gone by now, because joining an absolute path would discard
      // `home`. "$HOME/Files" becomes home / "Files".
      found = rest.empty() ? home : home / fs::path(rest);
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

std::optional<fs::path> downloads_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto config = config_home()) {
    std::ifstream in(*config / "user-dirs.dirs");
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      auto dir = parse_user_dirs_entry(text.str(), "XDG_DOWNLOAD_DIR", *home);
      // A downloads entry that is the home folder itself means "none set".
      if (dir && *dir != *home) return dir;
    }
  }
  return *home / "Downloads";
}

}  // namespace korva::platform
