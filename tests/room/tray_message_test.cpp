/*
 * Checks that check_tray_registration does nothing when there was no error and otherwise puts one
 * line of diagnosis ahead of the original cause's chain. Both lambdas log their names in `asked`,
 * which shows whether and in what order the diagnostics were requested.
 */
#include "room/tray_message.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korva::room {
namespace {

TEST(TrayRegistration, SuccessAsksForNothingAndFailureExplainsItself) {
  std::vector<std::string> asked;
  auto describe = [&] {
    asked.push_back("describe");
    return std::string("Shell_NotifyIconW(NIM_MODIFY) failed, last error 1400");
  };
  auto shell = [&] {
    asked.push_back("shell");
    return std::string("taskbar=0x1 icon=(0,0,16,16)");
  };

  // No error means success, so neither callback may run.
  EXPECT_FALSE(check_tray_registration(std::nullopt, describe, shell));
  EXPECT_TRUE(asked.empty());

  Error cause(std::vector<std::string>{"register tray icon", "access denied"}, {});
  auto result = check_tray_registration(cause, describe, shell);
  // ASSERT, because `result` is dereferenced below.
  ASSERT_TRUE(result);
  EXPECT_EQ(asked, (std::vector<std::string>{"describe", "shell"}));
  EXPECT_EQ(result->chain(),
            (std::vector<std::string>{"Windows shell did not confirm tray icon registration; "
                                      "Shell_NotifyIconW(NIM_MODIFY) failed, last error 1400; "
                                      "shell=taskbar=0x1 icon=(0,0,16,16)",
                                      "register tray icon", "access denied"}));
}

}  // namespace
}  // namespace korva::room
