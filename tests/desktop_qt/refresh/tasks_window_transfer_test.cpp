// The tasks window through the real desktop state: the desktop sends a file
// with a real korva-line child on 127.0.0.1 (no relay) to a korva-line recv,
// and the window's card goes from waiting to done while its progress rises.
#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop_base/job_harness.hpp"
#include "refreshed_windows.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"

namespace korva::desktop::gui {
namespace {

// What one refresh showed on the card of the job.
struct Seen {
  QString status_key;
  QString status_text;
  double progress = 0;
  // Worked out by the test from the status text: true for a card that reads neither done nor
  // failed.
  bool cancel_shown = false;
};

// The receiver starts first, because the send needs its ticket. Then each refresh adds one Seen
// entry to a list, and the checks at the end read that list as the card's history.
TEST(TasksWindowTransfer, ACardGoesFromWaitingToDoneWithRisingProgress) {
  if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
  test::JobDesk sender{korva::test::korva_line_binary()};
  test::use_loopback_transfers(sender, "Sender Box");
  SendListItem item;
  item.path = sender.dir / "big.bin";
  // 96 << 20 is 100663296 bytes, large enough for refreshes to fall in the middle of the transfer,
  // which the saw_between check relies on.
  test::write_text(item.path, std::string(96 << 20, 'k'));

  korva::test::ProcessOptions options;
  options.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET", "USERPROFILE", "APPDATA"};
  options.env["KORVA_DEVICE_NAME"] = "Receiver Box";
  options.env["LOCALAPPDATA"] = (sender.dir / "receiver-data").string();
  options.timeout = std::chrono::seconds(120);
  korva::test::ChildProcess receiver(
      korva::test::korva_line_binary(),
      {"recv", "--out", (sender.dir / "received").string(), "--no-relay"}, options);
  ASSERT_TRUE(
      receiver.wait_for_stdout("ticket (send this to the sender):", std::chrono::seconds(30)))
      << receiver.stdout_text() << receiver.stderr_text();
  std::string ticket;
  // Lines without the ticket's prefix are skipped. If no line comes within 10 seconds, the
  // assertion ends the test instead of looping on.
  while (ticket.empty()) {
    auto line = receiver.read_stdout_line(std::chrono::seconds(10));
    ASSERT_TRUE(line) << receiver.stdout_text();
    if (line->rfind("kv1.", 0) == 0) ticket = *line;
  }

  test::RefreshedWindows w;
  facades::TransferTasksWindow& tasks = w.tasks;
  const auto refresh = [&] { w.refresh(sender.state); };

  const auto key = start_send_job(sender.state, SendRoute{ticket, "", ""}, {item}, "Receiver Box");
  ASSERT_TRUE(key) << render_message(kSourceLanguage, sender.state.notice);

  // The desktop's poll tick: dispatch the child's lines, then refresh.
  std::vector<Seen> seen;
  // Samples the card once. A refresh that does not show exactly one row adds nothing, which is why
  // the list is checked for being empty before front() and back() are used.
  const auto tick = [&] {
    refresh();
    const auto& rows = tasks.tasks_model()->rows();
    if (rows.size() != 1) return;
    const auto& r = rows[0];
    EXPECT_EQ(r.job_key, QString::fromStdString(*key));
    EXPECT_EQ(r.direction, QStringLiteral("sent"));
    seen.push_back(
        {r.status_key, r.status_text, r.progress,
         r.status_text != QStringLiteral("完成") && r.status_text != QStringLiteral("失败")});
  };
  // Sampled before any of the child's output is pumped, so the first entry shows the card just as
  // the job start left it: waiting.
  tick();
  ASSERT_TRUE(sender.pump_until(
      [&] {
        // Sampling inside the condition records the card each time the pump asks whether the child
        // is gone from the state.
        tick();
        return !sender.state.children.contains(*key);
      },
      std::chrono::seconds(90)))
      << receiver.stderr_text();
  // One more sample after the child has gone, so the final state is recorded even if it came with
  // the last event.
  tick();
  ASSERT_FALSE(seen.empty());

  // Waiting first, done at the end, never backwards on the way.
  EXPECT_EQ(seen.front().status_key, QStringLiteral("waiting"))
      << seen.front().status_text.toStdString();
  EXPECT_EQ(seen.back().status_key, QStringLiteral("success"))
      << seen.back().status_text.toStdString();
  EXPECT_EQ(seen.back().status_text, QStringLiteral("完成"));
  EXPECT_DOUBLE_EQ(seen.back().progress, 1.0);
  EXPECT_FALSE(seen.back().cancel_shown);
  bool saw_transferring = false;
  bool saw_between = false;
  // Starts at 1 because each entry is compared with the one before. Equal values pass: 0.25, 0.25,
  // 0.5 is fine, while 0.5 followed by 0.25 fails.
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].progress, seen[i - 1].progress) << "refresh " << i;
    if (seen[i].status_key == QStringLiteral("transferring")) saw_transferring = true;
    // Both ends are excluded, so a card that went from 0 straight to 1 leaves saw_between false.
    if (seen[i].progress > 0 && seen[i].progress < 1) saw_between = true;
  }
  EXPECT_TRUE(saw_transferring);
  EXPECT_TRUE(saw_between) << "progress jumped straight to the end";
  // The count is expected to be zero although a finished card was shown, so finished transfers
  // must not add to it.
  EXPECT_EQ(tasks.task_count(), 0);
}

}  // namespace
}  // namespace korva::desktop::gui
