/*
 * Takes the update handlers through check, offer, download, staged package and restart, with no
 * thread, network or installer involved. The services are lambdas that record each request in
 * `Desk`, and a test plays the worker by passing a result to the matching `apply_` function
 * itself. The handlers share one `UpdateState`, whose flags decide whether a call does anything: a
 * download needs an offer, and a restart needs a staged package. What the user would see is read
 * from `state.view`, and causes of failure from `log`.
 */
#include "desktop/base/updates/update_actions.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;

// Records what the handlers asked of the desktop; each service can be made to fail.
struct Desk {
  // Tests set fields here directly to begin in the middle of the cycle, for example with a package
  // already staged.
  UpdateState state;
  UpdateServices services;
  int checks = 0;
  std::vector<std::pair<AvailableUpdate, fs::path>> downloads;
  std::vector<std::pair<fs::path, std::string>> installs;
  std::vector<std::string> log;
  std::vector<fs::path> shown;
  int quits = 0;
  // Read when the handler asks, so a test can change it after the services were set up.
  size_t tasks = 0;
  // Makes both start services throw, as when a thread cannot be created. Installing has its own
  // switch below.
  bool fail_start = false;
  std::optional<InstallResult> install_result = InstallResult::launched;  // none: throws

  // The lambdas capture `this`, so a `Desk` has to stay where it was built: the services of a copy
  // would still record into the first one.
  Desk() {
    services.language = "zh-CN";
    services.app_data_dir = "/data";
    services.start_check = [this] {
      // Throws before anything is recorded, so `checks` and `downloads` hold successful starts
      // alone.
      if (fail_start) throw Error("no thread");
      ++checks;
    };
    services.start_download = [this](AvailableUpdate u, fs::path dir) {
      if (fail_start) throw Error("no thread");
      downloads.emplace_back(std::move(u), std::move(dir));
    };
    services.install = [this](const fs::path& p, std::string_view sha) {
      // Recorded before the possible throw, so a launch that fails still counts as an attempt. The
      // digest is copied because a view need not outlive the call.
      installs.emplace_back(p, std::string(sha));
      if (!install_result) throw Error::wrap("launch update installer", Error("no shell"));
      return *install_result;
    };
    services.count_transfer_tasks = [this] { return tasks; };
    services.transfer_log = [this](std::string line) { log.push_back(std::move(line)); };
    services.quit_for_update = [this] { ++quits; };
    services.show_in_folder = [this](const fs::path& p) { shown.push_back(p); };
  }
};

// The size of 2048 bytes is shown as 2048 / 1024 = "2.0 KB", and the digest has the 64 characters
// of a SHA-256 in hex.
AvailableUpdate offer() { return {"1.0.5", "https://site/x", std::string(64, 'b'), 2048, 2}; }

TEST(UpdateActions, CheckStartsOnceAndAnOfferOpensTheDialog) {
  Desk d;
  check_for_updates(d.state, d.services);
  // The first check is still running, so this one must not start another.
  check_for_updates(d.state, d.services);
  EXPECT_EQ(d.checks, 1);
  EXPECT_TRUE(d.state.view.update_check_busy);
  EXPECT_EQ(d.state.view.update_status_text, "正在检查更新…");

  // Plays the worker's answer. It ends the running state and fills the texts of the view from the
  // offer.
  apply_update_check_finished(d.state, {offer(), std::nullopt}, d.services);
  EXPECT_FALSE(d.state.update_check_running);
  EXPECT_TRUE(d.state.view.update_available);
  EXPECT_EQ(d.state.view.update_version, "1.0.5");
  EXPECT_EQ(d.state.view.update_size_text, "2.0 KB");
  EXPECT_EQ(d.state.view.update_status_text, "发现新版本 1.0.5");

  // With an offer at hand, a further request opens the dialog and does not check again, so the
  // count stays at 1.
  check_for_updates(d.state, d.services);
  EXPECT_EQ(d.checks, 1);
  EXPECT_TRUE(d.state.view.update_dialog_visible);
}

TEST(UpdateActions, CheckOutcomesWithoutAnOffer) {
  struct Case {
    std::optional<std::string> error;
    std::string status;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {std::nullopt, "已是最新版本", {}},
      {"request latest update manifest: refused", "检查更新失败，请稍后重试。",
       {"update check failed: request latest update manifest: refused"}},
  };
  for (const Case& c : cases) {
    Desk d;
    // Leftovers of an earlier offer are put in by hand so that their removal can be seen. Both
    // outcomes drop them, so a failed check also takes away an offer and a package that were there
    // before.
    d.state.available_update = offer();
    d.state.staged_update = StagedPackage{"/data/updates/p", "aa"};
    d.state.view.update_version = "1.0.5";
    d.state.view.update_ready_to_install = true;
    apply_update_check_finished(d.state, {std::nullopt, c.error}, d.services);
    EXPECT_FALSE(d.state.available_update);
    EXPECT_FALSE(d.state.staged_update);
    EXPECT_FALSE(d.state.view.update_ready_to_install);
    EXPECT_TRUE(d.state.view.update_version.empty());
    EXPECT_EQ(d.state.view.update_status_text, c.status);
    EXPECT_EQ(d.log, c.log);
  }
}

TEST(UpdateActions, ThreadsThatCannotStartLeaveTheFlagsAsBefore) {
  Desk d;
  d.fail_start = true;
  check_for_updates(d.state, d.services);
  EXPECT_FALSE(d.state.update_check_running);
  EXPECT_FALSE(d.state.view.update_check_busy);
  EXPECT_EQ(d.state.view.update_status_text, "检查更新失败，请稍后重试。");
  // Without an offer the download would return early and never reach the failing start.
  d.state.available_update = offer();
  d.state.staged_update = StagedPackage{"/old", "aa"};
  download_update_now(d.state, d.services);
  // The flag has to be clear again, or later attempts would be turned away as if a download were
  // running.
  EXPECT_FALSE(d.state.update_download_running);
  EXPECT_FALSE(d.state.staged_update);  // forgotten even so
  EXPECT_EQ(d.state.view.update_error_text, "下载更新失败，请检查网络后重试。");
  EXPECT_EQ(d.log, (std::vector<std::string>{"could not start update check: no thread",
                                             "could not start update download: no thread"}));
}

TEST(UpdateActions, DownloadStagesWithTheOfferedDigest) {
  Desk d;
  download_update_now(d.state, d.services);  // nothing offered
  EXPECT_TRUE(d.downloads.empty());
  d.state.available_update = offer();
  download_update_now(d.state, d.services);
  // Ignored while the first download runs; the folder it was given is `updates` below
  // `app_data_dir`.
  download_update_now(d.state, d.services);
  ASSERT_EQ(d.downloads.size(), 1u);
  EXPECT_EQ(d.downloads[0].second, fs::path("/data/updates"));
  EXPECT_EQ(d.state.view.update_status_text, "正在准备更新…");

  apply_update_download_finished(d.state, {fs::path("/data/updates/p"), std::nullopt}, d.services);
  ASSERT_TRUE(d.state.staged_update);
  // The finished download brings just a path. The digest is taken from the offer, so the installer
  // is later given the value that was announced and not one that came with the result.
  EXPECT_EQ(d.state.staged_update->sha256, offer().sha256);
  EXPECT_TRUE(d.state.view.update_ready_to_install);
  EXPECT_EQ(d.state.view.update_status_text, "更新已下载，重新启动应用即可完成安装。");

  // A new download forgets the staged package as soon as it starts, before its own result is
  // known.
  download_update_now(d.state, d.services);
  EXPECT_FALSE(d.state.staged_update);
  EXPECT_FALSE(d.state.view.update_ready_to_install);
  // Neither a path nor an error counts as a failure too, logged with a cause of its own.
  apply_update_download_finished(d.state, {std::nullopt, std::nullopt}, d.services);
  EXPECT_EQ(d.log.back(), "update download failed: unknown failure");
  EXPECT_EQ(d.state.view.update_error_text, "下载更新失败，请检查网络后重试。");
}

TEST(UpdateActions, RestartInstallsOnlyWithoutTransfers) {
  struct Case {
    std::string name;
    size_t tasks;
    std::optional<InstallResult> result;
    int quits;
    std::string error_text;
    std::string log;
  };
  // The installer can refuse in two ways: by returning `not_writable`, or by throwing, which here
  // is the empty result. Both keep the application running, log the cause and show the package in
  // its folder. A running transfer is not a failure, so it gives a text but no log line and no
  // folder.
  const Case cases[] = {
      {"launched", 0, InstallResult::launched, 1, "", ""},
      {"transfer running", 1, InstallResult::launched, 0,
       "请先完成正在进行的传输，再重启安装更新。", ""},
      {"not writable", 0, InstallResult::not_writable, 0,
       "无法写入应用安装目录或相关资源目录。请将应用移到有写权限的位置，或手动安装已下载的更新。",
       "could not launch update installer: the application install directory is not writable"},
      {"launch failed", 0, std::nullopt, 0,
       "更新安装未能启动，当前版本仍保留。已打开下载文件，请手动安装。",
       "could not launch update installer: launch update installer: no shell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    // With nothing staged this call must leave no trace, since the log and the counts are checked
    // from their first entry below.
    restart_to_update(d.state, d.services);  // nothing staged
    EXPECT_TRUE(d.installs.empty());
    d.state.staged_update = StagedPackage{"/data/updates/p", "cafe"};
    d.state.view.update_dialog_visible = true;
    d.tasks = c.tasks;
    d.install_result = c.result;
    restart_to_update(d.state, d.services);
    // With one transfer counted, the handler turns back before it reaches the installer.
    EXPECT_EQ(d.installs.size(), c.tasks == 0 ? 1u : 0u);
    if (!d.installs.empty()) {
      EXPECT_EQ(d.installs[0].second, "cafe");
    }
    EXPECT_EQ(d.quits, c.quits);
    EXPECT_EQ(d.state.view.update_error_text, c.error_text);
    EXPECT_EQ(d.log.empty() ? "" : d.log[0], c.log);
    EXPECT_EQ(d.shown.size(), c.log.empty() ? 0u : 1u);
    if (c.quits == 1) {
      EXPECT_EQ(d.state.view.update_status_text, "正在重启以完成更新。");
      EXPECT_FALSE(d.state.view.update_dialog_visible);
    }
  }
}

}  // namespace
}  // namespace korva::desktop
