// korva-line without arguments is the desktop.

#include <gtest/gtest.h>

#include <chrono>

#include "support/paths.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using korva::test::ProcessOptions;

TEST(DesktopApp, OpensItsWindowsHeadlessAndKeepsRunning) {
  ProcessOptions options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.timeout = 3s;
  const auto result = korva::test::run_process(korva::test::korva_line_binary(), {}, options);
  // Still running when the time was up: start-up went through.
  EXPECT_TRUE(result.timed_out) << "exit " << result.exit_code << "\n" << result.err;
  // QML errors and warnings name the file they come from.
  EXPECT_EQ(result.err.find("qrc:/"), std::string::npos) << result.err;
}

TEST(DesktopApp, WithoutADisplayItSaysSo) {
  ProcessOptions options;
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  options.timeout = 20s;
  const auto result = korva::test::run_process(korva::test::korva_line_binary(), {}, options);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("no display found"), std::string::npos) << result.err;
}

}  // namespace
