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

}  // namespace
}  // namespace korva::desktop
