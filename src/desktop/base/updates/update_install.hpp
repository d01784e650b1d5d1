#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace korva::desktop {

inline constexpr std::string_view kInstallerScriptName = "install-update.sh";
inline constexpr std::string_view kInstallLogName = "update-install.log";
// Where the updated program writes its process id once it has started; beside
// the log. Its path reaches the program as KORVA_UPDATE_STARTED_FILE.
inline constexpr std::string_view kStartedFileName = "update-started";
inline constexpr const char* kStartedFileVariable = "KORVA_UPDATE_STARTED_FILE";
// What the installer writes into that file once its watch is over.
inline constexpr std::string_view kInstalledWord = "installed";
// The installer keeps the replaced executable under its name and this suffix.
inline constexpr std::string_view kPreviousVersionSuffix = ".previous";

// The executable an update replaces and the process that must end first.
struct InstallTarget {
  std::filesystem::path executable;
  pid_t pid = 0;
  // How long the new version may take to report itself started before the
  // old one comes back.
  std::chrono::seconds startup_limit{60};
  // How long the new version must keep running after that report to count
  // as installed.
  std::chrono::seconds health_watch{15};
  // This process and its executable; throws korva::Error "locate the running
  // KorvaLine executable" when the system does not tell.
  static InstallTarget current();
};

enum class InstallResult { launched, not_writable };

// Writes the installer script beside the staged package and starts it
// detached: it waits for the process to end, replaces the executable (keeping
// a backup), starts the new version and rolls back unless it reports itself
// started within the target's limit and keeps running for the target's
// health watch after that. The backup stays after a success
// (forget_previous_version deletes it). A package holding more
// than one program of the executable's name is refused. The
// package is hashed again first and refused when it no longer matches
// `expected_sha256`. Not writable when the executable's folder refuses a new
// file; throws korva::Error with a context message for anything else.
InstallResult install_update(const std::filesystem::path& package, std::string_view expected_sha256,
                             const InstallTarget& target);

// In a program the installer started: writes this process's id into the file
// KORVA_UPDATE_STARTED_FILE names, which makes the new version count as
// started. Nothing without the variable; errors are ignored (the installer
// then rolls back).
void report_started_to_installer();

// Deletes the previous version an install kept beside `executable`; whether
// there was one. Called when the application starts and when it checks for
// updates. In the run the installer started, nothing until the installer has
// counted it installed (kInstalledWord in the started file): the first start
// after an install keeps the backup, the next one or a later check lets it go.
bool forget_previous_version(const std::filesystem::path& executable);
// The same beside this process's executable; errors ignored.
void forget_own_previous_version() noexcept;

// The path in single quotes for a POSIX shell, each "'" written as '\''.
std::string shell_quote(const std::filesystem::path& path);

// The installer script with its placeholders filled.
std::string installer_script(pid_t pid, const std::filesystem::path& target,
                             const std::filesystem::path& package,
                             const std::filesystem::path& log,
                             std::chrono::seconds startup_limit = std::chrono::seconds(60),
                             std::chrono::seconds health_watch = std::chrono::seconds(15));

}  // namespace korva::desktop
