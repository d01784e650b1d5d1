// A real send job and a real receive job through the desktop's job machinery
// (no window): two desktops in one process, each starting korva-line
// children on 127.0.0.1 without relays, from spawn to the history entry and
// the transfer log.
#include <gtest/gtest.h>

#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop_base/job_harness.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;

void settle(test::JobDesk& desk, const std::string& name) {
  auto& s = desk.state.settings;
  s["deviceName"] = name;
  s["tries"] = "4";
  s["probeSecs"] = "8";
  s["observeSecs"] = "0";
  s["sendBindPort"] = "0";
  s["recvBindPort"] = "0";
  s["sendNoRelay"] = "true";
  s["recvNoRelay"] = "true";
}

TEST(RealChildren, SendJobAndReceiveJobEndInTheHistory) {
  if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
  test::JobDesk receiver(korva::test::korva_line_binary());
  test::JobDesk sender(korva::test::korva_line_binary());
  settle(receiver, "Receiver Box");
  settle(sender, "Sender Box");
  receiver.state.settings["autoAcceptRequests"] = "true";

  ASSERT_TRUE(start_lan_receive_service(receiver.state)) << receiver.state.notice_text;
  ASSERT_TRUE(receiver.pump_until([&] {
    return !lan_shared_snapshot(receiver.state.lan).ticket.empty();
  })) << "no ticket from the receive service";
  const std::string ticket = lan_shared_snapshot(receiver.state.lan).ticket;

  const fs::path payload = sender.dir / "report.txt";
  test::write_text(payload, std::string(300000, 'k'));
  SendListItem item;
  item.path = payload;
  const auto key = start_send_job(sender.state, SendRoute{ticket, "", ""}, {item}, "Receiver Box");
  ASSERT_TRUE(key) << sender.state.notice_text;

  // Both desktops tick until the send child has ended and the receive
  // service has recorded its entry.
  const auto both_done = [&] {
    dispatch_ui_events(receiver.state, receiver.shell);
    return !sender.state.children.contains(*key) && !receiver.state.history.empty();
  };
  ASSERT_TRUE(sender.pump_until(both_done, std::chrono::seconds(90)))
      << "sender log:\n"
      << [&] {
           std::string all;
           for (const auto& l : sender.state.transfer_log.lines()) all += l + "\n";
           return all;
         }();

  ASSERT_EQ(sender.state.history.size(), 1u);
  const auto& sent = sender.state.history[0];
  EXPECT_TRUE(sent.succeeded) << sent.status_message;
  EXPECT_EQ(sent.direction, "sent");
  EXPECT_EQ(sent.title, "report.txt");
  EXPECT_EQ(sent.total_bytes, 300000u);
  EXPECT_EQ(sent.method, "P2P");
  EXPECT_EQ(read_history_file(sender.dir.path()).size(), 1u);
  EXPECT_TRUE(sender.log_has("batch result: receiver verdict OK"));
  EXPECT_TRUE(sender.log_has("--- " + *key + " 子进程已退出（0）---"));
  ASSERT_FALSE(sender.state.outgoing_tasks.empty());
  EXPECT_EQ(sender.state.outgoing_tasks.back().status, TaskStatus::Done);
  EXPECT_EQ(sender.state.outgoing_tasks.back().bytes_done, 300000u);

  ASSERT_EQ(receiver.state.history.size(), 1u);
  const auto& got = receiver.state.history[0];
  EXPECT_TRUE(got.succeeded) << got.status_message;
  EXPECT_EQ(got.direction, "received");
  EXPECT_EQ(got.peer_name, "Sender Box");
  EXPECT_EQ(got.peer_code, "lan-recv");
  EXPECT_EQ(read_history_file(receiver.dir.path()).size(), 1u);
  EXPECT_TRUE(receiver.log_has("OK (hash matches)"));
  EXPECT_EQ(test::read_text(receiver.dir / "inbox" / "report.txt"), std::string(300000, 'k'));
  ASSERT_FALSE(receiver.state.incoming_tasks.empty());
  EXPECT_EQ(receiver.state.incoming_tasks.back().status, TaskStatus::Done);

  // The receive service stays up until it is cancelled. Idle, it stays
  // available after "CANCEL"; its 5 s run out and it is ended; then it asks
  // to come back.
  EXPECT_TRUE(receiver.state.children.contains("lan-recv"));
  cancel_transfer(receiver.state, receiver.shell, "lan-recv");
  receiver.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(receiver.pump_until([&] { return !receiver.state.children.contains("lan-recv"); }));
  EXPECT_TRUE(receiver.log_has("--- lan-recv 子进程已退出"));
  EXPECT_EQ(receiver.shell.receive_service_starts, 1);
}

}  // namespace
}  // namespace korva::desktop
