// korva-line without arguments is the desktop.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop_process.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/xvfb.hpp"
#include "x11_client.hpp"

namespace {

using namespace std::chrono_literals;
using korva::test::ProcessOptions;
using korva::test::ScratchDir;
using korva::test::wait_for_log;
using korva::test::Xvfb;

// The 3 s timeout is the pass condition here: a desktop that fails in start-up ends earlier, so
// timed_out is false and its exit code and stderr are printed.
TEST(DesktopApp, OpensItsWindowsHeadlessAndKeepsRunning) {
  ScratchDir home;
  ProcessOptions options = desktop_options(home);
  options.timeout = 3s;
  const auto result = korva::test::run_process(korva::test::korva_line_binary(), {}, options);
  // Still running when the time was up: start-up went through.
  EXPECT_TRUE(result.timed_out) << "exit " << result.exit_code << "\n" << result.err;
  // QML errors and warnings name the file they come from.
  EXPECT_EQ(result.err.find("qrc:/"), std::string::npos) << result.err;
}

// Both starts get the same options and so the same home, which also makes them write to one
// lifecycle log. That log is where the test reads what each of them did.
TEST(DesktopApp, SecondStartActivatesTheFirstAndExitsZero) {
  ScratchDir home;
  const ProcessOptions options = desktop_options(home);
  korva::test::ChildProcess first(korva::test::korva_line_binary(), {}, options);
  const auto log = home / "config" / "KorvaLine" / "logs" / "korva-line-ui-lifecycle.log";
  // The first desktop is up once it has shown its window.
  for (int i = 0; i < 200; ++i) {
    // Looks up to 200 times, 50 ms apart, so for about 10 s.
    if (korva::test::read_file(log).find("main window shown") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  ProcessOptions second_options = options;
  // A second start that kept running as a desktop of its own would show up as a timeout after 20
  // s.
  second_options.timeout = 20s;
  const auto second = korva::test::run_process(korva::test::korva_line_binary(), {}, second_options);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(korva::test::read_file(log).find(
                "secondary instance forwarded activation and is exiting"),
            std::string::npos);
  // The first one's poll tick takes the activation.
  bool activated = false;
  // The second start has already exited, but the first picks the activation up in its own time, so
  // this line is polled for.
  for (int i = 0; i < 100 && !activated; ++i) {
    activated = korva::test::read_file(log).find("activation event polled") != std::string::npos;
    if (!activated) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(activated) << korva::test::read_file(log);
  // A timeout means the process is still alive. The wait kills it when the 300 ms are up, so this
  // has to stay the last step.
  const auto still = first.wait(300ms);
  EXPECT_TRUE(still.timed_out) << "the first desktop ended: " << still.err;
}

TEST(DesktopApp, WithoutADisplayItSaysSo) {
  ScratchDir home;
  ProcessOptions options = desktop_options(home);
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "APPDATA"};
  // Erasing drops a value set through the options, while unset_env drops one inherited from the
  // test's environment; either would still choose a platform.
  options.env.erase("QT_QPA_PLATFORM");
  options.timeout = 20s;
  const auto result = korva::test::run_process(korva::test::korva_line_binary(), {}, options);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("no display found"), std::string::npos) << result.err;
}

}  // namespace

TEST(DesktopApp, UnderXvfbItMapsItsWindowAndASecondStartActivatesIt) {
  // Declared before the desktop and the X client, so it is destroyed after them and the display
  // outlasts both.
  Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "no Xvfb";
  ScratchDir home;
  ProcessOptions options = desktop_options(home);
  options.env.erase("QT_QPA_PLATFORM");
  options.unset_env = {"APPDATA", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
  options.env["DISPLAY"] = x.display();
  korva::test::ChildProcess first(korva::test::korva_line_binary(), {}, options);
  const auto log = home / "config" / "KorvaLine" / "logs" / "korva-line-ui-lifecycle.log";
  // Asserted, since the window search and the second start need a first desktop that is up.
  ASSERT_TRUE(wait_for_log(log, "main window shown before event loop; result=ok", 30s))
      << korva::test::read_file(log);
  // The X server sees the main window by its title.
  korva::test::X11Client server(x.display());
  bool mapped = false;
  for (int i = 0; i < 100 && !mapped; ++i) {
    for (const uint32_t window : server.find_windows("KorvaLine")) {
      // 2 is IsViewable in the X protocol. Several windows may carry the title, and one viewable
      // window is enough.
      mapped = mapped || server.map_state(window) == 2;
    }
    if (!mapped) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(mapped);

  ProcessOptions second_options = options;
  second_options.timeout = 20s;
  const auto second = korva::test::run_process(korva::test::korva_line_binary(), {}, second_options);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(wait_for_log(log, "activation event polled", 10s)) << korva::test::read_file(log);
  EXPECT_TRUE(first.wait(300ms).timed_out) << "the first desktop ended";
  // Covers the log lines of both starts.
  EXPECT_EQ(korva::test::read_file(log).find("qrc:/"), std::string::npos);
}
