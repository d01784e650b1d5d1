/*
 * Replaces the running executable with a downloaded package by handing the work to a generated
 * shell script. install_update checks that the folder takes new files, hashes the package, writes
 * the script from kTemplate beside the package and starts it; the script does nothing to the
 * executable until the old process has ended. The old and new program then talk to the script
 * through one small file: report_started_to_installer puts the process id there, the script later
 * overwrites it with kInstalledWord, and forget_previous_version reads that word before it deletes
 * the backup.
 */
#include "desktop/base/updates/update_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/sha256.hpp"
#include "desktop/base/util/desktop_helpers.hpp"

// Handed to the spawned shell, so the script keeps PATH and the DISPLAY or WAYLAND_DISPLAY values
// that its rollback tests before it opens the download folder.
extern char** environ;

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

// Runs after the desktop has quit; every step goes to the log.
constexpr std::string_view kTemplate = R"SH(#!/bin/sh
# KorvaLine update installer.
PID=@@PID@@
TARGET=@@TARGET@@
DOWNLOAD=@@DOWNLOAD@@
LOG=@@LOG@@
WORKING_DIRECTORY=@@WORKING_DIRECTORY@@
STARTED=@@STARTED@@
STARTUP_LIMIT=@@STARTUP_LIMIT@@
HEALTH_WATCH=@@HEALTH_WATCH@@
INSTALLED_WORD=@@INSTALLED_WORD@@
STAGE="$TARGET.next"
BACKUP="$TARGET.previous"
FAILED="$TARGET.failed"
UNPACK="$TARGET.unpack"

app_stopped=0
old_moved=0
new_installed=0
new_pid=
can_restore=1

log() { printf '%s\n' "$*" >>"$LOG" 2>/dev/null || true; }

is_running() {
  kill -0 "$1" 2>/dev/null || return 1
  state=$(sed -n 's/^.*) \([A-Za-z]\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ "$state" != Z ]
}

# Starts a program detached from this script; prints its process id. With a
# second argument the program is asked to write its process id into that file
# once it runs.
start_detached() {
  sh -c 'cd "$1" || exit 1
    [ -z "$3" ] || export KORVA_UPDATE_STARTED_FILE="$3"
    exec "$2" </dev/null >/dev/null 2>&1' sh "$WORKING_DIRECTORY" "$1" "$2" &
  echo $!
}

roll_back() {
  log "Update installation failed: $1"
  if [ -n "$new_pid" ] && is_running "$new_pid"; then
    kill -9 "$new_pid" 2>/dev/null
    i=0
    while [ $i -lt 20 ] && is_running "$new_pid"; do sleep 0.5; i=$((i + 1)); done
  fi
  if [ $new_installed -eq 1 ] && [ -e "$TARGET" ]; then
    rm -f "$FAILED" 2>/dev/null
    if err=$(mv -f "$TARGET" "$FAILED" 2>&1); then
      rm -f "$FAILED" 2>/dev/null
    else
      can_restore=0
      log "Could not move the failed update aside: $err"
      rm -rf "$TARGET" 2>/dev/null && can_restore=1
    fi
  fi
  if [ $old_moved -eq 1 ] && [ -e "$BACKUP" ]; then
    if [ $can_restore -eq 1 ]; then
      if ! err=$(mv -f "$BACKUP" "$TARGET" 2>&1); then
        log "Could not restore the previous version: $err"
        can_restore=0
      fi
    fi
    if [ $can_restore -eq 0 ] && [ -e "$BACKUP" ]; then
      start_detached "$BACKUP" >/dev/null
    fi
  fi
  if [ $app_stopped -eq 1 ] && [ $can_restore -eq 1 ] && [ -e "$TARGET" ]; then
    log "Restarting the previous version."
    start_detached "$TARGET" >/dev/null || log "Could not restart the previous version."
  fi
  if [ -n "$DISPLAY$WAYLAND_DISPLAY" ] && command -v xdg-open >/dev/null 2>&1; then
    xdg-open "$(dirname "$DOWNLOAD")" </dev/null >/dev/null 2>&1 &
  fi
  rm -f "$STAGE" "$STARTED" 2>/dev/null
  rm -rf "$UNPACK" 2>/dev/null
  exit 1
}

log "Waiting for KorvaLine (process $PID) to exit."
i=0
while [ $i -lt 120 ] && is_running "$PID"; do sleep 0.5; i=$((i + 1)); done
is_running "$PID" && roll_back "KorvaLine did not exit in time."
app_stopped=1

log "Staging $DOWNLOAD."
rm -rf "$UNPACK" 2>/dev/null
mkdir "$UNPACK" || roll_back "Could not create the unpack folder."
err=$(tar -xzf "$DOWNLOAD" -C "$UNPACK" 2>&1) || roll_back "Could not unpack the update: $err"
name=$(basename "$TARGET")
# Exactly one program of that name: anything else leaves which one is meant open.
[ "$(find "$UNPACK" -name "$name" | wc -l)" -le 1 ] ||
  roll_back "The update package holds more than one $name."
new=$(find "$UNPACK" -type f -name "$name")
[ -n "$new" ] || roll_back "The update package holds no $name."
err=$(cp -f "$new" "$STAGE" 2>&1 && chmod 755 "$STAGE" 2>&1) || roll_back "Could not stage the update: $err"
rm -rf "$UNPACK" 2>/dev/null

if [ -e "$TARGET" ]; then
  log "Replacing $TARGET, keeping a backup."
  rm -f "$BACKUP" 2>/dev/null
  err=$(ln "$TARGET" "$BACKUP" 2>&1 || cp -p "$TARGET" "$BACKUP" 2>&1) ||
    roll_back "Could not back up the current version: $err"
  old_moved=1
  err=$(mv -f "$STAGE" "$TARGET" 2>&1) || roll_back "Could not replace the executable: $err"
else
  log "Installing $TARGET."
  err=$(mv -f "$STAGE" "$TARGET" 2>&1) || roll_back "Could not install the executable: $err"
fi
new_installed=1

log "Starting the updated application."
rm -f "$STARTED" 2>/dev/null
new_pid=$(start_detached "$TARGET" "$STARTED")
# Healthy only once it says it has started, and still running a moment later.
i=0
while [ "$(cat "$STARTED" 2>/dev/null)" != "$new_pid" ]; do
  is_running "$new_pid" || roll_back "The updated application exited during startup."
  [ $i -lt $((STARTUP_LIMIT * 2)) ] ||
    roll_back "The updated application did not report itself started within $STARTUP_LIMIT seconds."
  sleep 0.5
  i=$((i + 1))
done
# A release that crashes at start-up may do so seconds after its report: it
# is watched a while longer before the backup goes.
i=0
while [ $i -lt $((HEALTH_WATCH * 2)) ]; do
  sleep 0.5
  is_running "$new_pid" || roll_back "The updated application exited during startup."
  i=$((i + 1))
done
# The updated application may now let the backup go.
printf '%s\n' "$INSTALLED_WORD" >"$STARTED" 2>/dev/null || true

# A release may still die after the watch: the backup stays until the updated
# application starts once more or checks for updates, which delete it.
if [ $old_moved -eq 1 ]; then
  log "Keeping the previous version as $BACKUP until the updated application starts again."
fi
printf '%s\n' "Update installed and restarted successfully." >>"$LOG" || roll_back "Could not write the log."
rm -f "$STAGE" 2>/dev/null
exit 0
)SH";

// Sets apart the probe files of several install_update calls in one process; the process id in the
// name sets apart those of different processes.
std::atomic<uint64_t> write_check_counter{0};

// These three errors mean the folder cannot be written by this user, which install_update reports
// as a result. Others, such as a full disk, are thrown.
bool is_refusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Takes the error number as an argument because errno may change before this runs, and because
// posix_spawn returns its error instead of setting errno.
Error errno_error(std::string context, int error) {
  return Error::wrap(std::move(context), std::system_error(error, std::generic_category()));
}

// Starts the script in a session of its own, not as our child, so it outlives us.
void launch_detached(const fs::path& script) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The script inherits no terminal or pipe from the desktop on descriptors 0 to 2; what it has to
  // tell goes to its log file.
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  const std::string path = script.string();
  // The outer shell puts the installer in the background and exits at once, so the installer loses
  // its parent and is not left for this process to reap. The path travels as $0, not as part of
  // the command text, so spaces or quotes in it need no escaping here.
  const char* argv[] = {"sh", "-c", "sh \"$0\" &", path.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw errno_error("launch update installer", rc);
  int status = 0;
  // Waits for the short-lived outer shell, which takes a moment, and starts over when a signal
  // interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // This status tells whether the outer shell ran, not how the installation went: the installer is
  // still at work by then, and its outcome shows in the log.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw Error("launch update installer");
  }
}

}  // namespace

// The script compares the file's whole text with the id it got when it started the program, so the
// bare number is written. Call it once, early in the run: a later call would truncate the file and
// replace kInstalledWord with the id, and forget_previous_version would then keep the backup for
// the rest of this run.
void report_started_to_installer() {
  const char* path = std::getenv(kStartedFileVariable);
  if (path == nullptr || *path == '\0') return;
  // O_TRUNC removes a longer earlier text that would spoil the comparison, and O_NOFOLLOW refuses
  // a symbolic link at that path.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string pid = std::to_string(::getpid());
  const ssize_t n = ::write(fd, pid.data(), pid.size());
  (void)n;
  ::close(fd);
}

bool forget_previous_version(const fs::path& executable) {
  // Started by the installer: a rollback needs the backup until the
  // installer has counted this run installed.
  if (const char* started = std::getenv(kStartedFileVariable); started != nullptr && *started != '\0') {
    std::ifstream in(started, std::ios::binary);
    std::string word;
    // A missing or empty file, or one that still holds the process id, means the watch is not
    // over. getline drops the newline the script writes after the word.
    if (!std::getline(in, word) || word != kInstalledWord) return false;
  }
  std::error_code ec;
  // The suffix is joined to the file name as text, because the path operator would look for a file
  // inside the executable. For /opt/app/korva this removes /opt/app/korva.previous, the name the
  // script builds as BACKUP. A missing backup and a failed removal both give false.
  return fs::remove(executable.string() + std::string(kPreviousVersionSuffix), ec);
}

// Finding the executable can throw, and an exception leaving a noexcept function would end the
// program, so it stops here and the backup stays.
void forget_own_previous_version() noexcept {
  try {
    forget_previous_version(InstallTarget::current().executable);
  } catch (const std::exception&) {
  }
}

InstallTarget InstallTarget::current() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error::wrap("locate the running KorvaLine executable", std::system_error(ec));
  // The two time limits are not given here and keep their defaults, 60 and 15 seconds.
  return InstallTarget{std::move(exe), ::getpid()};
}

// The script assigns these values without quotes of its own, so the quotes must come from here. A
// single quote cannot be escaped inside single quotes: the text is closed, an escaped quote added
// and the text opened again, so it's becomes 'it'\''s'. An empty path gives ''.
std::string shell_quote(const fs::path& path) {
  std::string quoted = "'";
  for (const char c : path.string()) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Paths go in quoted, numbers as they are. The started file is placed in the log's folder, and the
// new version runs with the executable's folder as its working directory.
std::string installer_script(pid_t pid, const fs::path& target, const fs::path& package,
                             const fs::path& log, std::chrono::seconds startup_limit,
                             std::chrono::seconds health_watch) {
  std::string script(kTemplate);
  replace_all(script, "@@PID@@", std::to_string(pid));
  replace_all(script, "@@TARGET@@", shell_quote(target));
  replace_all(script, "@@DOWNLOAD@@", shell_quote(package));
  replace_all(script, "@@LOG@@", shell_quote(log));
  replace_all(script, "@@WORKING_DIRECTORY@@", shell_quote(target.parent_path()));
  replace_all(script, "@@STARTED@@", shell_quote(log.parent_path() / kStartedFileName));
  // Zero or negative limits become one second, so the script makes at least two of its half-second
  // checks. A limit of 60 allows 120 of them, and a health watch of 15 makes 30.
  replace_all(script, "@@STARTUP_LIMIT@@", std::to_string(std::max<int64_t>(1, startup_limit.count())));
  replace_all(script, "@@INSTALLED_WORD@@", std::string(kInstalledWord));
  replace_all(script, "@@HEALTH_WATCH@@", std::to_string(std::max<int64_t>(1, health_watch.count())));
  return script;
}

// The checks run from the cheapest to the launch, and nothing is left behind when the folder
// refuses the probe file. After `launched` the caller has to end the process target.pid names: the
// script waits 120 times half a second, about a minute, and gives up the update if it still runs.
InstallResult install_update(const fs::path& package, std::string_view expected_sha256,
                             const InstallTarget& target) {
  const fs::path folder = target.executable.parent_path();
  if (folder.empty()) throw Error("running KorvaLine executable has no parent directory");

  const fs::path check = folder / (".korvaline-update-write-check-" + std::to_string(::getpid()) +
                                   "-" + std::to_string(write_check_counter.fetch_add(1)));
  // Creating a file tests what the script will need, since it stages, backs up and renames inside
  // this folder. O_EXCL makes sure the probe is a new file, so the unlink below cannot remove one
  // that was there before.
  const int fd = ::open(check.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Kept at once, because later calls may overwrite errno.
    const int error = errno;
    if (is_refusal(error)) return InstallResult::not_writable;
    throw errno_error("check update install directory write access", error);
  }
  ::close(fd);
  if (::unlink(check.c_str()) != 0) {
    const int error = errno;
    if (is_refusal(error)) return InstallResult::not_writable;
    throw errno_error("remove update install write check", error);
  }

  // The file may have changed since it was verified: only what was checked runs.
  std::string digest;
  try {
    digest = to_hex(sha256_file(package));
  } catch (const std::exception& e) {
    throw Error::wrap("hash downloaded update", e);
  }
  // Compared as text, so the expected value must use the same letter case as to_hex.
  if (digest != expected_sha256) throw Error("downloaded update no longer matches its SHA-256");

  const fs::path package_folder = package.parent_path();
  if (package_folder.empty()) throw Error("downloaded update has no parent directory");
  // Script, log and started file share the package's folder, which is also the one a rollback
  // opens for the user.
  const fs::path script = package_folder / kInstallerScriptName;
  const fs::path log = package_folder / kInstallLogName;
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << installer_script(target.pid, target.executable, package, log, target.startup_limit,
                            target.health_watch);
    // Closing flushes the buffered text, so a write that fails late, as on a full disk, shows in
    // the stream state before the script is started.
    out.close();
    if (!out) throw Error("write update installer script");
  }
  launch_detached(script);
  return InstallResult::launched;
}

}  // namespace korva::desktop
