// Why a send failed, as its card and history entry say it: the cases a user
// can act on in words of their own, else the child's text without the
// folders of either device.

#include "desktop/base/jobs/failure_text.hpp"

#include <gtest/gtest.h>

#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"

namespace korva::desktop {
namespace {

TEST(SendFailureReason, SaysWhatTheUserCanActOnAndNamesNoFolder) {
  AppState state;
  state.settings.language.set_text("en");
  const struct {
    std::string child_text;
    std::string reason;
  } cases[] = {
      {"connect: handshake failed: timed out: handshake timed out",
       "Could not reach the receiver. It may be offline."},
      {"identity code ABCDE12345 is offline (last seen 40 seconds ago)",
       "Could not reach the receiver. It may be offline."},
      {"receiver failed during transfer: not enough free space in /home/bob/Inbox",
       "The receiver is out of disk space; the transfer did not finish."},
      {"receiver failed during transfer: cannot create /home/bob/Inbox/x",
       "The other device reported that the transfer failed. See the log for details."},
      {"timed out waiting for receiver verdict", "timed out waiting for receiver verdict"},
      {"write item body: /home/me/photos/a b.jpg: Broken pipe",
       "write item body: a b.jpg: Broken pipe"},
      {"cannot open 'C:\\Users\\me\\report.pdf' (denied)", "cannot open 'report.pdf' (denied)"},
      {"path /srv/share/ ends here", "path share ends here"},
      {"ratio 1/2 and a/b stay", "ratio 1/2 and a/b stay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child_text);
    EXPECT_EQ(say(state, send_failure_reason(lines::classify_failure(c.child_text), c.child_text)),
              c.reason);
  }
}

// A job keeps its error as a message: the desktop's own words are said in
// the language of the moment, a child's words as they came, even where the
// catalog knows them.
TEST(JobError, OwnWordsInTheLanguageOfTheMomentAChildsAsTheyCame) {
  const struct {
    const char* name;
    Message error;
    const char* said;
  } cases[] = {
      {"own words with an argument",
       ui_message("本机磁盘空间不足，接收未完成：{0}", {"a.bin"}),
       "Not enough disk space on this device; the receive did not finish: a.bin"},
      {"own words", ui_message("接收失败，查看日志"), "Receive failed. See the log."},
      {"a child's words", composed_message("接收失败，查看日志"), "接收失败，查看日志"},
      {"a child's English", composed_message("stream reset by peer"), "stream reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_said("en", c.error), c.said);
  }
}

}  // namespace
}  // namespace korva::desktop
