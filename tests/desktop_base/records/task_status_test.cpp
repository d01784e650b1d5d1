// The task-row states, their keys and source texts, and the device-name
// check.
#include "desktop/base/records/task_status.hpp"

#include <gtest/gtest.h>

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/devices/platform.hpp"

namespace korva::desktop {
namespace {

TEST(TaskStatus, KeysFinalStatesAndTexts) {
  using enum TaskStatus;
  struct Case {
    TaskStatus status;
    std::string_view key;
    bool final;
  };
  const Case cases[] = {
      {WaitingForConnection, "waiting", false},
      {WaitingForPeer, "waiting", false},
      {WaitingForReceiver, "waiting", false},
      {AcceptedWaitingFiles, "waiting", false},
      {Transferring, "transferring", false},
      {RelayTransferring, "transferring", false},
      {Cancelling, "transferring", false},
      {Done, "success", true},
      {Failed, "failed", true},
      {Cancelled, "waiting", true},
      {ReceiverDeclined, "failed", true},
  };
  for (const auto& c : cases) {
    const auto text = task_status_source_text(c.status);
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(task_state_icon_key(task_state(c.status)), c.key);
    EXPECT_EQ(is_final(c.status), c.final);
  }
  EXPECT_EQ(parse_platform("linux"), Platform::Linux);
  EXPECT_EQ(parse_platform("beos"), Platform::Other);
  EXPECT_EQ(platform_word(Platform::MacOs), "macos");
}

TEST(DeviceName, ValidDisplayNames) {
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += "名";
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Desk", true},
      {"  Desk  ", true},
      {"   ", false},
      {"", false},
      {sixty_four, true},
      {sixty_four + "名", false},
      {"a\tb", false},
      {"a\xc2\x85"
       "b",
       false},
      {"a\x7f", false},
      {" " + sixty_four + " ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_display_name(c.name), c.valid);
  }
}

}  // namespace
}  // namespace korva::desktop
