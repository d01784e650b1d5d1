/*
 * Works out the settings folder and the default download folder from environment variables, taking
 * the first one that is set and not empty. Both only build a path; neither creates the folder.
 */
#include "desktop/base/files/app_dirs.hpp"

#include "core/env.hpp"
#include "core/utf8.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> nonempty_env(const char* name) {
  auto value = env_var(name);
  // An empty variable counts as unset; otherwise the result would be a path relative to the
  // working directory.
  if (!value || value->empty()) return std::nullopt;
  return fs::path(*value);
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

}  // namespace

fs::path app_data_dir() {
  fs::path base;
  // The variables are tried in this order on every platform, so a set APPDATA wins over
  // XDG_CONFIG_HOME.
  if (auto v = nonempty_env("APPDATA")) {
    base = *v;
  } else if (auto x = nonempty_env("XDG_CONFIG_HOME")) {
    base = *x;
  } else if (auto h = nonempty_env("HOME")) {
    base = *h / ".config";
  } else {
    base = temp_dir() / ".config";
  }
  return base / "KorvaLine";
}

std::string default_receive_folder() {
  fs::path home;
  if (auto u = nonempty_env("USERPROFILE")) {
    home = *u;
  } else if (auto h = nonempty_env("HOME")) {
    home = *h;
  } else {
    home = temp_dir();
  }
  return path_to_utf8(home / "Downloads" / "KorvaLine");
}

}  // namespace korva::desktop
