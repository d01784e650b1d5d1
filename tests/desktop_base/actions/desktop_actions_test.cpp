// The receive service's switch and restarts, send pairings with the plan
// their host child reads, the identity-code check of a remote device and the
// device status explanation, against what the scripted child records.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/actions/remote_devices.hpp"
#include "desktop/base/actions/send_pairing.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_lines.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/lan/lan_state.hpp"
#include "desktop/base/lifecycle/wind_down.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop/base/settings/settings_save.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop_base/fake_child_record.hpp"
#include "desktop_base/job_harness.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using test::JobDesk;

// Runs the actions against a test desk whose children are the program named by
// KORVA_FAKE_CHILD_BIN. The script file tells a child what to do, and the record file collects the
// pid, arguments, environment and input it got. Tests change the state, pump the desk, then
// compare the record with what they expect.
struct DeskActions : ::testing::Test {
  // Has to stay the first member: the reference and both paths below are initialised from it, and
  // members are initialised in the order they are declared.
  JobDesk desk{KORVA_FAKE_CHILD_BIN};
  AppState& state = desk.state;
  fs::path record = desk.dir / "record.txt";
  fs::path script_file = desk.dir / "script.txt";

  // The default child just stays alive until it is stopped. A test that needs output or another
  // behaviour must call script() before it starts the child, since the script is replaced as a
  // whole.
  void SetUp() override {
    script("hang\n");
    ::setenv("KORVA_FAKE_SCRIPT", script_file.c_str(), 1);
    ::setenv("KORVA_FAKE_RECORD", record.c_str(), 1);
  }
  // What the next children do.
  void script(const std::string& text) { std::ofstream(script_file, std::ios::trunc) << text; }
  // Makes `change` to an idle running service and winds the jobs down as the
  // tick does. Where it `restarts`, waits for the service's next child and
  // returns its index (`children` counts them); else checks it runs on.
  std::optional<size_t> change_idle_service(const std::function<void()>& change, bool restarts,
                                            size_t& children) {
    // Read before the change, so that a start asked for at any point from here on is counted.
    const int starts = desk.shell.receive_service_starts;
    change();
    wind_down_jobs(state, desk.shell);
    if (!restarts) {
      // One pass is enough to tell: a service that is to follow the change would be marked as
      // restarting after it.
      EXPECT_FALSE(state.receive_service.restarting());
      EXPECT_TRUE(state.children.contains("lan-recv"));
      return std::nullopt;
    }
    // Compares with exactly one more start, so a change that restarted the service twice between
    // two looks would not pass.
    EXPECT_TRUE(desk.pump_until([&] { return desk.shell.receive_service_starts == starts + 1; }))
        << "the service was not restarted";
    // What the tick asked the shell for.
    start_receive_service(state);
    // The old count is the zero-based index of the new child, and the raised count is the number
    // of pids to wait for. With children at 1, child becomes 1 and the next line waits for two
    // pids.
    const size_t child = children++;
    // The child writes its record in its own time, so callers may read its arguments only after
    // its pid has turned up.
    EXPECT_TRUE(desk.pump_until([&] { return recorded("pid").size() == children; }));
    return child;
  }
  std::vector<std::string> recorded(std::string_view what) const {
    return test::recorded_values(record, what);
  }
  // Pumps the desk until the value is recorded, because a child started a moment ago may not have
  // written it yet. Values of earlier children count too, so look for one that no earlier child
  // was given.
  bool recorded_has(std::string_view what, std::string_view value) {
    return desk.pump_until([&] {
      const auto v = recorded(what);
      return std::find(v.begin(), v.end(), value) != v.end();
    });
  }
  // Returns whole values, prefix included, in recorded order. The last one is therefore from the
  // child that recorded such a value most recently.
  std::vector<std::string> recorded_with_prefix(std::string_view what,
                                                std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& v : recorded(what)) {
      if (v.starts_with(prefix)) out.push_back(std::move(v));
    }
    return out;
  }
  // The value that follows `flag` in the arguments of the n-th child.
  std::string arg_after(std::string_view flag, size_t child) const {
    // The record is one flat list over the children, so the subcommand word marks where the next
    // child's arguments begin. For "recv --out a recv --out b" and child 1, seen reaches 2 at the
    // second "recv" and the result is "b".
    size_t seen = 0;
    const auto args = recorded("arg");
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "send" || args[i] == "host" || args[i] == "recv") ++seen;
      if (seen == child + 1 && args[i] == flag && i + 1 < args.size()) return args[i + 1];
    }
    return "<none>";
  }
  // Puts the files into one folder of their own, apart from the script and the record, so a test
  // can send that folder as an item too.
  fs::path file(const std::string& name) {
    const fs::path p = desk.dir / "files" / name;
    test::write_text(p, "data");
    return p;
  }
};

TEST_F(DeskActions, ReceiveServiceNeedsAFolderAndPassesOnlyAnIdentityCode) {
  // Blanks alone count as no folder: the start is refused with a notice and no child is made.
  state.settings.recv_out.set_text("  ");
  start_receive_service(state);
  EXPECT_EQ(render_message(kSourceLanguage, state.notice), "接收目录不能为空。");
  EXPECT_TRUE(state.children.empty());
  EXPECT_FALSE(state.identity_service_offline) << "connecting, not offline";

  struct Case {
    std::string code;
    std::string passed;
  };
  // Index of the child started in this round. It also equals the number of children before it,
  // which is why the wait below is for child + 1 pids.
  size_t child = 0;
  std::vector<std::string> passed;  // by every child so far
  // Only ten upper-case letters or digits are handed on. The second code has ten characters but in
  // lower case, which is not converted here, and the third has nine. The service starts in each
  // case, just without a code in the last two.
  for (const Case& c : {Case{"ABCDE23456", "ABCDE23456"}, Case{"abcde23456", "<none>"},
                        Case{"ABCDE2345", "<none>"}}) {
    state.settings.recv_out.set_text((desk.dir / "inbox").string());
    state.settings.remote_receive_code.set_text(c.code);
    start_receive_service(state);
    start_receive_service(state);  // a second call changes nothing
    ASSERT_TRUE(state.children.contains("lan-recv"));
    ASSERT_TRUE(desk.pump_until([&] { return recorded("pid").size() == child + 1; }));
    // The code travels in the environment, out of other users' process listings.
    EXPECT_EQ(arg_after("--identity-code", child), "<none>") << c.code;
    // The record keeps the entries of earlier children, so the expected list grows and is never
    // reset. It holds one entry after the first round and still one after the third.
    if (c.passed != "<none>") passed.push_back("KORVA_IDENTITY_CODE=" + c.passed);
    EXPECT_EQ(recorded_with_prefix("env", "KORVA_IDENTITY_CODE="), passed) << c.code;
    EXPECT_EQ(arg_after("--out", child), (desk.dir / "inbox").string());
    // The switch stops a running service; the poll tick reaps the child.
    toggle_lan_receive_service(state);
    EXPECT_EQ(render_message(kSourceLanguage, state.status_message.text), "局域网接收服务已停止");
    // The switch only asks the child to stop. It leaves state.children in a later wind_down_jobs
    // pass, so the pass has to be repeated inside the condition.
    ASSERT_TRUE(desk.pump_until([&] {
      wind_down_jobs(state, desk.shell);
      return !state.children.contains("lan-recv");
    }));
    ++child;
  }
  // Six calls to start the service made three children, as the second call of each round found one
  // running.
  EXPECT_EQ(recorded("pid").size(), 3u);
  // Stopped by the switch: nothing starts it again by itself.
  EXPECT_EQ(desk.shell.receive_service_starts, 0);
  // With no child running, the same switch starts the service instead of stopping it.
  toggle_lan_receive_service(state);
  EXPECT_TRUE(state.children.contains("lan-recv"));
}

// A restart for a changed setting waits while a request of the service
// waits for its answer or a receive it accepted is under way; once that
// receive has ended, however it ended, the service is idle and restarts.
TEST_F(DeskActions, ARequestedRestartWaitsOnlyWhileARequestOrAReceiveIsOpen) {
  using Arrange = std::function<void(TransferJob&)>;
  // Only marks the receive as accepted. Without an end event after it, the service counts as busy.
  const auto accepted = [](TransferJob& job) { job.request_accepted = true; };
  // Builds a step that accepts a receive and then ends it with the given outcome. The inner lambda
  // copies what it uses, because outcome is gone once this call returns while the step is run
  // later from the table.
  const auto ended_as = [&](JobOutcome outcome) {
    return Arrange([=](TransferJob& job) {
      accepted(job);
      apply_job_event(job, job_event::RequestEnded{outcome});
    });
  };
  struct Case {
    const char* name;
    bool request_waiting;
    Arrange arrange;
    bool busy;
  };
  // Crosses a waiting request with the stages of a receive. The last row has both an ended receive
  // and a new request: the old end must not hide that someone still waits for an answer.
  const Case cases[] = {
      {"idle", false, [](TransferJob&) {}, false},
      {"a request waits for its answer", true, [](TransferJob&) {}, true},
      {"an accepted receive under way", false, accepted, true},
      {"a receive being cancelled", false,
       [&](TransferJob& job) {
         // Asking for a cancel does not end the receive. The job stays busy until RequestEnded
         // arrives, so a restart still has to wait.
         accepted(job);
         apply_job_event(job, job_event::CancelAsked{});
       },
       true},
      {"a receive that succeeded", false, ended_as(JobOutcome::Succeeded), false},
      {"a receive that failed", false, ended_as(JobOutcome::Failed), false},
      {"a receive cancelled by its sender", false, ended_as(JobOutcome::Cancelled), false},
      {"the next request after a receive", true, ended_as(JobOutcome::Succeeded), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_receive_service(state);
    ASSERT_TRUE(state.children.contains("lan-recv"));
    const int starts = desk.shell.receive_service_starts;
    // The request belongs to the service through its job key; that is what makes the service busy
    // although its job has accepted nothing.
    if (c.request_waiting) {
      IncomingRequest waiting;
      waiting.job_key = "lan-recv";
      state.pending_requests.push_back(waiting);
    }
    c.arrange(state.jobs["lan-recv"]);
    // Checked before a restart is asked for, so a wrong answer here is told apart from a restart
    // that ignores it.
    EXPECT_EQ(lan_receive_service_busy(state), c.busy);

    restart_receive_service(state, ServiceRestartReason::NewLaunch);
    // A busy service must come through this pass with its child alive and the wish for a restart
    // remembered, not dropped.
    wind_down_jobs(state, desk.shell);
    if (c.busy) {
      EXPECT_EQ(state.receive_service.state(), ReceiveServiceLife::State::RestartWanted);
      EXPECT_TRUE(state.children.contains("lan-recv"));
      // Answered, or its receive ended: then it goes.
      state.pending_requests.clear();
      // Together with the cleared requests this covers both reasons for being busy, so the same
      // two steps release each busy row.
      apply_job_event(state.jobs["lan-recv"], job_event::RequestEnded{JobOutcome::Succeeded});
    }
    // An idle service gets here directly, a busy one after its release; from here on both must
    // take the same way out.
    ASSERT_TRUE(desk.pump_until([&] {
      wind_down_jobs(state, desk.shell);
      return !state.children.contains("lan-recv");
    }));
    // Once the child has gone the service is started again.
    EXPECT_EQ(desk.shell.receive_service_starts, starts + 1);
    EXPECT_FALSE(state.receive_service.restarting());
  }
}

// Takes IPv4 and IPv6 text alike. make_address throws on text that is not an address, so a typing
// error in a test shows up as an exception.
p2p::UdpAddr udp(const char* ip, uint16_t port) {
  return p2p::UdpAddr(boost::asio::ip::make_address(ip), port);
}

// Makes a real, decodable ticket under a newly generated key. The tests care about its addresses
// and not about whose key it carries.
std::string ticket_with(std::initializer_list<p2p::UdpAddr> addrs) {
  p2p::EndpointAddr addr(p2p::SecretKey::generate().public_key());
  for (const auto& a : addrs) addr.addrs.insert(a);
  return p2p::encode_ticket(addr);
}

TEST(BoundPortsOfTicket, LoopbackAddressesNameTheBoundPorts) {
  struct Case {
    std::string ticket;
    ServicePorts ports;
  };
  for (const Case& c : {
           // A public address may carry a port a gateway gave.
           Case{ticket_with({udp("203.0.113.9", 61000), udp("192.168.1.5", 41234),
                             udp("127.0.0.1", 41234), udp("::1", 41235)}),
                {41234, 41235}},
           Case{ticket_with({udp("127.0.0.1", 41234)}), {41234, 0}},
           Case{ticket_with({udp("192.168.1.5", 41234)}), {0, 0}},
           Case{"kv1.not-a-ticket", {0, 0}},
           Case{"", {0, 0}},
       }) {
    const ServicePorts got = bound_ports_of_ticket(c.ticket);
    EXPECT_EQ(got.v4, c.ports.v4) << c.ticket;
    EXPECT_EQ(got.v6, c.ports.v6) << c.ticket;
  }
}

// A cancelled receive ends the service's child; the one started after it
// asks for the ports of the ticket senders were given, once.
TEST_F(DeskActions, TheServiceStartedAfterACancelAsksForItsOldPorts) {
  // Port 0 lets the system choose, so the settings cannot tell which port the first child had.
  // Only its ticket can.
  state.settings.recv_bind_port.set_text("0");
  const std::string ticket =
      ticket_with({udp("192.168.1.5", 41234), udp("127.0.0.1", 41234), udp("::1", 41235)});
  // The child prints the ticket as its output and then stays alive, as a running service would.
  script("out " + ticket + "\nhang\n");
  start_receive_service(state);
  // The ticket has to be read from the child's output before the cancel, or there would be no
  // ports to carry over.
  ASSERT_TRUE(desk.pump_until([&] { return !lan_shared_snapshot(state.lan).ticket.empty(); }));
  // Repeats the wind-down pass until the service's child has been reaped. The three ways of
  // stopping below share it.
  const auto ended = [&] {
    return desk.pump_until([&] {
      wind_down_jobs(state, desk.shell);
      return !state.children.contains("lan-recv");
    });
  };
  cancel_transfer(state, desk.shell, "lan-recv");
  // The desk's clock is moved by hand, so the wait granted to a cancelled child is over at once
  // and the next passes can end it.
  desk.clock->advance(std::chrono::seconds(5));  // it never ends by itself
  ASSERT_TRUE(ended());
  // The cancel itself asks for the new start; no switch or setting was touched.
  EXPECT_EQ(desk.shell.receive_service_starts, 1);

  start_receive_service(state);
  ASSERT_TRUE(desk.pump_until([&] { return recorded("pid").size() == 2; }));
  // The first child got the plain setting, 0, and no IPv6 option. The second got both ports of the
  // ticket, although the setting is still 0.
  EXPECT_EQ(arg_after("--bind-port", 0), "0");
  EXPECT_EQ(arg_after("--bind-port-v6", 0), "<none>");
  EXPECT_EQ(arg_after("--bind-port", 1), "41234");
  EXPECT_EQ(arg_after("--bind-port-v6", 1), "41235");

  // Any later start binds what the settings say.
  toggle_lan_receive_service(state);
  // Stopping by the switch is not a restart, so the ports are not carried over and the third child
  // is back to 0.
  ASSERT_TRUE(ended());
  start_receive_service(state);
  ASSERT_TRUE(desk.pump_until([&] { return recorded("pid").size() == 3; }));
  EXPECT_EQ(arg_after("--bind-port", 2), "0");
  EXPECT_EQ(arg_after("--bind-port-v6", 2), "<none>");

  // A port set while a cancel restarts it keeps nothing either.
  ASSERT_TRUE(desk.pump_until([&] { return !lan_shared_snapshot(state.lan).ticket.empty(); }));
  cancel_transfer(state, desk.shell, "lan-recv");
  // Changed between the cancel and the child's end. The new setting wins over the ticket's ports,
  // and the IPv6 port, which came only from the ticket, is dropped with them.
  set_setting(state, &Settings::recv_bind_port, uint16_t{47012});
  desk.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(ended());
  start_receive_service(state);
  ASSERT_TRUE(desk.pump_until([&] { return recorded("pid").size() == 4; }));
  EXPECT_EQ(arg_after("--bind-port", 3), "47012");
  EXPECT_EQ(arg_after("--bind-port-v6", 3), "<none>");
}

// A new receive folder reaches the running service: it restarts with the
// folder once no transfer of it is under way, on the ports of the ticket
// senders were given. The folder it runs with, or one that cannot take
// files, leaves it running.
TEST_F(DeskActions, ANewReceiveFolderRestartsTheServiceOnItsTicketsPorts) {
  // With a fixed port the carried-over ports could not be told from the setting; 0 makes the
  // difference visible.
  state.settings.recv_bind_port.set_text("0");
  const fs::path inbox = desk.dir / "inbox";
  const fs::path elsewhere = desk.dir / "elsewhere";
  fs::create_directories(inbox);
  fs::create_directories(elsewhere);
  // A path that exists but is a file, for the case where the folder must be refused.
  test::write_text(desk.dir / "a-file.txt", "x");
  script("out " + ticket_with({udp("127.0.0.1", 41234), udp("::1", 41235)}) + "\nhang\n");
  struct Case {
    const char* name;
    fs::path folder;
    bool receiving;  // when the folder changes
    bool restarts;
  };
  // The rows build on each other. The second moves the service to inbox, and only because of that
  // is inbox "the same folder" in the third. Reordering them changes what is expected.
  const Case cases[] = {
      {"idle", elsewhere, false, true},
      {"a receive under way", inbox, true, true},
      {"the same folder", inbox, false, false},
      {"a folder that cannot take files", desk.dir / "a-file.txt", false, false},
  };
  size_t children = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // True in the first round only: each later round finds the child that the round before it left
    // running.
    if (!state.children.contains("lan-recv")) {
      start_receive_service(state);
      ++children;
    }
    ASSERT_TRUE(desk.pump_until([&] { return !lan_shared_snapshot(state.lan).ticket.empty(); }));
    const int starts = desk.shell.receive_service_starts;
    // Stands in for a receive in progress. The service may not stop while it is set.
    state.jobs["lan-recv"].request_accepted = c.receiving;
    // Kept to show that a refused folder leaves the setting as it was. When the same folder is
    // chosen again, before and after are equal anyway.
    const fs::path before = state.settings.recv_out.get();

    // The result tells whether the folder was accepted, not whether something changed: choosing
    // the current folder again also returns true.
    EXPECT_EQ(set_receive_folder(state, c.folder.string()), c.folder != desk.dir / "a-file.txt");
    EXPECT_EQ(fs::path(state.settings.recv_out.get()), c.restarts ? c.folder : before);
    wind_down_jobs(state, desk.shell);
    if (c.receiving) {
      EXPECT_TRUE(state.children.contains("lan-recv")) << "the receive ends in the old folder";
      // The receive is over, so the next pass is free to stop the child and follow the new folder.
      state.jobs["lan-recv"].request_accepted = false;
      wind_down_jobs(state, desk.shell);
    }
    if (!c.restarts) {
      EXPECT_FALSE(state.receive_service.restarting());
      EXPECT_TRUE(state.children.contains("lan-recv"));
      continue;
    }
    ASSERT_TRUE(desk.pump_until([&] { return !state.children.contains("lan-recv"); }));
    EXPECT_EQ(desk.shell.receive_service_starts, starts + 1);
    // What the tick asked the shell for.
    start_receive_service(state);
    const size_t child = children++;
    ASSERT_TRUE(desk.pump_until([&] { return recorded("pid").size() == children; }));
    // The new folder and the old ports must arrive together, as a ticket already given to a sender
    // names those ports.
    EXPECT_EQ(fs::path(arg_after("--out", child)), c.folder);
    EXPECT_EQ(arg_after("--bind-port", child), "41234");
    EXPECT_EQ(arg_after("--bind-port-v6", child), "41235");
  }
  // One child from the first round plus one for each of the two rows that restart.
  EXPECT_EQ(recorded("pid").size(), 3u);
}

// After a receive it accepted has ended, each setting the service's
// command line carries restarts it on the ports of the ticket senders were
// given, and its next child carries the setting; other settings leave it
// running.
TEST_F(DeskActions, AfterAnAcceptedReceiveEachSettingOfItsCommandLineRestartsIt) {
  state.settings.recv_bind_port.set_text("0");
  const fs::path elsewhere = desk.dir / "elsewhere";
  fs::create_directories(elsewhere);
  script("out " + ticket_with({udp("127.0.0.1", 41234), udp("::1", 41235)}) + "\nhang\n");
  const std::string relay = "https://relay.example:8443/";
  // For options that have no value, such as --no-relay, where arg_after would return whatever
  // argument comes next. Counting "recv" alone is enough because this test starts no other kind of
  // child.
  const auto has_arg = [&](std::string_view flag, size_t child) {
    size_t seen = 0;
    for (const auto& arg : recorded("arg")) {
      if (arg == "recv") ++seen;
      if (seen == child + 1 && arg == flag) return true;
    }
    return false;
  };
  // A row with restarts false has an empty check, which must not be called; the loop leaves the
  // round before it gets there.
  struct Case {
    const char* name;
    std::function<void()> change;
    bool restarts;
    std::function<void(size_t child)> check;  // of the child started next
  };
  // Each row starts from the settings the rows before it left. The relay is added, switched off,
  // switched on and then removed, so these four must keep their order.
  const Case cases[] = {
      // Its save writes out what was missing (no relay list yet) as it reads.
      {"the settings page saved as it is",
       [&] {
         // After this save a value is present that was missing before, yet the command line made
         // from it stays the same. The service must compare what the child gets, not whether a
         // setting was written.
         change_settings(state, [](Settings& s) { (void)store_settings_page(s, false); });
         ASSERT_TRUE(state.settings.recv_relay.present());
       },
       false, {}},
      {"receive folder", [&] { ASSERT_TRUE(set_receive_folder(state, elsewhere.string())); }, true,
       [&](size_t child) { EXPECT_EQ(fs::path(arg_after("--out", child)), elsewhere); }},
      {"a relay added", [&] { EXPECT_TRUE(add_custom_relay(state, relay).changed); }, true,
       [&](size_t child) { EXPECT_EQ(arg_after("--relay-url", child), relay); }},
      {"relays off", [&] { set_setting(state, &Settings::recv_no_relay, true); }, true,
       [&](size_t child) {
         // The relay stays in the settings while relays are off, but its address must not reach
         // the child beside --no-relay. The next row shows that it was kept.
         EXPECT_TRUE(has_arg("--no-relay", child));
         EXPECT_FALSE(has_arg("--relay-url", child));
       }},
      {"relays on", [&] { set_setting(state, &Settings::recv_no_relay, false); }, true,
       [&](size_t child) { EXPECT_EQ(arg_after("--relay-url", child), relay); }},
      {"the relay removed", [&] { EXPECT_TRUE(remove_custom_relay(state, 0).changed); }, true,
       [&](size_t child) { EXPECT_FALSE(has_arg("--relay-url", child)); }},
      {"rendezvous address",
       [&] {
         set_setting(state, &Settings::recv_rendezvous, std::string("http://127.0.0.1:3392/"));
       },
       true,
       [&](size_t child) {
         EXPECT_EQ(arg_after("--rendezvous-url", child), "http://127.0.0.1:3392/");
       }},
      {"sending's relay use",
       [&] { set_setting(state, &Settings::send_no_relay, true); },
       false,
       {}},
      {"auto accept",
       [&] { set_setting(state, &Settings::auto_accept_requests, true); },
       false,
       {}},
  };
  start_receive_service(state);
  // The first child has index 0 and is counted here; change_idle_service raises the count with
  // each restart.
  size_t children = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ports to keep are read from the ticket, so the running child's ticket must have arrived
    // before the change.
    ASSERT_TRUE(desk.pump_until([&] { return !lan_shared_snapshot(state.lan).ticket.empty(); }));
    // A receive it accepted, ended.
    TransferJob& job = state.jobs.at("lan-recv");
    // Accepted first and then ended, in the order of a real receive. A flag left over from it
    // would hold back the restart.
    job.request_accepted = true;
    apply_job_event(job, job_event::RequestEnded{JobOutcome::Succeeded});
    const auto next = change_idle_service(c.change, c.restarts, children);
    if (!next) continue;
    // The checks in change_idle_service do not stop the test by themselves. Going on after a
    // failed one would read the record of a child that may not exist.
    ASSERT_FALSE(HasFailure());
    const size_t child = *next;
    c.check(child);
    EXPECT_EQ(arg_after("--bind-port", child), "41234");
    EXPECT_EQ(arg_after("--bind-port-v6", child), "41235");
  }
  // The first child plus the six rows that restart: folder, relay added, relays off, relays on,
  // relay removed and rendezvous address.
  EXPECT_EQ(recorded("pid").size(), 7u);
}

// The one rule for a running service: once idle, it restarts when what it
// would be started with now is not what its child got. Each change of its
// environment or of its port restarts it (on the ticket's ports, unless the
// port changed) and its next child carries the change; a token its own
// child reported, or a setting no child reads, leaves it running.
TEST_F(DeskActions, EachChangeOfWhatItsChildGetsRestartsTheIdleService) {
  state.settings.recv_bind_port.set_text("0");
  script("out " + ticket_with({udp("127.0.0.1", 41234), udp("::1", 41235)}) + "\nhang\n");
  // Values of earlier children stay in the record, so the last match is the one of the child just
  // started. The "=" keeps a longer variable name with the same beginning from matching.
  const auto last_env = [&](std::string_view name) {
    const auto values = recorded_with_prefix("env", std::string(name) + "=");
    return values.empty() ? std::string("<none>") : values.back();
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool restarts;
    // False only for the row that changes the port: there the ticket's ports must give way to the
    // setting.
    bool keeps_ports;
    std::function<void()> check;  // of the child started next
  };
  const Case cases[] = {
      {"device name",
       [&] { EXPECT_EQ(commit_device_name(state, "Lab"), DeviceNameCommit::saved); }, true, true,
       [&] { EXPECT_EQ(last_env("KORVA_DEVICE_NAME"), "KORVA_DEVICE_NAME=Lab"); }},
      {"language", [&] { set_setting(state, &Settings::language, Language::en); }, true, true,
       [&] { EXPECT_EQ(last_env("KORVA_ANNOUNCEMENT_LANG"), "KORVA_ANNOUNCEMENT_LANG=en"); }},
      {"transfer logs off", [&] { state.transfer_logs_enabled->store(false); }, true, true,
       [&] { EXPECT_EQ(last_env("KORVA_TRACE"), "KORVA_TRACE=warn"); }},
      {"identity code",
       [&] { set_setting(state, &Settings::remote_receive_code, std::string("HJKLMNPQ23")); },
       true, true,
       [&] { EXPECT_EQ(last_env("KORVA_IDENTITY_CODE"), "KORVA_IDENTITY_CODE=HJKLMNPQ23"); }},
      {"the token its child reported",
       [&] {
         // Fed in as if the child had printed it. The token ends up in the settings, but it came
         // from this very child; a restart for it would stop the child that had just reported it.
         handle_child_line(state, desk.shell, "lan-recv", "REMOTE_IDENTITY_TOKEN\ttoken-1");
         ASSERT_EQ(state.settings.remote_receive_token.get(), "token-1");
       },
       false, true, {}},
      {"local-network visibility",
       [&] { set_setting(state, &Settings::allow_lan_discovery, false); }, false, true, {}},
      {"the port to bind",
       [&] { set_setting(state, &Settings::recv_bind_port, uint16_t{47013}); }, true, false,
       [] {}},
  };
  start_receive_service(state);
  size_t children = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(desk.pump_until([&] { return !lan_shared_snapshot(state.lan).ticket.empty(); }));
    const auto next = change_idle_service(c.change, c.restarts, children);
    // Placed before the test for next, so that a row which should have left the service running,
    // and did not, ends the test as well.
    ASSERT_FALSE(HasFailure());
    if (!next) continue;
    const size_t child = *next;
    c.check();
    // For the device name the child gets 41234 and 41235. For the port row it gets 47013 and no
    // IPv6 option.
    EXPECT_EQ(arg_after("--bind-port", child), c.keeps_ports ? "41234" : "47013");
    EXPECT_EQ(arg_after("--bind-port-v6", child), c.keeps_ports ? "41235" : "<none>");
  }
  // Started as it now would be: nothing more to follow.
  ASSERT_TRUE(desk.pump_until([&] { return !lan_shared_snapshot(state.lan).ticket.empty(); }));
  // The last child was started with the current settings, so another pass must find no difference.
  // If it did, the service would restart over and over.
  wind_down_jobs(state, desk.shell);
  EXPECT_FALSE(state.receive_service.restarting());
  // The first child plus five restarts; the token and the visibility row add none.
  EXPECT_EQ(recorded("pid").size(), 6u);
}

// A rename, a new identity code or a new folder while the service receives
// leaves that receive to end with what its child was started with; the
// service restarts once it has ended (the new code's not before the
// renewal's wait).
TEST_F(DeskActions, AChangeDuringAReceiveWaitsForItsEnd) {
  // Made before the folder is chosen, since a folder that cannot take files is refused and would
  // start no restart.
  fs::create_directories(desk.dir / "elsewhere");
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"device name",
       [&] { EXPECT_EQ(commit_device_name(state, "Lab"), DeviceNameCommit::saved); }},
      {"identity code renewed", [&] { renew_identity_code(state, desk.shell); }},
      {"receive folder",
       [&] { EXPECT_TRUE(set_receive_folder(state, (desk.dir / "elsewhere").string())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_receive_service(state);
    ASSERT_TRUE(state.children.contains("lan-recv"));
    const int starts = desk.shell.receive_service_starts;
    // Set before the change, so that the change meets a busy service.
    state.jobs.at("lan-recv").request_accepted = true;

    c.change();
    // Long enough for a wait that belongs to the change itself to run out. What still holds the
    // service after it is the open receive alone.
    desk.clock->advance(std::chrono::minutes(1));
    // Runs the whole tick and not just wind_down_jobs, several times, because a stop might be put
    // off to a later tick.
    for (int tick = 0; tick < 3; ++tick) dispatch_ui_events(state, desk.shell);
    EXPECT_TRUE(state.children.contains("lan-recv")) << "the receive under way was stopped";
    // Asks whether stopping has begun. That a restart is wanted by now is allowed; acting on it is
    // not.
    EXPECT_FALSE(state.receive_service.stopping_to_restart());

    apply_job_event(state.jobs.at("lan-recv"), job_event::RequestEnded{JobOutcome::Succeeded});
    // Waits for both, the child gone and exactly one start asked for. The next round then starts
    // the service afresh.
    ASSERT_TRUE(desk.pump_until([&] {
      return !state.children.contains("lan-recv") &&
             desk.shell.receive_service_starts == starts + 1;
    }));
  }
}

TEST_F(DeskActions, SendPairingRefusalsLeaveNothingBehind) {
  state.settings.remote_receive_code.set_text("ABCDEFGH");  // not an identity code, still reserved
  // Eight characters, so it would do as a pairing code by its form. It can only be refused because
  // a favourite device has it.
  FavoriteDevice fav{.code = "ZZZZ9999", .alias = "Far", .endpoint_id = std::string(64, 'f')};
  state.favorites[fav.endpoint_id] = fav;
  SendTarget used{.key = "host:old", .name = "发送配对"};
  used.pairing_code = "QWERTY";
  // Ties the target to its host's job, though no such job exists in this test. The target alone is
  // enough to make its code count as used.
  used.host_job_key = "host:old";
  state.nearby_targets = {{"host:old", used}};
  state.selected_target_key = "host:old";

  // Input is cleaned before it is judged: separators go and letters become upper case. "ab-12"
  // becomes AB12 and is too short, "ABCDEFGH1" has nine characters and is too long, "qwe rty"
  // becomes the used QWERTY, and "abcd-efgh" becomes the reserved ABCDEFGH.
  for (auto [typed, notice] :
       {std::pair{"ab-12", "配对码必须是 6–8 位大写英文字母 A–Z 或数字 0–9。"},
        std::pair{"ABCDEFGH1", "配对码必须是 6–8 位大写英文字母 A–Z 或数字 0–9。"},
        std::pair{"qwe rty", "这个配对码已在本机使用，请换一个配对码。"},
        std::pair{"abcd-efgh", "此码已被身份码占用，请换一个临时配对码。"},
        std::pair{"zzzz9999", "此码已被身份码占用，请换一个临时配对码。"}}) {
    // Said on the status line, not in the notice dialog.
    const auto out = create_send_pairing(state, typed);
    EXPECT_EQ(render_message(kSourceLanguage, out.message), notice) << typed;
    EXPECT_EQ(render_message(kSourceLanguage, out.notice), "") << typed;
    EXPECT_FALSE(out.changed);
    // A refusal must come before anything is created: no job, no child, no new target, and the
    // earlier choice still stands.
    EXPECT_TRUE(state.jobs.empty());
    EXPECT_TRUE(state.children.empty());
    EXPECT_EQ(state.nearby_targets.size(), 1u);
    EXPECT_EQ(state.selected_target_key, "host:old");
  }
}

TEST_F(DeskActions, SendPairingStartsAHostAndBecomesTheChosenTarget) {
  // A fixed port, so that the first host takes it and the second one meets the conflict.
  state.settings.send_bind_port.set_text("4100");
  state.settings.send_rendezvous.set_text("  http://127.0.0.1:9/  ");
  const auto first = create_send_pairing(state, "ab 12 cd");
  ASSERT_TRUE(first.changed) << first.notice.source;
  ASSERT_EQ(state.jobs.size(), 1u);
  // The key is made up by the action, so the test takes it from the only job there is. The same
  // key names the job, the target and the target's host job.
  const std::string key = state.jobs.begin()->first;
  EXPECT_TRUE(key.starts_with("host:"));
  EXPECT_EQ(state.selected_page, "send");
  EXPECT_EQ(status_text(state), "正在创建发送配对 AB12CD…");
  const SendTarget& target = state.nearby_targets.at(key);
  EXPECT_EQ(target.pairing_code, "AB12CD");
  EXPECT_EQ(target.host_job_key, key);
  EXPECT_FALSE(target.ticket);
  // The code goes to the child in its environment. The two checks below make sure that it is not
  // among the arguments, neither behind its option nor as a value on its own.
  ASSERT_TRUE(recorded_has("env", "KORVA_ROOM_CODE=AB12CD"));
  EXPECT_EQ(arg_after("--room-code", 0), "<none>");
  EXPECT_TRUE(recorded_with_prefix("arg", "AB12CD").empty());
  EXPECT_EQ(arg_after("--bind-port", 0), "4100");
  EXPECT_EQ(arg_after("--rendezvous-url", 0), "http://127.0.0.1:9/");
  // The second host must not take the same port.
  ASSERT_TRUE(create_send_pairing(state, "XY34ZW").changed);
  ASSERT_TRUE(desk.pump_until([&] { return recorded("pid").size() == 2; }));
  ASSERT_TRUE(recorded_has("env", "KORVA_ROOM_CODE=XY34ZW"));
  // Port 0 lets the system pick a free one; two hosts cannot both bind 4100.
  EXPECT_EQ(arg_after("--bind-port", 1), "0");
  // Typed in lower case, it is still recognised as the code of the host that is running.
  EXPECT_EQ(render_message(kSourceLanguage, create_send_pairing(state, "xy34zw").message),
            "这个配对码已在本机使用，请换一个配对码。");
}

// Whatever was chosen, the new code is what the send button sends to; a
// code whose child cannot start gives the choice back.
TEST_F(DeskActions, ANewSendCodeIsChosenOverWhatWasChosenBefore) {
  SendTarget nearby{.key = "lan:cli-recv1", .name = "cli-recv1"};
  nearby.ticket = "kv1.x";
  FavoriteDevice fav{.code = "FAVCODE234", .alias = "Far", .endpoint_id = std::string(64, 'f')};
  state.favorites[fav.endpoint_id] = fav;
  int n = 0;
  // Four earlier choices: none, a key whose target has gone, a nearby device and a favourite. The
  // new code must replace each of them.
  for (const std::string& before : std::vector<std::string>{
           "", "lan:vanished", "lan:cli-recv1", "favorite:" + fav.endpoint_id}) {
    SCOPED_TRACE(before);
    state.nearby_targets = {{nearby.key, nearby}};
    state.selected_target_key = before;
    // Hosts of earlier rounds are still there, so a repeated code would be refused as used. The
    // two digits make it new, KV7SND10 to KV7SND13, and keep it at eight characters, the longest
    // allowed.
    const std::string code = "KV7SND" + std::to_string(10 + n);
    const std::string unstarted = "KV7FAL" + std::to_string(10 + n++);
    ASSERT_TRUE(create_send_pairing(state, code).changed);
    const auto made = std::find_if(state.nearby_targets.begin(), state.nearby_targets.end(),
                                   [&](const auto& t) { return t.second.pairing_code == code; });
    ASSERT_NE(made, state.nearby_targets.end());
    EXPECT_EQ(state.selected_target_key, made->first);

    // The second code is well formed and unused, so the failure can only come from the start of
    // the child. That is the case where the choice has already been at stake.
    state.job_object_ready = false;  // no child can start
    state.selected_target_key = before;
    EXPECT_FALSE(create_send_pairing(state, unstarted).changed);
    EXPECT_EQ(state.selected_target_key, before);
    // Put back, or the next round could not start its first code either.
    state.job_object_ready = true;
  }
}

TEST_F(DeskActions, PairingSendWritesThePlanOnceTheRoomIsOpen) {
  // The child reports its room, reads its input up to the line "." and then stays alive. That lets
  // the test see the complete plan.
  script("out room code: PLAN42\nawait .\nhang\n");
  ASSERT_TRUE(create_send_pairing(state, "plan42").changed);
  const std::string key = state.jobs.begin()->first;
  const fs::path a = file("a b.txt");
  const fs::path folder = desk.dir / "files";
  // The folder holds the file as well. Both are sent as separate items, one of each kind.
  for (auto [path, kind] : {std::pair{a, ItemKind::File}, std::pair{folder, ItemKind::Folder}}) {
    SendListItem item;
    item.path = path;
    item.kind = kind;
    item.id = state.next_send_item_id++;
    state.send_items.push_back(item);
  }
  // Before the room is open the pairing is not ready.
  EXPECT_EQ(render_message(kSourceLanguage, start_send_to_selected(state, "").notice), "发送配对尚未准备好，请稍后再试。");
  // Refused because the room is not open yet, so the items stay in the list for the next try.
  EXPECT_EQ(state.send_items.size(), 2u);
  ASSERT_TRUE(desk.pump_until([&] { return state.jobs.at(key).room_ready; }));

  const auto out = start_send_to_selected(state, "hello");
  ASSERT_TRUE(out.changed) << out.notice.source;
  EXPECT_TRUE(state.jobs.at(key).transfer_begun);
  // The pairing is used up once its plan is written; as a target left in the panel it could be
  // chosen again. With it goes the selection.
  EXPECT_FALSE(state.nearby_targets.contains(key)) << "the pairing leaves the device panel";
  EXPECT_EQ(state.selected_target_key, "");
  ASSERT_FALSE(state.outgoing_tasks.empty());
  EXPECT_EQ(state.outgoing_tasks.back().row_key, key);
  // Writing the plan does not mean that someone has joined, so the row waits for the peer and does
  // not show a running transfer.
  EXPECT_EQ(refresh::shown_row_status(state, state.outgoing_tasks.back()), TaskStatus::WaitingForPeer);
  // The "." is the last line of the plan, so once it is recorded the lines before it are too.
  ASSERT_TRUE(recorded_has("stdin", "."));
  const auto rows = recorded("stdin");
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_TRUE(rows[0].starts_with("text\t"));
  // The path is encoded, so a blank, tab or line break in a name cannot split the row. The
  // folder's row has the same form, and the kind is not written.
  EXPECT_EQ(rows[1], "file\t" + base64url_encode(a.string()));
  EXPECT_EQ(rows[2], "file\t" + base64url_encode(folder.string()));
  // Skips the five characters of "text" and the tab. What follows is the path of a file that holds
  // the message, not the message itself.
  const auto text = base64url_decode(rows[0].substr(5));
  EXPECT_EQ(test::read_text(std::string(text.begin(), text.end())), "hello");
  EXPECT_EQ(rows[3], ".");

  // One pairing carries one batch.
  SendTarget again{.key = key, .name = "发送配对"};
  // Brings the used pairing back as a target by hand, because the send removed it. The refusal
  // must then come from its job, which has begun its transfer.
  again.host_job_key = key;
  state.nearby_targets[key] = again;
  state.selected_target_key = key;
  // Gives the list an item again, so that an empty list cannot be the reason for the refusal.
  state.send_items.push_back(state.jobs.at(key).send_items.front());
  EXPECT_EQ(render_message(kSourceLanguage, start_send_to_selected(state, "").notice), "发送配对尚未准备好，请稍后再试。");
  // Now the target points to a job that no longer exists, which is a closed pairing and gets a
  // message of its own.
  state.jobs.erase(key);
  EXPECT_EQ(render_message(kSourceLanguage, start_send_to_selected(state, "").notice), "发送配对已关闭，请重新创建。");
}

// A plan the pairing's child cannot take is refused and leaves no task row:
// its pairing ends without a transfer, so nothing would ever settle the row.
TEST_F(DeskActions, APlanThePairingCannotTakeLeavesNoTaskRow) {
  script("out room code: PLAN43\nhang\n");
  ASSERT_TRUE(create_send_pairing(state, "plan43").changed);
  const std::string key = state.jobs.begin()->first;
  SendListItem item;
  item.path = file("a.txt");
  item.kind = ItemKind::File;
  item.id = state.next_send_item_id++;
  state.send_items.push_back(item);
  // The plan is only written to an open room; sent earlier, the attempt would be refused for
  // another reason and never reach the pipe.
  ASSERT_TRUE(desk.pump_until([&] { return state.jobs.at(key).room_ready; }));
  // Its input goes to a pipe nobody reads.
  int unread[2];
  // With its reading end closed, a write to the pipe fails at once with EPIPE, provided SIGPIPE
  // does not end the process.
  ASSERT_EQ(::pipe(unread), 0);
  ::close(unread[0]);
  ChildProcess& child = state.children.at(key);
  ::close(child.stdin_fd);
  // The old descriptor was closed just above so that it does not leak. The pipe's writing end now
  // belongs to the child's entry and must not be closed here as well.
  child.stdin_fd = unread[1];

  const auto out = start_send_to_selected(state, "");
  EXPECT_EQ(render_message(kSourceLanguage, out.notice), "无法启动发送任务：写入发送计划失败。");
  // The job must not look as if it had started, and the item stays in the list so that nothing the
  // user picked is lost.
  EXPECT_FALSE(state.jobs.at(key).transfer_begun);
  EXPECT_TRUE(state.outgoing_tasks.empty());
  EXPECT_EQ(state.send_items.size(), 1u);
}

TEST_F(DeskActions, RemoteDeviceCheckStartsOnlyForANewWellFormedCode) {
  state.settings.remote_receive_code.set_text("OWNCODE234");
  FavoriteDevice fav{.code = "FAVCODE234", .alias = "Far", .endpoint_id = std::string(64, 'f')};
  state.favorites[fav.endpoint_id] = fav;
  std::vector<std::pair<std::string, std::string>> started;
  // Takes the place of the starter that would run a check. It notes the arguments and reports no
  // result, so a started check stays pending.
  const IdentityCheckStarter start = [&](std::string rendezvous, std::string code) {
    started.emplace_back(std::move(rendezvous), std::move(code));
  };
  state.settings.send_rendezvous.set_text("http://127.0.0.1:9");

  struct Case {
    std::string typed;
    std::string message;
    bool error_line;
  };
  // The first code is nine characters long once cleaned. The other two are well formed but already
  // known, this device's own and a favourite's, and only the malformed one also sets the error
  // line of the page.
  for (const Case& c :
       {Case{"abcd-efgh-2", "身份码必须为 10 位大写英文字母 A–Z 或数字 0–9。", true},
        Case{"own code 234", "不能添加本机身份码。", false},
        Case{"FAVCODE234", "此设备已在常用设备中。", false}}) {
    start_remote_device_check(state, c.typed, start);
    EXPECT_EQ(render_message(kSourceLanguage, state.remote_dialogs.add_remote_status), c.message) << c.typed;
    EXPECT_EQ(say(state, state.receive_error), c.error_line ? c.message : "") << c.typed;
    EXPECT_FALSE(state.remote_dialogs.add_remote_checking);
  }
  // None of the three may reach the starter.
  EXPECT_TRUE(started.empty());

  start_remote_device_check(state, "  new-code-234 ", start);
  ASSERT_EQ(started.size(), 1u);
  // The starter gets the cleaned code, so "  new-code-234 " arrives as NEWCODE234 together with
  // the rendezvous address from the settings.
  EXPECT_EQ(started[0], (std::pair<std::string, std::string>{"http://127.0.0.1:9", "NEWCODE234"}));
  EXPECT_TRUE(state.remote_dialogs.add_remote_checking);
  EXPECT_EQ(say(state, state.remote_dialogs.add_remote_status), "正在验证身份码…");
  // The first check has not answered yet, so its code is still pending and a second one must not
  // be started.
  start_remote_device_check(state, "NEWCODE234", start);
  EXPECT_EQ(started.size(), 1u) << "one check per code";
  EXPECT_EQ(say(state, state.remote_dialogs.add_remote_status), "此身份码正在验证或已验证。");

  // A thread that cannot start leaves no code behind.
  start_remote_device_check(state, "THIRD23456",
                            [](std::string, std::string) { throw Error("no thread"); });
  // If the code stayed pending after the failed start, each new try would be told that it is
  // already being checked.
  EXPECT_FALSE(state.identity_checks_pending.contains("THIRD23456"));
  EXPECT_EQ(say(state, state.receive_error), "无法启动身份码验证，请重试。");
  EXPECT_FALSE(state.remote_dialogs.add_remote_checking);
}

TEST_F(DeskActions, DeviceStatusExplainsTheStateAndTheLastTransfer) {
  FavoriteDevice on{.code = "ONLINE2345", .alias = "On", .endpoint_id = std::string(64, 'a')};
  on.ticket = "kv1.x";
  FavoriteDevice moved{.code = "MOVED23456", .alias = "Moved", .endpoint_id = std::string(64, 'b')};
  moved.identity_changed = true;
  state.favorites = {{on.endpoint_id, on}, {moved.endpoint_id, moved}};
  // The list is deliberately not in order of time. The failure finished at 5 and is the latest,
  // although a success from 3 is stored after it.
  for (auto [peer, ok, at, message] :
       {std::tuple{"On", true, 1u, ""}, std::tuple{"On", false, 5u, "连接超时"},
        std::tuple{"On", true, 3u, ""}}) {
    HistoryRecord r;
    r.peer_name = peer;
    r.outcome = ok ? HistoryOutcome::Succeeded : HistoryOutcome::Failed;
    r.finished_at_ms = at;
    r.status_message = message;
    state.history.push_back(r);
  }
  // An unknown favourite and a key that is no favourite both return false and leave the notice
  // empty, so the caller can tell that there is nothing to show.
  EXPECT_FALSE(explain_device_status(state, "favorite:" + std::string(64, 'c'), state.notice));
  EXPECT_FALSE(explain_device_status(state, "lan:none", state.notice));
  EXPECT_EQ(render_message(kSourceLanguage, state.notice), "");

  ASSERT_TRUE(explain_device_status(state, "favorite:" + on.endpoint_id, state.notice));
  // One line each for the state, the outcome of the latest transfer and the message stored with
  // it.
  EXPECT_EQ(render_message(kSourceLanguage, state.notice), "设备在线，可以发送。\n最近一次传输失败。\n连接超时");
  ASSERT_TRUE(explain_device_status(state, "favorite:" + moved.endpoint_id, state.notice));
  // Replaces the earlier notice instead of adding to it. No record carries the name Moved, so the
  // second line says that there is no transfer yet.
  EXPECT_EQ(render_message(kSourceLanguage, state.notice), "远端身份已变化，请重新配对。\n还没有与该设备的传输记录。");
  state.settings.language.set_text("en");
  ASSERT_TRUE(explain_device_status(state, "favorite:" + moved.endpoint_id, state.notice));
  // The notice has two sentences, and both must be translated. Looking for a piece of the second
  // one catches a notice of which only the first part was.
  EXPECT_EQ(say(state, state.notice).find("还没有"), std::string::npos) << say(state, state.notice);
}

}  // namespace
}  // namespace korva::desktop
