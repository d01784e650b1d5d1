// A real send job and a real receive job through the desktop's job machinery
// (no window): two desktops in one process, each starting korva-line
// children on 127.0.0.1 without relays, from spawn to the history entry and
// the transfer log.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>

#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/history/history_items.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop_base/job_harness.hpp"
#include "lines/lines.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/relay_process.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;

// Two desktops in this process; the payload is a 300000-byte "report.txt".
struct RealChildren : ::testing::Test {
  void SetUp() override {
    if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    use_loopback_transfers(receiver, "Receiver Box");
    use_loopback_transfers(sender, "Sender Box");
    item.path = sender.dir / "report.txt";
    test::write_text(item.path, std::string(300000, 'k'));
  }
  // Both desks tick until the sender's child for `key` has ended; false after a minute.
  bool send_ended(const std::string& key) {
    return sender.pump_until(
        [&] {
          dispatch_ui_events(receiver.state, receiver.shell);
          return !sender.state.children.contains(key);
        },
        std::chrono::seconds(60));
  }
  test::JobDesk receiver{korva::test::korva_line_binary()};
  test::JobDesk sender{korva::test::korva_line_binary()};
  SendListItem item;
};

// A send whose ticket leads nowhere fails before its child announces the
// batch: its card says the send failed and has nothing to count.
TEST_F(RealChildren, ASendThatFailsBeforeItsBatchIsAnnouncedCountsNothing) {
  const auto key =
      start_send_job(sender.state, SendRoute{"kv1.not-a-ticket", "", ""}, {item}, "Nobody");
  ASSERT_TRUE(key) << render_message(kSourceLanguage, sender.state.notice);
  ASSERT_TRUE(sender.pump_until([&] { return !sender.state.children.contains(*key); },
                                std::chrono::seconds(60)));
  const auto card = test::newest_card(sender.state, true);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->group.task_state, "failed");
  EXPECT_EQ(card->group.summary, "发送失败");
  EXPECT_FALSE(card->group.shows_counts);
}

TEST_F(RealChildren, SendJobAndReceiveJobEndInTheHistory) {
  receiver.state.settings.auto_accept_requests.set_text("true");

  const std::string ticket = test::start_lan_service(receiver);
  ASSERT_FALSE(ticket.empty()) << render_message(kSourceLanguage, receiver.state.notice);

  const auto key = start_send_job(sender.state, SendRoute{ticket, "", ""}, {item}, "Receiver Box");
  ASSERT_TRUE(key) << render_message(kSourceLanguage, sender.state.notice);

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
  EXPECT_TRUE(sent.succeeded()) << sent.status_message;
  EXPECT_EQ(sent.direction, HistoryDirection::Sent);
  EXPECT_EQ(sent.title, "report.txt");
  EXPECT_EQ(sent.total_bytes, 300000u);
  EXPECT_EQ(sent.method, HistoryMethod::Direct);
  EXPECT_EQ(read_history_file(sender.dir.path()).size(), 1u);
  EXPECT_TRUE(sender.log_has("batch result: receiver verdict OK"));
  EXPECT_TRUE(sender.log_has("--- " + *key + " 子进程已退出（0）---"));
  ASSERT_FALSE(sender.state.outgoing_tasks.empty());
  EXPECT_EQ(refresh::shown_row_status(sender.state, sender.state.outgoing_tasks.back()), TaskStatus::Done);
  EXPECT_EQ(sender.state.outgoing_tasks.back().bytes_done, 300000u);

  ASSERT_EQ(receiver.state.history.size(), 1u);
  const auto& got = receiver.state.history[0];
  EXPECT_TRUE(got.succeeded()) << got.status_message;
  EXPECT_EQ(got.direction, HistoryDirection::Received);
  EXPECT_EQ(got.peer_name, "Sender Box");
  EXPECT_EQ(got.peer_code, "lan-recv");
  EXPECT_EQ(read_history_file(receiver.dir.path()).size(), 1u);
  EXPECT_TRUE(receiver.log_has("OK (hash matches)"));
  EXPECT_EQ(test::read_text(receiver.dir / "inbox" / "report.txt"), std::string(300000, 'k'));
  ASSERT_FALSE(receiver.state.incoming_tasks.empty());
  EXPECT_EQ(refresh::shown_row_status(receiver.state, receiver.state.incoming_tasks.back()), TaskStatus::Done);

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

// The receiving desktop answers by hand: a declined request, one the sender
// withdraws and one the receiver cancels end the send child each time; the
// receiver's cancel ends the receive service's child too.
TEST_F(RealChildren, ManualReceiverDeclinesAndCancels) {
  receiver.state.settings.auto_accept_requests.set_text("false");

  const std::string ticket = test::start_lan_service(receiver);
  ASSERT_FALSE(ticket.empty()) << render_message(kSourceLanguage, receiver.state.notice);

  const auto request = [&]() -> std::string {
    const auto key =
        start_send_job(sender.state, SendRoute{ticket, "", ""}, {item}, "Receiver Box");
    EXPECT_TRUE(key) << render_message(kSourceLanguage, sender.state.notice);
    EXPECT_TRUE(wait_for_request(sender, receiver))
        << "no request reached the receiver; sender log:\n"
        << sender.log_text();
    return key.value_or("");
  };

  const std::string declined = request();
  ASSERT_FALSE(declined.empty());
  EXPECT_EQ(receiver.state.pending_requests[0].peer_name, "Sender Box");
  answer_incoming_request(receiver.state, "lan-recv", false);
  ASSERT_TRUE(send_ended(declined)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 1u);
  EXPECT_TRUE(sender.state.history[0].declined());
  EXPECT_FALSE(sender.state.history[0].succeeded());
  EXPECT_FALSE(sender.state.history[0].cancelled());
  ASSERT_FALSE(sender.state.outgoing_tasks.empty());
  EXPECT_EQ(refresh::shown_row_status(sender.state, sender.state.outgoing_tasks.back()), TaskStatus::ReceiverDeclined);
  EXPECT_TRUE(receiver.state.pending_requests.empty());
  EXPECT_TRUE(receiver.state.history.empty());  // a declined request leaves no entry
  EXPECT_EQ(status_text(receiver.state), "已拒绝来自 Sender Box 的传输请求");
  // The service stays up for the next sender.
  EXPECT_TRUE(receiver.state.children.contains("lan-recv"));
  EXPECT_FALSE(fs::exists(receiver.dir / "inbox" / "report.txt"));

  // The sender withdraws its pending request: the request leaves the
  // receiver, which stays up.
  const std::string withdrawn = request();
  ASSERT_FALSE(withdrawn.empty());
  cancel_transfer(sender.state, sender.shell, withdrawn);
  ASSERT_TRUE(send_ended(withdrawn)) << sender.log_text();
  ASSERT_TRUE(receiver.pump_until([&] { return receiver.state.pending_requests.empty(); }))
      << receiver.log_text();
  ASSERT_EQ(sender.state.history.size(), 2u);
  EXPECT_TRUE(sender.state.history[1].cancelled()) << sender.log_text();
  EXPECT_FALSE(sender.state.history[1].succeeded());
  EXPECT_TRUE(receiver.state.history.empty());
  EXPECT_TRUE(receiver.state.children.contains("lan-recv"));

  // The receiver cancels a pending request.
  const std::string cancelled = request();
  ASSERT_FALSE(cancelled.empty());
  cancel_transfer(receiver.state, receiver.shell, "lan-recv");
  ASSERT_TRUE(send_ended(cancelled)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 3u);
  EXPECT_TRUE(sender.state.history[2].cancelled()) << sender.log_text();
  EXPECT_FALSE(sender.state.history[2].succeeded());
  EXPECT_FALSE(sender.state.history[2].declined());
  // The receive service's child ends (its wait runs out at the latest).
  receiver.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(receiver.pump_until([&] { return !receiver.state.children.contains("lan-recv"); }))
      << receiver.log_text();
  EXPECT_TRUE(receiver.state.pending_requests.empty());
  EXPECT_TRUE(receiver.state.history.empty());  // never accepted: nothing to record
  EXPECT_TRUE(receiver.log_has("--- lan-recv 子进程已退出"));
  EXPECT_FALSE(fs::exists(receiver.dir / "inbox" / "report.txt"));
}

// A receive cancelled on the desktop restarts its service; a sender still
// holding the ticket it was given before gets through to the new one.
TEST_F(RealChildren, TheTicketGivenOutBeforeACancelledReceiveStillLeadsToTheService) {
  receiver.state.settings.auto_accept_requests.set_text("false");
  // The service's endpoint key lives in the settings: the same endpoint after a restart.
  receiver.state.settings.remote_receive_secret.set_text(std::string(64, '5'));
  const std::string ticket = test::start_lan_service(receiver);
  ASSERT_FALSE(ticket.empty()) << render_message(kSourceLanguage, receiver.state.notice);
  ASSERT_NE(bound_ports_of_ticket(ticket).v4, 0) << ticket;

  const auto first = start_send_job(sender.state, SendRoute{ticket, "", ""}, {item}, "Receiver Box");
  ASSERT_TRUE(first);
  ASSERT_TRUE(test::wait_for_request(sender, receiver)) << sender.log_text();
  cancel_transfer(receiver.state, receiver.shell, "lan-recv");
  ASSERT_TRUE(send_ended(*first)) << sender.log_text();
  receiver.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(receiver.pump_until([&] { return !receiver.state.children.contains("lan-recv"); }))
      << receiver.log_text();
  ASSERT_EQ(receiver.shell.receive_service_starts, 1);
  // What the desktop's tick asked the shell for.
  const std::string again = test::start_lan_service(receiver);
  ASSERT_FALSE(again.empty()) << receiver.log_text();
  EXPECT_EQ(bound_ports_of_ticket(again), bound_ports_of_ticket(ticket));

  const auto second = start_send_job(sender.state, SendRoute{ticket, "", ""}, {item}, "Receiver Box");
  ASSERT_TRUE(second);
  ASSERT_TRUE(test::wait_for_request(sender, receiver)) << sender.log_text();
  answer_incoming_request(receiver.state, "lan-recv", false);
  ASSERT_TRUE(send_ended(*second)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 2u);
  EXPECT_TRUE(sender.state.history[1].declined()) << sender.log_text();
}

// A receive folder chosen while the service runs is where the next receive
// lands: a sender on the command line holding the ticket given out before
// the change gets its file there.
TEST_F(RealChildren, AFileSentAfterANewReceiveFolderWasChosenLandsThere) {
  receiver.state.settings.auto_accept_requests.set_text("true");
  // The service's endpoint key lives in the settings: the same endpoint after a restart.
  receiver.state.settings.remote_receive_secret.set_text(std::string(64, '5'));
  const std::string ticket = test::start_lan_service(receiver);
  ASSERT_FALSE(ticket.empty()) << render_message(kSourceLanguage, receiver.state.notice);

  const fs::path chosen = receiver.dir / "chosen";
  fs::create_directories(chosen);
  ASSERT_TRUE(set_receive_folder(receiver.state, chosen.string()));
  ASSERT_TRUE(receiver.pump_until([&] { return receiver.shell.receive_service_starts == 1; },
                                  std::chrono::seconds(60)))
      << "the service was not restarted\n"
      << receiver.log_text();
  // What the desktop's tick asked the shell for.
  ASSERT_FALSE(test::start_lan_service(receiver).empty()) << receiver.log_text();

  korva::test::ProcessOptions options;
  korva::test::use_own_folders(options, sender.dir / "home");
  options.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET"};
  options.env["KORVA_DEVICE_NAME"] = "Sender Box";
  korva::test::ChildProcess cli_send(korva::test::korva_line_binary(),
                                 {"send", ticket, "--no-relay", item.path.string()}, options);
  ASSERT_TRUE(receiver.pump_until([&] { return !receiver.state.history.empty(); },
                                  std::chrono::seconds(120)))
      << receiver.log_text() << cli_send.stdout_text() << cli_send.stderr_text();
  const korva::test::ProcessResult sent = cli_send.wait(std::chrono::seconds(60));
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_TRUE(receiver.state.history[0].succeeded()) << receiver.log_text();
  EXPECT_EQ(test::read_text(chosen / "report.txt"), std::string(300000, 'k'));
  EXPECT_FALSE(fs::exists(receiver.dir / "inbox" / "report.txt"));
}

// The arguments of a running process, as other local users' tools list them.
std::vector<std::string> command_line(pid_t pid) {
  const std::string all = test::read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return args;
}

std::string value_after(const std::vector<std::string>& args, std::string_view flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  return it == args.end() || it + 1 == args.end() ? "<none>" : *(it + 1);
}

// After a receive it accepted, the service follows the settings page: a new
// receive folder and a relay added each restart it on its ports; a sender
// that reaches this device only through that relay gets its file into the
// new folder.
TEST_F(RealChildren, AfterAnAcceptedReceiveTheServiceTakesANewFolderAndAnAddedRelay) {
  korva::test::RelayProcess relay;
  receiver.state.settings.auto_accept_requests.set_text("true");
  // Relays may be used; none is listed yet.
  receiver.state.settings.recv_no_relay.set_text("false");
  // The service's endpoint key lives in the settings: the same endpoint after a restart.
  receiver.state.settings.remote_receive_secret.set_text(std::string(64, '5'));
  const std::string ticket = test::start_lan_service(receiver);
  ASSERT_FALSE(ticket.empty()) << render_message(kSourceLanguage, receiver.state.notice);
  const auto first =
      start_send_job(sender.state, SendRoute{ticket, "", ""}, {item}, "Receiver Box");
  ASSERT_TRUE(first);
  ASSERT_TRUE(sender.pump_until(
      [&] {
        dispatch_ui_events(receiver.state, receiver.shell);
        return !sender.state.children.contains(*first) && !receiver.state.history.empty();
      },
      std::chrono::seconds(90)))
      << receiver.log_text();
  ASSERT_TRUE(receiver.state.history[0].succeeded()) << receiver.log_text();

  const fs::path chosen = receiver.dir / "chosen";
  fs::create_directories(chosen);
  struct Case {
    const char* name;
    std::function<bool()> change;
    const char* flag;
    std::string value;
  };
  const Case cases[] = {
      {"a new receive folder", [&] { return set_receive_folder(receiver.state, chosen.string()); },
       "--out", chosen.string()},
      {"a relay added", [&] { return add_custom_relay(receiver.state, relay.url()).changed; },
       "--relay-url", relay.url()},
  };
  std::string serving = ticket;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int starts = receiver.shell.receive_service_starts;
    ASSERT_TRUE(c.change());
    ASSERT_TRUE(
        receiver.pump_until([&] { return receiver.shell.receive_service_starts == starts + 1; },
                            std::chrono::seconds(60)))
        << "the service was not restarted\n"
        << receiver.log_text();
    // What the desktop's tick asked the shell for.
    serving = test::start_lan_service(receiver);
    ASSERT_FALSE(serving.empty()) << receiver.log_text();
    EXPECT_EQ(bound_ports_of_ticket(serving), bound_ports_of_ticket(ticket));
    const auto args = command_line(receiver.state.children.at("lan-recv").pid);
    EXPECT_EQ(value_after(args, c.flag), c.value);
  }
  ASSERT_EQ(receiver.state.history.size(), 1u);
  EXPECT_TRUE(receiver.state.history[0].succeeded());

  // Direct datagrams are dropped on the sender's side: only the relay
  // carries the transfer.
  korva::test::ProcessOptions options;
  korva::test::use_own_folders(options, sender.dir / "home");
  options.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET"};
  options.env["KORVA_DEVICE_NAME"] = "Sender Box";
  options.env["KORVA_TEST_BLOCK_DIRECT"] = "1";
  korva::test::ChildProcess cli_send(korva::test::korva_line_testhooks_binary(),
                                     {"send", serving, "--relay-url", relay.url(), "--tries", "1",
                                      "--probe-secs", "1", item.path.string()},
                                     options);
  ASSERT_TRUE(receiver.pump_until([&] { return receiver.state.history.size() == 2; },
                                  std::chrono::seconds(120)))
      << receiver.log_text() << cli_send.stdout_text() << cli_send.stderr_text();
  const korva::test::ProcessResult sent = cli_send.wait(std::chrono::seconds(60));
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_NE(sent.out.find("current_path=RELAY"), std::string::npos) << sent.out;
  EXPECT_TRUE(receiver.state.history[1].succeeded()) << receiver.log_text();
  EXPECT_EQ(test::read_text(chosen / "report.txt"), std::string(300000, 'k'));
}

// A request of thousands of items reaches the receiving desktop whole, and
// the sender is answered.
TEST_F(RealChildren, RequestsOfThousandsOfItemsReachTheReceiver) {
  receiver.state.settings.auto_accept_requests.set_text("false");
  const std::string ticket = test::start_lan_service(receiver);
  ASSERT_FALSE(ticket.empty()) << render_message(kSourceLanguage, receiver.state.notice);
  for (const uint64_t count : {1000u, 5000u}) {
    SCOPED_TRACE(count);
    SendListItem photos;
    photos.kind = ItemKind::Folder;
    photos.path = sender.dir / ("photos-" + std::to_string(count));
    for (uint64_t i = 0; i < count; ++i) {
      test::write_text(photos.path / ("IMG_2023_08_15_" + std::to_string(100000 + i) + ".jpg"),
                       "x");
    }
    const auto key =
        start_send_job(sender.state, SendRoute{ticket, "", ""}, {photos}, "Receiver Box");
    ASSERT_TRUE(key) << render_message(kSourceLanguage, sender.state.notice);
    ASSERT_TRUE(wait_for_request(sender, receiver)) << "receiver log:\n" << receiver.log_text();
    EXPECT_EQ(receiver.state.pending_requests[0].total_files, count);
    EXPECT_EQ(receiver.state.pending_requests[0].items.size(), count);
    answer_incoming_request(receiver.state, "lan-recv", false);
    ASSERT_TRUE(sender.pump_until(
        [&] {
          dispatch_ui_events(receiver.state, receiver.shell);
          return !sender.state.children.contains(*key) && receiver.state.pending_requests.empty();
        },
        std::chrono::seconds(60)))
        << sender.log_text();
    EXPECT_TRUE(sender.state.history.back().declined());
  }
}

// A relative receive folder lies in the app data folder, for the service's
// child and for the desktop alike: the entry names where the file landed, so
// its size shows and it opens.
TEST_F(RealChildren, ARelativeReceiveFolderIsWhereTheEntrySaysTheFileIs) {
  receiver.state.settings.auto_accept_requests.set_text("true");
  receiver.state.settings.recv_out.set_text("incoming/rel");
  const fs::path landed = receiver.dir / "incoming" / "rel" / "report.txt";
  const std::string ticket = test::start_lan_service(receiver);
  ASSERT_FALSE(ticket.empty()) << render_message(kSourceLanguage, receiver.state.notice);
  const auto key = start_send_job(sender.state, SendRoute{ticket, "", ""}, {item}, "Receiver Box");
  ASSERT_TRUE(key) << render_message(kSourceLanguage, sender.state.notice);
  ASSERT_TRUE(receiver.pump_until(
      [&] {
        dispatch_ui_events(sender.state, sender.shell);
        return !receiver.state.history.empty();
      },
      std::chrono::seconds(90)))
      << receiver.log_text();
  const HistoryRecord& got = receiver.state.history[0];
  ASSERT_TRUE(got.succeeded()) << receiver.log_text();
  EXPECT_EQ(test::read_text(landed), std::string(300000, 'k'));
  EXPECT_EQ(fs::path(got.location), landed);
  ASSERT_EQ(got.items.size(), 1u);
  EXPECT_EQ(fs::path(received_item_place(got.items[0], "elsewhere")), landed);
}

// Index of the newest item header in the log ("=== item #K/N"); 0 for none.
uint64_t newest_item_number(const test::JobDesk& desk) {
  const auto& lines = desk.state.transfer_log.lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (const auto at = it->find("=== item #"); at != std::string::npos) {
      if (auto header = lines::parse_item_header(std::string_view(*it).substr(at))) {
        return header->number;
      }
    }
  }
  return 0;
}

// The sender's card counts an item done once the receiver has it. The
// receiving child is stopped now and then: the sender's count never passes
// what the receiver's folder holds, however far ahead the sender has handed
// items on.
TEST_F(RealChildren, ASendCountsOnlyTheItemsTheReceiverHas) {
  receiver.state.settings.auto_accept_requests.set_text("true");
  constexpr int kFiles = 5000;
  SendListItem many;
  many.kind = ItemKind::Folder;
  many.path = sender.dir / "many";
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back(fmt::format("f{:05}.bin", i));
    test::write_text(many.path / names.back(), std::string(2048, static_cast<char>('a' + i % 26)));
  }
  const fs::path landed = receiver.dir / "inbox" / "many";
  const auto on_disk = [&] {
    uint64_t n = 0;
    std::error_code ec;
    for (const auto& name : names) n += fs::exists(landed / name, ec) ? 1 : 0;
    return n;
  };
  const std::string ticket = test::start_lan_service(receiver);
  ASSERT_FALSE(ticket.empty()) << render_message(kSourceLanguage, receiver.state.notice);
  const auto key = start_send_job(sender.state, SendRoute{ticket, "", ""}, {many}, "Receiver Box");
  ASSERT_TRUE(key) << render_message(kSourceLanguage, sender.state.notice);
  const pid_t receiving = receiver.state.children.at("lan-recv").pid;
  bool ran_ahead = false;
  for (int round = 0; round < 40 && !ran_ahead; ++round) {
    SCOPED_TRACE(round);
    // Some bodies under way.
    ASSERT_TRUE(sender.pump_until(
        [&] {
          dispatch_ui_events(receiver.state, receiver.shell);
          return newest_item_number(sender) > 1 || !sender.state.children.contains(*key);
        },
        std::chrono::seconds(60)))
        << sender.log_text();
    if (!sender.state.children.contains(*key)) break;
    ASSERT_EQ(::kill(receiving, SIGSTOP), 0);
    // The sender goes on until the receiver's window is full, and its lines
    // reach the desktop.
    sender.pump_until([] { return false; }, std::chrono::milliseconds(1500));
    const uint64_t held = on_disk();
    const TransferJob* job = sender.state.live_job(*key);
    ASSERT_TRUE(job);
    EXPECT_LE(job->batch.items_done, held);
    EXPECT_LE(job->batch.files_done, held);
    // The folder is item #1: the files handed on are the rest.
    ran_ahead = newest_item_number(sender) - 1 > held + 1;
    ASSERT_EQ(::kill(receiving, SIGCONT), 0);
    sender.pump_until([] { return false; }, std::chrono::milliseconds(20 * round));
  }
  EXPECT_TRUE(ran_ahead) << "the sender never got ahead of the receiver";
  ASSERT_TRUE(send_ended(*key)) << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 1u);
  EXPECT_TRUE(sender.state.history[0].succeeded()) << sender.log_text();
  EXPECT_EQ(on_disk(), static_cast<uint64_t>(kFiles));
  // Every file was counted from the receiver's word, before its verdict.
  const auto ended = sender.state.ended_records.find(*key);
  ASSERT_NE(ended, sender.state.ended_records.end());
  EXPECT_EQ(ended->second.batch.items_received, static_cast<uint64_t>(kFiles));
}

}  // namespace
}  // namespace korva::desktop
