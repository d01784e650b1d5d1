#include "desktop/base/updates/update_install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/sha256.hpp"
#include "support/scratch_dir.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kOldApp = "#!/bin/sh\necho $$ > old.pid\nexec sleep 60\n";
// A release that works says it has started, as the desktop does once it runs.
constexpr std::string_view kNewApp =
    "#!/bin/sh\necho $$ > new.pid\necho $$ > \"$KORVA_UPDATE_STARTED_FILE\"\nexec sleep 60\n";
constexpr std::string_view kCrashingApp = "#!/bin/sh\nexit 3\n";

// Alive and not a zombie waiting for a parent that may be us.
bool runs(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// An installed app, its running "desktop" and a staged package.
struct Install {
  test::ScratchDir dir;
  fs::path app_dir;
  fs::path exe;
  fs::path package;
  pid_t desktop = -1;
  std::chrono::seconds startup_limit{60};
  // Shortened only where a test waits for the release to be kept.
  std::chrono::seconds health_watch{15};

  explicit Install(std::string_view new_app, std::string app_folder = "O'Brien apps")
      : Install({{"korva-line", std::string(new_app)}}, std::move(app_folder)) {}

  // A package of these files (paths inside the package, contents).
  Install(std::vector<std::pair<std::string, std::string>> files, std::string app_folder) {
    app_dir = dir.mkdir(app_folder);
    exe = dir.write(app_folder + "/korva-line", std::string(kOldApp));
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path unpacked = dir.mkdir("unpacked");
    for (const auto& [name, content] : files) {
      fs::create_directories((unpacked / name).parent_path());
      const fs::path next = dir.write("unpacked/" + name, content);
      fs::permissions(next, fs::perms::owner_all);
    }
    package = dir.mkdir("data/updates") / "KorvaLine-1.0.5-linux.tar.gz";
    const std::string tar = "tar -czf '" + package.string() + "' -C '" + unpacked.string() + "' .";
    EXPECT_EQ(std::system(tar.c_str()), 0);
    // The running desktop: it ends shortly after the installer starts.
    desktop = ::fork();
    if (desktop == 0) {
      ::usleep(700000);
      ::_exit(0);
    }
  }
  ~Install() {
    for (const char* name : {"old.pid", "new.pid"}) {
      const std::string text = test::read_file(app_dir / name);
      if (!text.empty()) ::kill(std::stoi(text), SIGKILL);
    }
    if (desktop > 0) ::waitpid(desktop, nullptr, 0);
  }

  std::string digest() const { return to_hex(sha256_file(package)); }
  InstallTarget target() const { return {exe, desktop, startup_limit, health_watch}; }
  fs::path log() const { return package.parent_path() / kInstallLogName; }

  // The log once the installer has ended, one way or the other.
  std::string wait_for_outcome() const {
    for (int i = 0; i < 900; ++i) {
      const std::string text = test::read_file(log());
      if (text.find("successfully") != std::string::npos ||
          text.find("Restarting the previous version.") != std::string::npos) {
        std::this_thread::sleep_for(500ms);  // let it finish its last steps
        return test::read_file(log());
      }
      std::this_thread::sleep_for(100ms);
    }
    return test::read_file(log());
  }
  bool wait_for_file(const fs::path& path) const {
    for (int i = 0; i < 50 && test::read_file(path).empty(); ++i) std::this_thread::sleep_for(100ms);
    return !test::read_file(path).empty();
  }
};

TEST(UpdateInstall, NewVersionReplacesTheOldOneAndStaysUp) {
  Install install(kNewApp);
  install.health_watch = 1s;
  ASSERT_EQ(install_update(install.package, install.digest(), install.target()),
            InstallResult::launched);
  const std::string log = install.wait_for_outcome();
  EXPECT_NE(log.find("Update installed and restarted successfully."), std::string::npos) << log;
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
  EXPECT_EQ(test::read_file(install.exe), kNewApp);
  EXPECT_TRUE(install.wait_for_file(install.app_dir / "new.pid"));
  // The backup outlives the watch; the release lets it go at its next start.
  EXPECT_EQ(test::read_file(install.exe.string() + ".previous"), kOldApp);
  EXPECT_FALSE(fs::exists(install.exe.string() + ".next"));
  EXPECT_FALSE(fs::exists(install.exe.string() + ".failed"));
  EXPECT_TRUE(fs::exists(install.package.parent_path() / kInstallerScriptName));
}

// A release that dies after the watch passed it: its backup is still there,
// so the previous version can come back.
TEST(UpdateInstall, ReleaseThatDiesAfterTheWatchLeavesTheBackup) {
  Install install(
      "#!/bin/sh\necho $$ > new.pid\necho $$ > \"$KORVA_UPDATE_STARTED_FILE\"\nsleep 3\nexit 1\n");
  install.health_watch = 1s;
  ASSERT_EQ(install_update(install.package, install.digest(), install.target()),
            InstallResult::launched);
  const std::string log = install.wait_for_outcome();
  EXPECT_NE(log.find("successfully"), std::string::npos) << log;
  const std::string new_pid = test::read_file(install.app_dir / "new.pid");
  ASSERT_FALSE(new_pid.empty());
  for (int i = 0; i < 100 && runs(std::stoi(new_pid)); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(runs(std::stoi(new_pid)));
  EXPECT_EQ(test::read_file(install.exe.string() + ".previous"), kOldApp);
}

// Which start or check of the application lets the backup go: none in the run
// the installer started until its watch is over.
TEST(UpdateInstall, BackupGoesOnlyOnceTheInstallCountsAsDone) {
  struct Case {
    std::string name;
    std::optional<std::string> started;  // what the started file holds; none: no file
    bool variable;
    bool forgotten;
  };
  const Case cases[] = {
      {"a start of its own", std::nullopt, false, true},
      {"the installer's run while it watches", std::string("4242\n"), true, false},
      {"the installer's run before its report", std::nullopt, true, false},
      {"the installer's run once installed", std::string(kInstalledWord) + "\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const fs::path exe = dir.write("korva-line", "new");
    const fs::path backup = dir.write("korva-line.previous", "old");
    const fs::path started = dir.path() / std::string(kStartedFileName);
    if (c.started) dir.write(std::string(kStartedFileName), *c.started);
    if (c.variable) {
      ::setenv(kStartedFileVariable, started.c_str(), 1);
    } else {
      ::unsetenv(kStartedFileVariable);
    }
    EXPECT_EQ(forget_previous_version(exe), c.forgotten);
    EXPECT_EQ(fs::exists(backup), !c.forgotten);
    EXPECT_EQ(test::read_file(exe), "new");
    ::unsetenv(kStartedFileVariable);
  }
}

TEST(UpdateInstall, NewVersionThatExitsAtOnceIsRolledBack) {
  Install install(kCrashingApp);
  ASSERT_EQ(install_update(install.package, install.digest(), install.target()),
            InstallResult::launched);
  const std::string log = install.wait_for_outcome();
  EXPECT_NE(log.find("Update installation failed: The updated application exited during startup."),
            std::string::npos)
      << log;
  EXPECT_EQ(test::read_file(install.exe), kOldApp);
  // The old version runs again.
  EXPECT_TRUE(install.wait_for_file(install.app_dir / "old.pid"));
  EXPECT_FALSE(fs::exists(install.exe.string() + ".previous"));
  EXPECT_FALSE(fs::exists(install.exe.string() + ".failed"));
  EXPECT_FALSE(fs::exists(install.exe.string() + ".next"));
}

// Each release is rolled back: the old version is back in place and runs, no
// backup or failed copy is left. Only the case that must outlast the startup
// limit uses a short one, so a slow machine cannot turn a death into a timeout.
TEST(UpdateInstall, ReleaseThatNeverReportsItselfStartedIsRolledBack) {
  struct Case {
    std::string name;
    std::string app;
    std::chrono::seconds startup_limit;
    std::string failure;
  };
  const Case cases[] = {
      {"dies after 2 s", "#!/bin/sh\necho $$ > new.pid\nsleep 2\nexit 1\n", 60s,
       "The updated application exited during startup."},
      {"runs but never reports", "#!/bin/sh\necho $$ > new.pid\nexec sleep 60\n", 4s,
       "The updated application did not report itself started within 4 seconds."},
      // Dies right after the report: whenever the installer looks, it finds it
      // gone, so only an installer that never looks again calls it a success.
      {"reports, then dies", "#!/bin/sh\necho $$ > \"$KORVA_UPDATE_STARTED_FILE\"\nexit 1\n", 60s,
       "The updated application exited during startup."},
      // A crash a few seconds into start-up falls within the health watch.
      {"reports, dies 3 s later",
       "#!/bin/sh\necho $$ > new.pid\necho $$ > \"$KORVA_UPDATE_STARTED_FILE\"\nsleep 3\nexit 1\n",
       60s, "The updated application exited during startup."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install install(c.app);
    install.startup_limit = c.startup_limit;
    ASSERT_EQ(install_update(install.package, install.digest(), install.target()),
              InstallResult::launched);
    const std::string log = install.wait_for_outcome();
    EXPECT_NE(log.find("Update installation failed: " + c.failure), std::string::npos) << log;
    EXPECT_EQ(log.find("successfully"), std::string::npos) << log;
    EXPECT_EQ(test::read_file(install.exe), kOldApp);
    EXPECT_TRUE(install.wait_for_file(install.app_dir / "old.pid"));
    EXPECT_FALSE(fs::exists(install.exe.string() + ".previous"));
    EXPECT_FALSE(fs::exists(install.exe.string() + ".failed"));
    // The release that kept running is stopped.
    const std::string new_pid = test::read_file(install.app_dir / "new.pid");
    if (!new_pid.empty()) {
      const pid_t pid = std::stoi(new_pid);
      for (int i = 0; i < 50 && runs(pid); ++i) std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(runs(pid));
    }
  }
}

TEST(UpdateInstall, PackageWithSeveralProgramsOfTheNameIsRefused) {
  Install install({{"korva-line", std::string(kNewApp)},
                   {"bin/korva-line", std::string(kNewApp)},
                   {"extra/tools/korva-line", std::string(kNewApp)}},
                  "apps");
  ASSERT_EQ(install_update(install.package, install.digest(), install.target()),
            InstallResult::launched);
  const std::string log = install.wait_for_outcome();
  EXPECT_NE(log.find("Update installation failed: The update package holds more than one "
                     "korva-line."),
            std::string::npos)
      << log;
  EXPECT_EQ(test::read_file(install.exe), kOldApp);
  EXPECT_TRUE(install.wait_for_file(install.app_dir / "old.pid"));
  EXPECT_FALSE(fs::exists(install.app_dir / "new.pid"));
  EXPECT_FALSE(fs::exists(install.exe.string() + ".next"));
}

TEST(UpdateInstall, ReadOnlyFolderIsNotWritable) {
  const char* netns = std::getenv("KORVA_LAN_NETNS");
  if (netns == nullptr) GTEST_SKIP() << "needs the mount namespace of tests/support/lan-netns";
  Install install(kNewApp);
  // A file system that refuses writes even to root.
  ASSERT_EQ(::mount("tmpfs", install.app_dir.c_str(), "tmpfs", 0, nullptr), 0);
  install.exe = install.dir.write(install.app_dir.filename() / "korva-line", std::string(kOldApp));
  ASSERT_EQ(::mount(nullptr, install.app_dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
            0);
  EXPECT_EQ(install_update(install.package, install.digest(), install.target()),
            InstallResult::not_writable);
  EXPECT_FALSE(fs::exists(install.package.parent_path() / kInstallerScriptName));
  ::umount(install.app_dir.c_str());
}

TEST(UpdateInstall, PackageChangedSinceItsCheckIsRefused) {
  Install install(kNewApp);
  const std::string verified = install.digest();
  std::ofstream(install.package, std::ios::app) << "tampered";
  try {
    install_update(install.package, verified, install.target());
    ADD_FAILURE() << "installed a package that no longer matches";
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "downloaded update no longer matches its SHA-256");
  }
  EXPECT_FALSE(fs::exists(install.package.parent_path() / kInstallerScriptName));
  EXPECT_EQ(test::read_file(install.exe), kOldApp);
}

TEST(UpdateInstall, PathsAreQuotedForTheShell) {
  EXPECT_EQ(shell_quote("/home/o'brien/a b"), "'/home/o'\\''brien/a b'");
  const std::string script = installer_script(4321, "/opt/k'l/korva-line", "/d/p.tar.gz", "/d/l");
  EXPECT_NE(script.find("PID=4321\n"), std::string::npos);
  EXPECT_NE(script.find("TARGET='/opt/k'\\''l/korva-line'\n"), std::string::npos);
  EXPECT_NE(script.find("WORKING_DIRECTORY='/opt/k'\\''l'\n"), std::string::npos);
  EXPECT_EQ(script.find("@@"), std::string::npos);
}

}  // namespace
}  // namespace korva::desktop
