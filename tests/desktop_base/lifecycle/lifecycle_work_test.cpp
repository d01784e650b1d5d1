// What the desktop's life cycle does around the windows: the announcement
// shown from a queued one, a drop batch into the send list, the tick's
// background work and the update check of start-up.

#include <gtest/gtest.h>

#include <fstream>

#include "core/error.hpp"
#include "desktop/base/lifecycle/announcement_view.hpp"
#include "desktop/base/lifecycle/background_upkeep.hpp"
#include "desktop/base/lifecycle/drop_batch.hpp"
#include "desktop/base/lifecycle/startup_update_check.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

using namespace korva::desktop;
using korva::Json;

namespace {

// Each announcement sets only the fields its case is about, so the table also pins the defaults:
// no priority reads as "General notice", no link gives nullopt, no "dismissible" counts as true.
// Priorities match by exact case, which is why "Critical" falls back to the general label.
TEST(AnnouncementView, LabelsLinksAndTheme) {
  struct Case {
    const char* name;
    Json announcement;
    Theme theme;
    const char* label;
    std::optional<std::pair<std::string, std::string>> link;
    bool dark;
    bool dismissible;
  };
  // A link becomes a pair of button text and address. Text made only of blanks is replaced, "   "
  // giving "View details", while " More " keeps its blanks: the blank check does not trim what is
  // shown. A plain http address or one with a password loses the whole link, but the notice itself
  // is still shown.
  const std::vector<Case> cases = {
      {"critical", {{"title", "t"}, {"priority", "critical"}}, Theme::light, "Critical notice",
       std::nullopt, false, true},
      {"warning", {{"title", "t"}, {"priority", "warning"}}, Theme::dark, "Important notice",
       std::nullopt, true, true},
      {"capitalised is general", {{"title", "t"}, {"priority", "Critical"}}, Theme::system,
       "General notice", std::nullopt, false, true},
      {"blank action text",
       {{"title", "t"}, {"link", "https://example.com/a"}, {"actionText", "   "}}, Theme::system, "General notice",
       std::make_pair(std::string("View details"), std::string("https://example.com/a")), false,
       true},
      {"action text kept with its blanks",
       {{"title", "t"}, {"link", "https://example.com/a"}, {"actionText", " More "}}, Theme::system,
       "General notice",
       std::make_pair(std::string(" More "), std::string("https://example.com/a")), false, true},
      {"plain http link dropped", {{"title", "t"}, {"link", "http://example.com/a"}}, Theme::system,
       "General notice", std::nullopt, false, true},
      {"link with a password dropped", {{"title", "t"}, {"link", "https://u:p@example.com/"}}, Theme::system,
       "General notice", std::nullopt, false, true},
      {"not dismissible", {{"title", "t"}, {"dismissible", false}}, Theme::system, "General notice",
       std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AnnouncementView view = announcement_view(c.announcement, "en", c.theme);
    EXPECT_EQ(view.title, "t");
    EXPECT_EQ(view.severity_label, c.label);
    EXPECT_EQ(view.link, c.link);
    EXPECT_EQ(view.dark_mode, c.dark);
    EXPECT_EQ(view.dismissible, c.dismissible);
  }
}

// The switch has to be on because the transfer log drops lines while it is off, and two of the
// tests read them. The language is fixed since expected texts are compared in English.
class LifecycleWork : public testing::Test {
 protected:
  LifecycleWork() {
    state.app_data_dir = dir.path();
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    state.transfer_logs_enabled->store(true);
    state.settings.language.set_text("en");
  }
  // Declared before the state, so the directory is still there while the state is destroyed.
  test::TempDir dir;
  AppState state;
};

// Of the four paths, a.txt and the folder are added; the second a.txt is a duplicate and "gone"
// does not exist, hence 2 added and 2 ignored.
TEST_F(LifecycleWork, ADropBatchAddsNewPathsAndCountsTheRest) {
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "a.txt") << "a";
  const std::string a = (dir / "a.txt").string();
  const std::string folder = (dir / "folder").string();
  const std::string gone = (dir / "gone").string();
  const auto scans = add_drop_batch(state, {a, folder, a, gone});
  EXPECT_EQ(state.send_items.size(), 2u);
  // Only the folder asks for a scan; the plain file is listed without one.
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].path.filename(), "folder");
  const auto& lines = state.transfer_log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The batch line counts paths as they were dropped, before duplicates and missing ones are
  // sorted out: whatever is not a folder is a file here, so 4 - 1 = 3.
  EXPECT_NE(lines[0].find("[drag-drop] Drop batch flushed: paths=4; folders=1; files=3"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("Attachment list updated: added 2 item(s), ignored 2 duplicate/missing"),
            std::string::npos)
      << lines[1];
}

struct StartRecorder : DesktopShell {
  int starts = 0;
  void start_receive_service(AppState&) override { ++starts; }
};

// One restart request is carried through its states: held back by a waiting request, then by an
// accepted one, started once idle, and on the second round stopped first. The favourite check is
// passed in as a callback, so its calls can be counted apart from the service's.
TEST_F(LifecycleWork, BackgroundWorkWaitsForABusyServiceAndStopsDuringShutdown) {
  StartRecorder shell;
  int favourite_checks = 0;
  const auto check = [&](AppState&) { ++favourite_checks; };
  // The service has to count as started before a restart can be asked of it. A NewLaunch restart
  // waits for the service to be idle instead of breaking into a transfer.
  const auto want_restart = [&] {
    state.receive_service.started();
    (void)state.receive_service.restart(ServiceRestartReason::NewLaunch, true);
  };

  want_restart();
  IncomingRequest waiting;
  waiting.job_key = "lan-recv";
  state.pending_requests.push_back(waiting);
  background_upkeep(state, shell, check);
  EXPECT_TRUE(state.receive_service.restarting());
  EXPECT_EQ(shell.starts, 0);
  // A restart that has to wait does not hold up the favourite check.
  EXPECT_EQ(favourite_checks, 1);

  state.pending_requests.clear();
  state.jobs["lan-recv"].request_accepted = true;  // its receive runs
  background_upkeep(state, shell, check);
  EXPECT_EQ(shell.starts, 0);

  state.jobs.erase("lan-recv");
  background_upkeep(state, shell, check);
  EXPECT_FALSE(state.receive_service.restarting());
  EXPECT_EQ(shell.starts, 1);  // nothing was running: started at once

  // A running service is stopped first and started once it has ended.
  want_restart();
  // An entry in the children map is enough to count as a running service; no process is spawned.
  state.children["lan-recv"] = ChildProcess{};
  background_upkeep(state, shell, check);
  EXPECT_TRUE(state.receive_service.stopping_to_restart());
  EXPECT_EQ(shell.starts, 1);

  state.children.erase("lan-recv");
  // With the child gone the restart would now be due, so it is the shutdown flag alone that keeps
  // the start count at 1.
  state.shutdown_requested = true;
  background_upkeep(state, shell, check);
  EXPECT_TRUE(state.receive_service.restarting());
  EXPECT_EQ(shell.starts, 1);
  // Five upkeep calls but four checks: the call made during shutdown skips the check as well.
  EXPECT_EQ(favourite_checks, 4);
}

TEST_F(LifecycleWork, AnUpdateCheckThatCannotStartSaysSoInTheUpdateRow) {
  UiEventQueueHandle seen;
  // The starter is passed in, so this one only records the queue it was given and no check really
  // runs.
  start_startup_update_check(state, [&](UiEventQueueHandle q) { seen = q; });
  EXPECT_EQ(seen, state.ui_event_queue);
  EXPECT_TRUE(state.update_check_running);
  EXPECT_TRUE(state.update_view.update_check_busy);

  // Nothing reports the end of the recorded check, so its flag is cleared by hand before the next
  // start.
  state.update_check_running = false;
  start_startup_update_check(state, [](UiEventQueueHandle) {
    throw korva::Error("thread limit reached");
  });
  // A starter that throws must leave neither flag set, or the row would stay busy with no check to
  // end it. The row shows a general text; the reason goes to the log only.
  EXPECT_FALSE(state.update_check_running);
  EXPECT_FALSE(state.update_view.update_check_busy);
  EXPECT_EQ(say(state, state.update_view.update_status), "Could not check for updates. Try again later.");
  ASSERT_FALSE(state.transfer_log.lines().empty());
  EXPECT_EQ(state.transfer_log.lines().back(),
            "could not start startup update check: thread limit reached");
}

}  // namespace
