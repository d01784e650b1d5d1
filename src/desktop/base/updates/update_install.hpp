#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace korva::desktop {

inline constexpr std::string_view kInstallerScriptName = "install-update.sh";
inline constexpr std::string_view kInstallLogName = "update-install.log";

// The executable an update replaces and the process that must end first.
struct InstallTarget {
  std::filesystem::path executable;
  pid_t pid = 0;
  // This process and its executable; throws korva::Error "locate the running
  // KorvaLine executable" when the system does not tell.
  static InstallTarget current();
};

enum class InstallResult { launched, not_writable };

// Writes the installer script beside the staged package and starts it
// detached: it waits for the process to end, replaces the executable (keeping
// a backup), starts the new version and rolls back when that fails. The
// package is hashed again first and refused when it no longer matches
// `expected_sha256`. Not writable when the executable's folder refuses a new
// file; throws korva::Error with a context message for anything else.
InstallResult install_update(const std::filesystem::path& package, std::string_view expected_sha256,
                             const InstallTarget& target);

// The path in single quotes for a POSIX shell, each "'" written as '\''.
std::string shell_quote(const std::filesystem::path& path);

// The installer script with its placeholders filled.
std::string installer_script(pid_t pid, const std::filesystem::path& target,
                             const std::filesystem::path& package,
                             const std::filesystem::path& log);

}  // namespace korva::desktop
