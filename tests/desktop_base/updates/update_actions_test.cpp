/*
 * Runs the update handlers against a whole `AppState`, with services that record requests and
 * results that come in as UI events. A handler asks a service to start work, the test ends that
 * work with `deliver`, and the event dispatcher changes the shared state that the next handler
 * reads. Status and error are kept as messages and turned into words by `say` when they are
 * compared, so they depend on the language set at that moment. An install needs a staged package,
 * an offer that still stands and no transfer under way.
 */
#include "desktop/base/updates/update_actions.hpp"
#include "desktop/base/updates/update_check.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;

// Both calls go into one list, so the restart test needs just its length: 2 entries when the
// application quits for the installer, none when it stays.
struct QuitShell : DesktopShell {
  std::vector<std::string> calls;
  void shutdown_application() override { calls.emplace_back("shutdown"); }
  void queue_deferred_hide() override { calls.emplace_back("deferred-hide"); }
};

// A desktop whose update services record what they were asked; each can fail.
struct Desk {
  // Declared before the state, so the folder exists when its path is handed over and is removed
  // after the state is gone.
  test::TempDir dir;
  AppState state;
  QuitShell shell;
  int checks = 0;
  std::vector<std::pair<AvailableUpdate, fs::path>> downloads;
  std::vector<std::pair<fs::path, std::string>> installs;
  std::vector<fs::path> shown;
  // Shared by both start services, which then throw before they record anything.
  bool fail_start = false;
  std::optional<InstallResult> install_result = InstallResult::launched;  // none: throws
  // Fields not named here, such as `site_named`, keep their defaults. The lambdas capture `this`,
  // so a `Desk` must not be copied or moved: its services would go on recording into the first
  // one.
  UpdateServices services{
      .start_check =
          [this](UiEventQueueHandle) {
            if (fail_start) throw Error("no thread");
            ++checks;
          },
      .start_download =
          [this](UiEventQueueHandle, AvailableUpdate u, fs::path dir) {
            if (fail_start) throw Error("no thread");
            downloads.emplace_back(std::move(u), std::move(dir));
          },
      .install =
          [this](const fs::path& p, std::string_view sha) {
            // The entry is made before the throw, so a failed launch still shows as one attempt.
            // `wrap` puts its text in front of the cause, which gives the "launch update
            // installer: no shell" found in the log.
            installs.emplace_back(p, std::string(sha));
            if (!install_result) throw Error::wrap("launch update installer", Error("no shell"));
            return *install_result;
          },
      .show_in_folder = [this](const fs::path& p) { shown.push_back(p); },
  };

  Desk() {
    state.app_data_dir = dir.path();
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    state.settings.language.set_text("zh-CN");
    // Turns logging on so that the lines the handlers write are kept for `log()` to read.
    state.transfer_logs_enabled->store(true);
  }
  std::vector<std::string> log() const {
    return {state.transfer_log.lines().begin(), state.transfer_log.lines().end()};
  }
  // Hands a result straight to the dispatcher, with no queue or thread between. The recorders
  // ignore the queue handle they get, so the test alone decides when a check or a download ends.
  void deliver(UiEvent event) { handle_ui_event(state, shell, std::move(event)); }
};

AvailableUpdate offer() { return {"1.0.5", "https://site/x", std::string(64, 'b'), 2048, 2}; }

TEST(UpdateActions, CheckStartsOnceAndAnOfferOpensTheDialog) {
  Desk d;
  check_for_updates(d.state, d.services);
  // Turned away because the first check has not been answered yet.
  check_for_updates(d.state, d.services);
  EXPECT_EQ(d.checks, 1);
  EXPECT_TRUE(d.state.update_view.update_check_busy);
  EXPECT_EQ(say(d.state, d.state.update_view.update_status), "正在检查更新…");

  d.deliver(UpdateCheckFinished{offer(), std::nullopt});
  EXPECT_FALSE(d.state.update_check_running);
  // The offer is still there, so asking again opens the dialog; the count of checks stays at 1.
  check_for_updates(d.state, d.services);
  EXPECT_EQ(d.checks, 1);
  EXPECT_TRUE(d.state.update_view.update_dialog_visible);
}

// A build without a download site checks nothing and says where its
// updates come from instead of reporting a failed check.
TEST(UpdateActions, WithoutADownloadSiteUpdatesComeWithThePackages) {
  Desk d;
  // Set after construction, since the handler reads it at each call. The request must end before
  // any flag is raised, or the row would look busy with nothing running.
  d.services.site_named = false;
  check_for_updates(d.state, d.services);
  EXPECT_EQ(d.checks, 0);
  EXPECT_FALSE(d.state.update_check_running);
  EXPECT_FALSE(d.state.update_view.update_check_busy);
  EXPECT_EQ(say(d.state, d.state.update_view.update_status), "此版本的更新随系统软件包提供。");
  // The real services take the flag from the build's own configuration, so the two cannot
  // disagree.
  EXPECT_EQ(UpdateServices::system().site_named, update_check_configured());
}

// The row's texts follow a language change made while they are shown; a
// text from outside (an error's cause) stays as it came.
TEST(UpdateActions, ALanguageChangePutsTheRowInTheNewLanguage) {
  Desk d;
  d.services.site_named = false;
  check_for_updates(d.state, d.services);
  // Nothing is asked of the handlers after this. The stored message alone must yield the new
  // words.
  d.state.settings.language.set_text("en");
  EXPECT_EQ(say(d.state, d.state.update_view.update_status),
            "Updates for this version come with your system’s packages.");
  d.state.settings.language.set_text("de");
  EXPECT_EQ(say(d.state, d.state.update_view.update_status),
            "Updates dieser Version kommen mit den Paketen Ihres Systems.");

  d.deliver(UpdateCheckFinished{offer(), std::nullopt});
  // The language is German here, so this is the German text. The check below that it differs from
  // the Chinese one shows that the message really changed with the language and was not Chinese
  // all along. The version 1.0.5 is put into the text anew.
  const std::string offered = say(d.state, d.state.update_view.update_status);
  // A composed message carries finished text, so it reads the same in whichever language is set.
  d.state.update_view.update_error = composed_message("disk full");
  d.state.settings.language.set_text("zh-CN");
  EXPECT_NE(offered, "发现新版本 1.0.5");
  EXPECT_EQ(say(d.state, d.state.update_view.update_status), "发现新版本 1.0.5");
  EXPECT_EQ(say(d.state, d.state.update_view.update_error), "disk full");
}

// The row keeps its texts as messages; each is said in the language set.
TEST(UpdateActions, ALanguageChangeSaysTheRowsTextsAgain) {
  Desk d;
  say_updates_come_with_packages(d.state.update_view);
  // The Chinese text is also the key by which the translations are found.
  d.state.update_view.update_error = ui_message("下载更新失败，请检查网络后重试。");
  d.state.settings.language.set_text("en");
  // The expected words come from the translation table, so new wording there does not break this
  // test.
  EXPECT_EQ(say(d.state, d.state.update_view.update_status),
            translate_ui_text("en", "此版本的更新随系统软件包提供。"));
  EXPECT_EQ(say(d.state, d.state.update_view.update_error),
            translate_ui_text("en", "下载更新失败，请检查网络后重试。"));
  // Without this, the comparisons above would also pass if both sides came back as the
  // untranslated source text.
  EXPECT_NE(say(d.state, d.state.update_view.update_status), "此版本的更新随系统软件包提供。");
  d.state.settings.language.set_text("de");
  EXPECT_EQ(say(d.state, d.state.update_view.update_status),
            translate_ui_text("de", "此版本的更新随系统软件包提供。"));
  // Going back to the first language must give the first words again, so saying a message in
  // another language may not alter it.
  d.state.settings.language.set_text("zh-CN");
  EXPECT_EQ(say(d.state, d.state.update_view.update_status), "此版本的更新随系统软件包提供。");
  EXPECT_EQ(say(d.state, d.state.update_view.update_error), "下载更新失败，请检查网络后重试。");
}

TEST(UpdateActions, ThreadsThatCannotStartLeaveTheFlagsAsBefore) {
  Desk d;
  d.fail_start = true;
  check_for_updates(d.state, d.services);
  EXPECT_FALSE(d.state.update_check_running);
  EXPECT_FALSE(d.state.update_view.update_check_busy);
  EXPECT_EQ(say(d.state, d.state.update_view.update_status), "检查更新失败，请稍后重试。");
  // The offer gets the download past its first condition, so that the failure comes from the start
  // itself. The staged path is there to show that it is dropped before the start is tried.
  d.state.available_update = offer();
  d.state.staged_update = StagedUpdate{"/old"};
  download_update_now(d.state, d.services);
  // Left set, this flag would block each later download, as no finished event will come for one
  // that never started.
  EXPECT_FALSE(d.state.update_download_running);
  EXPECT_FALSE(d.state.staged_update);  // forgotten even so
  EXPECT_EQ(say(d.state, d.state.update_view.update_error), "下载更新失败，请检查网络后重试。");
  // The cause goes to the log alone, while the row shows a general text. The lines stand in the
  // order of the two attempts.
  EXPECT_EQ(d.log(), (std::vector<std::string>{"could not start update check: no thread",
                                               "could not start update download: no thread"}));
}

TEST(UpdateActions, DownloadOnceIntoTheUpdatesFolder) {
  Desk d;
  download_update_now(d.state, d.services);  // nothing offered
  EXPECT_TRUE(d.downloads.empty());
  d.state.available_update = offer();
  download_update_now(d.state, d.services);
  download_update_now(d.state, d.services);
  ASSERT_EQ(d.downloads.size(), 1u);
  // The whole offer is passed on, so the worker has the address and the digest without looking at
  // the state.
  EXPECT_EQ(d.downloads[0].first, offer());
  EXPECT_EQ(d.downloads[0].second, d.dir.path() / "updates");
  EXPECT_EQ(say(d.state, d.state.update_view.update_status), "正在准备更新…");

  // The event ends the running download. Without it the call below would be ignored like the
  // second one above.
  d.deliver(UpdateDownloadFinished{StagedUpdate{"/data/updates/p"}, std::nullopt});
  EXPECT_TRUE(d.state.update_view.update_ready_to_install);
  download_update_now(d.state, d.services);
  // The earlier package is given up when the new download starts, so a restart in the meantime
  // finds nothing to install.
  EXPECT_FALSE(d.state.staged_update);
  EXPECT_FALSE(d.state.update_view.update_ready_to_install);
  EXPECT_EQ(d.downloads.size(), 2u);
}

TEST(UpdateActions, RestartInstallsTheVerifiedPackageOnlyWithoutTransfers) {
  struct Case {
    std::string name;
    bool transfer_running;
    // Whether the offer is still there beside the staged package. A `StagedUpdate` is built from a
    // path alone; the digest for the installer comes from the offer, so without one there is
    // nothing to check the package against.
    bool offered;
    std::optional<InstallResult> result;
    bool installs;
    bool quits;
    std::string error_text;
    std::string log;
  };
  const std::string failed = "更新安装未能启动，当前版本仍保留。已打开下载文件，请手动安装。";
  // Only the first row quits. The last never reaches the installer, yet it ends like a failed
  // launch, with the same text, a log line and the folder shown. A running transfer merely asks
  // the user to wait.
  const Case cases[] = {
      {"launched", false, true, InstallResult::launched, true, true, "", ""},
      {"transfer running", true, true, InstallResult::launched, false, false,
       "请先完成正在进行的传输，再重启安装更新。", ""},
      {"not writable", false, true, InstallResult::not_writable, true, false,
       "无法写入应用安装目录或相关资源目录。请将应用移到有写权限的位置，或手动安装已下载的更新。",
       "could not launch update installer: the application install directory is not writable"},
      {"launch failed", false, true, std::nullopt, true, false, failed,
       "could not launch update installer: launch update installer: no shell"},
      {"offer gone", false, false, InstallResult::launched, false, false, failed,
       "could not launch update installer: the verified update is no longer offered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    // Must leave log, folder and shell untouched, because the checks below count from zero and
    // read the first log line.
    restart_to_update(d.state, d.shell, d.services);  // nothing staged
    EXPECT_TRUE(d.installs.empty());
    if (c.offered) d.state.available_update = offer();
    d.state.staged_update = StagedUpdate{"/data/updates/p"};
    d.state.update_view.update_dialog_visible = true;
    if (c.transfer_running) {
      // An empty request is enough: an entry in the list counts as a transfer, whatever it holds.
      d.state.pending_requests.emplace_back();
    }
    d.install_result = c.result;
    restart_to_update(d.state, d.shell, d.services);
    // An assertion that stops the test, because the first entry is read right after it.
    ASSERT_EQ(d.installs.size(), c.installs ? 1u : 0u);
    if (c.installs) {
      EXPECT_EQ(d.installs[0].second, offer().sha256);
    }
    EXPECT_EQ(d.shell.calls.size(), c.quits ? 2u : 0u);
    EXPECT_EQ(say(d.state, d.state.update_view.update_error), c.error_text);
    EXPECT_EQ(d.log().empty() ? "" : d.log()[0], c.log);
    // The folder is opened exactly in the rows that log a cause, so that the user can install by
    // hand when the installer did not start.
    EXPECT_EQ(d.shown.size(), c.log.empty() ? 0u : 1u);
    if (c.quits) {
      EXPECT_EQ(say(d.state, d.state.update_view.update_status), "正在重启以完成更新。");
      // The dialog was opened by hand above, so finding it closed shows that a launch closes it.
      EXPECT_FALSE(d.state.update_view.update_dialog_visible);
    }
  }
}

}  // namespace
}  // namespace korva::desktop
