// Real transfers started the way the main window starts them, with real
// korva-line children on 127.0.0.1 without relays: the send list to a
// command-line receiver, a command-line sender to the local-network receive
// service, and a send pairing answered by a pairing-code receive through a
// local rendezvous server.
#include <gtest/gtest.h>

#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/actions/send_pairing.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop_base/job_harness.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/rendezvous_server.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

korva::test::ProcessOptions cli_env(const fs::path& dir, const std::string& device) {
  korva::test::ProcessOptions o;
  o.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET", "USERPROFILE", "APPDATA"};
  o.env["KORVA_DEVICE_NAME"] = device;
  o.env["LOCALAPPDATA"] = (dir / "appdata").string();
  o.timeout = 120s;
  return o;
}

struct DesktopTransfers : ::testing::Test {
  void SetUp() override {
    if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    use_loopback_transfers(sender, "Sender Box");
    sender.state.settings.auto_accept_requests.set_text("true");
    use_loopback_transfers(receiver, "Receiver Box");
    receiver.state.settings.auto_accept_requests.set_text("true");
    payload = sender.dir / "report.txt";
    test::write_text(payload, std::string(200000, 'r'));
    SendListItem item;
    item.path = payload;
    item.id = sender.state.next_send_item_id++;
    sender.state.send_items.push_back(item);
  }
  // Dispatches both desktops until `done` holds.
  bool pump_both(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s) {
    return sender.pump_until(
        [&] {
          dispatch_ui_events(receiver.state, receiver.shell);
          return done();
        },
        limit);
  }
  test::JobDesk sender{korva::test::korva_line_binary()};
  test::JobDesk receiver{korva::test::korva_line_binary()};
  fs::path payload;
};

TEST_F(DesktopTransfers, SendListToACommandLineReceiver) {
  const fs::path out = receiver.dir / "cli-out";
  fs::create_directories(out);
  korva::test::ChildProcess cli(korva::test::korva_line_binary(),
                                {"recv", "--out", out.string(), "--no-relay"},
                                cli_env(receiver.dir.path(), "Plain Receiver"));
  std::string ticket;
  while (auto line = cli.read_stdout_line(30s)) {
    if (line->starts_with("kv1.")) {
      ticket = *line;
      break;
    }
  }
  ASSERT_FALSE(ticket.empty()) << cli.stdout_text() << cli.stderr_text();

  SendTarget target{.key = "lan:plain", .name = "Plain Receiver"};
  target.ticket = ticket;
  sender.state.nearby_targets[target.key] = target;
  sender.state.selected_target_key = target.key;
  const auto started = start_send_to_selected(sender.state, "and a note");
  ASSERT_TRUE(started.changed) << started.notice.source;
  ASSERT_TRUE(sender.pump_until([&] { return !sender.state.history.empty(); }, 90s))
      << sender.log_text();
  const HistoryRecord& sent = sender.state.history[0];
  EXPECT_TRUE(sent.succeeded()) << sent.status_message << "\n" << sender.log_text();
  EXPECT_EQ(sent.direction, HistoryDirection::Sent);
  EXPECT_EQ(test::read_text(out / "report.txt"), std::string(200000, 'r'));
  const auto end = cli.wait(30s);
  EXPECT_EQ(end.exit_code, 0) << end.out << end.err;
}

TEST_F(DesktopTransfers, CommandLineSenderToTheReceiveService) {
  start_receive_service(receiver.state);
  ASSERT_TRUE(receiver.state.children.contains("lan-recv")) << render_message(kSourceLanguage, receiver.state.notice);
  ASSERT_TRUE(receiver.pump_until(
      [&] { return !lan_shared_snapshot(receiver.state.lan).ticket.empty(); }, 30s))
      << receiver.log_text();
  const std::string ticket = lan_shared_snapshot(receiver.state.lan).ticket;

  korva::test::ChildProcess cli(korva::test::korva_line_binary(),
                                {"send", ticket, payload.string(), "--no-relay"},
                                cli_env(sender.dir.path(), "Plain Sender"));
  ASSERT_TRUE(receiver.pump_until([&] { return !receiver.state.history.empty(); }, 90s))
      << receiver.log_text() << cli.stdout_text() << cli.stderr_text();
  const HistoryRecord& got = receiver.state.history[0];
  EXPECT_TRUE(got.succeeded()) << got.status_message;
  EXPECT_EQ(got.direction, HistoryDirection::Received);
  EXPECT_EQ(got.peer_name, "Plain Sender");
  EXPECT_EQ(test::read_text(receiver.dir / "inbox" / "report.txt"), std::string(200000, 'r'));
  const auto end = cli.wait(30s);
  EXPECT_EQ(end.exit_code, 0) << end.out << end.err;
  // The service stays up for the next sender; the finished request was
  // announced and, until the next, the tray stays still.
  EXPECT_TRUE(receiver.state.children.contains("lan-recv"));
  ASSERT_EQ(receiver.shell.notifications.size(), 1u);
  EXPECT_EQ(receiver.shell.notifications[0].first, "KorvaLine · 接收成功");
  EXPECT_FALSE(jobs_move_tray(receiver.state.jobs));
}

TEST_F(DesktopTransfers, PairingCodeThroughALocalRendezvous) {
  korva::test::RendezvousServer rendezvous;
  sender.state.settings.send_rendezvous.set_text(rendezvous.base_url());
  receiver.state.settings.recv_rendezvous.set_text(rendezvous.base_url());

  const auto created = create_send_pairing(sender.state, "kv 42 pq");
  ASSERT_TRUE(created.changed) << created.notice.source;
  const std::string host = sender.state.selected_target_key;
  ASSERT_TRUE(host.starts_with("host:"));
  ASSERT_TRUE(sender.pump_until([&] { return sender.state.jobs.at(host).room_ready; }, 30s))
      << sender.log_text();

  const auto sent = start_send_to_selected(sender.state, "");
  ASSERT_TRUE(sent.changed) << sent.notice.source;
  const auto received = start_code_receive(receiver.state, "kv42pq");
  ASSERT_TRUE(received.changed) << received.notice.source;

  ASSERT_TRUE(pump_both([&] {
    return !sender.state.history.empty() && !receiver.state.history.empty();
  })) << "sender:\n"
      << sender.log_text() << "receiver:\n"
      << receiver.log_text();
  EXPECT_TRUE(sender.state.history[0].succeeded()) << sender.state.history[0].status_message;
  EXPECT_TRUE(receiver.state.history[0].succeeded()) << receiver.state.history[0].status_message;
  EXPECT_EQ(receiver.state.history[0].peer_name, "Sender Box");
  EXPECT_EQ(test::read_text(receiver.dir / "inbox" / "report.txt"), std::string(200000, 'r'));
}

// A pairing-code receive is listed while it waits for its sender, saying
// whether its code checked out; once the request comes, the request is.
TEST_F(DesktopTransfers, APairingCodeReceiveIsListedOnlyWhileItWaits) {
  korva::test::RendezvousServer rendezvous;
  sender.state.settings.send_rendezvous.set_text(rendezvous.base_url());
  receiver.state.settings.recv_rendezvous.set_text(rendezvous.base_url());
  receiver.state.settings.auto_accept_requests.set_text("false");
  ASSERT_TRUE(create_send_pairing(sender.state, "kv 42 pq").changed);
  const std::string host = sender.state.selected_target_key;
  ASSERT_TRUE(sender.pump_until([&] { return sender.state.jobs.at(host).room_ready; }, 30s))
      << sender.log_text();

  ASSERT_TRUE(start_code_receive(receiver.state, "kv42pq").changed);
  ASSERT_EQ(receiver.state.pairing_receives().size(), 1u);
  const std::string key = receiver.state.pairing_receives().begin()->first;
  // The sender has chosen nothing yet: the receive waits with its code checked.
  ASSERT_TRUE(pump_both([&] { return receiver.state.jobs.at(key).room_ready; }, 30s))
      << receiver.log_text();
  EXPECT_EQ(say(receiver.state, receiver.state.pairing_receives().at(key)),
            "配对码验证成功，等待发送方传输请求");

  ASSERT_TRUE(start_send_to_selected(sender.state, "").changed);
  ASSERT_TRUE(pump_both([&] { return !receiver.state.pending_requests.empty(); }))
      << receiver.log_text();
  EXPECT_TRUE(receiver.state.pairing_receives().empty());
  answer_incoming_request(receiver.state, test::shown_request(receiver.state, key), true);
  ASSERT_TRUE(pump_both([&] {
    return !sender.state.history.empty() && !receiver.state.history.empty();
  })) << receiver.log_text();
  EXPECT_TRUE(receiver.state.history[0].succeeded()) << receiver.state.history[0].status_message;
  EXPECT_TRUE(receiver.state.pairing_receives().empty());
}

}  // namespace
}  // namespace korva::desktop
