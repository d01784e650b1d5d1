// What users do in the desktop, start to end: each journey starts the real
// desktop (twice where it is about a restart) and checks what it shows and
// what it leaves on disk. The clicking is in journeys/driver/.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "core/base64.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/history/kept_partials.hpp"
#include "desktop/base/lan/datagrams.hpp"
#include "desktop/base/lan/sockets.hpp"
#include "engine/common/bind.hpp"
#include "journeys/cli_peer.hpp"
#include "journeys/desktop_run.hpp"
#include "journeys/session/session_bus.hpp"
#include "support/relay_process.hpp"
#include "support/rendezvous_server.hpp"

namespace korva::test {
namespace {

class Journeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_own_network()) GTEST_SKIP() << "no network namespace of our own";
  }
};

TEST_F(Journeys, TheGuideOnceDismissedStaysAwayAfterARestart) {
  Desktop desktop;
  desktop.run("guide-first-start");
  EXPECT_EQ(desktop.settings()["sendQuickGuideDismissed"], "true");
  desktop.run("guide-next-start");
}

TEST_F(Journeys, RefreshingNearbyDevicesStartsASearch) {
  Desktop desktop;
  desktop.run("refresh-nearby");
}

TEST_F(Journeys, PastedPicturesJoinTheSendListByKeysAndByMenu) {
  Desktop desktop;
  desktop.run("paste-pictures");
  size_t stored = 0;
  for (const auto& entry : std::filesystem::directory_iterator(desktop.data_dir() / "pending")) {
    stored += entry.path().extension() == ".png" ? 1 : 0;
  }
  EXPECT_EQ(stored, 2u);
}

TEST_F(Journeys, EachThumbnailOfAMixedListPreviewsItsOwnPicture) {
  Desktop desktop;
  test::write_text_file(desktop.home() / "Documents" / "report.txt", "quarterly");
  desktop.run("preview-mixed-list");
}

TEST_F(Journeys, DroppedFilesAreListed) {
  Desktop desktop;
  test::write_text_file(desktop.home() / "Documents" / "report.txt", "quarterly");
  test::write_text_file(desktop.home() / "Documents" / "notes.md", "# notes");
  desktop.run("drop-files");
}

TEST_F(Journeys, FilesAndAFolderArePickedWithTheButtons) {
  Desktop desktop;
  test::write_text_file(desktop.home() / "Documents" / "report.txt", "quarterly");
  test::write_text_file(desktop.home() / "Documents" / "notes.md", "# notes");
  test::write_text_file(desktop.home() / "Pictures" / "beach.jpg", "not really a picture");
  desktop.run("add-by-picker");
}

// The table of settings is in the driver: each is changed on the page,
// saved at once, and shown again after the restart.
// What the page stores without showing it (the connection tuning, and the
// close action where there is no tray) stays as the file had it.
TEST_F(Journeys, EverySettingChangedOnThePageSurvivesARestart) {
  Desktop desktop;
  std::filesystem::create_directories(desktop.home() / "Inbox");
  const desktop::SettingEntries unseen = {{"sendRendezvous", "http://127.0.0.1:3391/"},
                                      {"recvRendezvous", "http://127.0.0.1:3392/"},
                                      {"sendBindPort", "47011"},
                                      {"recvBindPort", "47012"},
                                      {"tries", "3"},
                                      {"probeSecs", "5"},
                                      {"observeSecs", "2"},
                                      {"sendNoRelay", "true"},
                                      {"recvNoRelay", "true"},
                                      {"closeAction", "exit"}};
  desktop.write_settings(unseen);
  desktop.run("settings-change-each");
  desktop.run("settings-after-restart");
  const desktop::SettingEntries after = desktop.settings();
  for (const auto& [key, value] : unseen) {
    EXPECT_EQ(after.count(key) != 0 ? after.at(key) : "(none)", value) << key;
  }
}

// Two desktops on the test's own network, each in its own home.
struct TwoDesks {
  Desktop sender;
  Desktop receiver;
  TwoDesks() {
    write_text_file(sender.home() / "Documents" / "report.txt", "quarterly");
    std::filesystem::create_directories(receiver.home() / "Inbox");
    sender.write_settings({{"deviceName", "Sender Desk"}, {"language", "zh-CN"}});
    receiver.write_settings({{"deviceName", "Receiver Desk"},
                             {"language", "zh-CN"},
                             {"recvOut", (receiver.home() / "Inbox").string()}});
  }
  void run(const std::string& send_journey, const std::string& receive_journey) {
    receiver.set_env("KORVA_JOURNEY_PEER_RESULT", sender.result_file().string());
    receiver.start(receive_journey);
    sender.start(send_journey);
    sender.finish(150s);
    receiver.finish(60s);
  }
};

TEST_F(Journeys, AFileSentToANearbyDeviceIsAcceptedAndArrives) {
  TwoDesks desks;
  desks.run("send-to-nearby", "accept-request");
  EXPECT_EQ(read_file(desks.receiver.home() / "Inbox" / "report.txt"), "quarterly");
}

// The sender's card and history count the 1,000 files it sent, not the
// rows the window still lists.
TEST_F(Journeys, AThousandFileFolderSentToANearbyDeviceIsCountedAsAThousand) {
  TwoDesks desks;
  const auto photos = desks.sender.home() / "Documents" / "photos";
  for (int i = 0; i < 1000; ++i) {
    write_text_file(photos / ("p" + std::to_string(i) + ".jpg"), std::to_string(i));
  }
  desks.run("send-folder-to-nearby", "accept-folder");
  const auto sent = desktop::read_history_file(desks.sender.data_dir());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].succeeded());
  EXPECT_EQ(sent[0].status_message, "包含 1000 个项目");
  // What the entry's folder row shows.
  ASSERT_EQ(sent[0].items.size(), 1u);
  EXPECT_EQ(sent[0].items[0].files, std::optional<uint64_t>(1000));
}

TEST_F(Journeys, ADeclinedRequestLeavesNothingBehind) {
  TwoDesks desks;
  desks.run("send-to-nearby-declined", "decline-request");
  EXPECT_FALSE(std::filesystem::exists(desks.receiver.home() / "Inbox" / "report.txt"));
}

// A large file takes the sender a while to prepare; its card counts the file
// meanwhile. The receiver declines it.
TEST_F(Journeys, APreparingSendCountsWhatItWasStartedWith) {
  TwoDesks desks;
  const auto big = desks.sender.home() / "Documents" / "big.iso";
  // Sparse: it costs the disk nothing until the snapshot is made.
  write_text_file(big, "");
  std::filesystem::resize_file(big, 1024u << 20);
  desks.run("send-large-to-nearby-declined", "decline-request");
}

TEST_F(Journeys, APairingCodeReceiveCanBeCancelled) {
  RendezvousServer rendezvous;
  Desktop desktop;
  desktop.write_settings({{"language", "zh-CN"},
                          {"recvRendezvous", rendezvous.base_url()},
                          {"sendRendezvous", rendezvous.base_url()}});
  desktop.run("pairing-receive-cancel");
}

TEST_F(Journeys, AnUnknownPairingCodeIsSaidAtOnce) {
  RendezvousServer rendezvous;
  Desktop desktop;
  desktop.write_settings({{"language", "zh-CN"},
                          {"recvRendezvous", rendezvous.base_url()},
                          {"sendRendezvous", rendezvous.base_url()}});
  desktop.run("pairing-receive-unknown");
}

// A sender on the command line offers a file under a pairing code; the code
// is typed on the receive page.
TEST_F(Journeys, AFileOfferedUnderAPairingCodeIsReceived) {
  RendezvousServer rendezvous;
  CliPeer sender("Code Sender", rendezvous.base_url());
  const auto file = sender.dir() / "plan.txt";
  write_text_file(file, "by pairing code");
  const auto host = sender.start({"host", "--room-code", "AB3DEF7H"});
  ASSERT_TRUE(host->wait_for_stdout("empty room ready", 60s))
      << host->stdout_text() << host->stderr_text();
  // The items the sender chose, then the end of the list.
  host->write_stdin("file\t" + base64url_encode(file.string()) + "\n.\n");
  Desktop desktop;
  const auto inbox = desktop.home() / "Inbox";
  std::filesystem::create_directories(inbox);
  desktop.write_settings({{"language", "zh-CN"},
                          {"allowLanDiscovery", "false"},
                          {"recvOut", inbox.string()},
                          {"recvNoRelay", "true"},
                          {"recvRendezvous", rendezvous.base_url()},
                          {"sendRendezvous", rendezvous.base_url()}});
  desktop.run("pairing-receive");
  const ProcessResult sent = host->wait(60s);
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  const auto entries = desktop::read_history_file(desktop.data_dir());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].succeeded());
  EXPECT_EQ(entries[0].direction, desktop::HistoryDirection::Received);
}

TEST_F(Journeys, AFavouriteAddedByCodeIsRenamedAndUnpinned) {
  RendezvousServer rendezvous;
  CliPeer far("Desk Far Away", rendezvous.base_url());
  // A new identity code registers as the desktop registers its own.
  far.set_env("KORVA_IDENTITY_TOKEN_IPC", "1");
  const auto peer = far.start({"recv", "--loop", "--identity-code", "FAV7DESK23", "--out",
                               (far.dir() / "in").string()});
  const std::string id = printed_after(*peer, "endpoint id: ");
  ASSERT_TRUE(peer->wait_for_stdout("identity code FAV7DESK23 is online", 60s))
      << peer->stdout_text() << peer->stderr_text();
  Desktop desktop;
  desktop.write_settings({{"language", "zh-CN"},
                          {"recvRendezvous", rendezvous.base_url()},
                          {"sendRendezvous", rendezvous.base_url()}});
  desktop.set_env("KORVA_JOURNEY_PEER_ID", id);
  desktop.run("favourite-by-code");
}

// Whether the child has not ended yet, without reaping it.
bool running(const ChildProcess& child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Whether no process `pid` runs any more (gone, or ended and not yet reaped).
bool process_gone(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// How many files directly in `folder` end in `extension`.
size_t holds_file_with(const std::filesystem::path& folder, const std::string& extension) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    n += e.path().extension() == extension ? 1 : 0;
  }
  return n;
}

// A peer on the command line slowed down once its data flows: the transfer
// runs for as long as the journey needs, as over a slow network.
struct Slowed {
  std::unique_ptr<ChildProcess> child;
  std::atomic<bool> stop{false};
  std::thread throttle;
  // From now on it runs 20 ms in every 400.
  void slow_down() {
    throttle = std::thread([this] {
      while (!stop && running(*child)) {
        child->signal(SIGSTOP);
        std::this_thread::sleep_for(380ms);
        child->signal(SIGCONT);
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  // Lets it run at full speed and waits for its end.
  ProcessResult finish() {
    stop = true;
    if (throttle.joinable()) throttle.join();
    if (!child) return {};
    child->signal(SIGCONT);
    return child->wait(60s);
  }
  ~Slowed() { finish(); }
};

// The desktop receives under its identity code, accepting at once unless
// told otherwise, from senders on the command line.
struct ReceivingDesk {
  static constexpr const char* kCode = "RCVDESK234";
  RendezvousServer rendezvous;
  Desktop desktop;
  CliPeer big{"Big Sender", rendezvous.base_url()};
  std::filesystem::path payload = big.dir() / "payload.bin";

  // Relays allowed or not; the desktop lists none.
  explicit ReceivingDesk(bool relays = false, bool accepts_at_once = true) {
    desktop.write_settings({{"language", "zh-CN"},
                            {"autoAcceptRequests", accepts_at_once ? "true" : "false"},
                            {"allowLanDiscovery", "false"},
                            {"recvOut", inbox().string()},
                            {"recvNoRelay", relays ? "false" : "true"},
                            {"recvRendezvous", rendezvous.base_url()},
                            {"remoteReceiveCode", kCode}});
    // Sparse: it costs the sender no disk.
    write_text_file(payload, "");
    std::filesystem::resize_file(payload, 512u << 20);
  }
  std::filesystem::path inbox() const { return desktop.home() / "Inbox"; }
  std::vector<std::string> send(const std::filesystem::path& file) const {
    return {"send", "--room", kCode, file.string()};
  }
  bool partial_started() const { return partials_hold(".part"); }
  // A checkpoint of the partial is on disk: what a resume needs.
  bool checkpoint_taken() const { return partials_hold(".meta0") || partials_hold(".meta1"); }
  bool partials_hold(const std::string& extension) const {
    return holds_file_with(inbox() / ".korvaline-partials", extension) > 0;
  }
  // The large send, slowed down.
  using SlowSend = Slowed;
  // Starts it again while the desktop's code is not registered yet; once its
  // data reaches the desktop, it runs 20 ms in every 400.
  void start_slow_send(SlowSend& slow, const std::vector<std::string>& extra = {}) const {
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (!partial_started()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the large send never reached the desktop";
        return;
      }
      if (!slow.child || !running(*slow.child)) {
        std::vector<std::string> args = send(payload);
        args.insert(args.end(), extra.begin(), extra.end());
        slow.child = big.start(args);
      }
      std::this_thread::sleep_for(5ms);
    }
    slow.slow_down();
  }
  // Starts the "quit-while-receiving" journey, which quits once the large
  // receive runs and the desktop is told a checkpoint of it is on disk, and
  // the slow send it quits during; returns once the desktop has ended.
  void quit_while_receiving(SlowSend& slow) {
    const auto notes = desktop.home().parent_path() / "journey-notes.txt";
    desktop.set_env("KORVA_JOURNEY_NOTES", notes.string());
    desktop.start("quit-while-receiving");
    start_slow_send(slow);
    for (int i = 0; i < 900 && !checkpoint_taken(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(checkpoint_taken()) << "no checkpoint of the large receive";
    std::ofstream(notes, std::ios::app) << "checkpoint on disk\n";
    desktop.finish();
  }
  // The history entries of the large send.
  std::vector<desktop::HistoryRecord> large_entries() const {
    std::vector<desktop::HistoryRecord> out;
    for (auto& r : desktop::read_history_file(desktop.data_dir())) {
      if (r.peer_name == "Big Sender") out.push_back(std::move(r));
    }
    return out;
  }
};

// The tasks window while the desktop receives; the large receive is
// cancelled there. The sender's result.
ProcessResult cancel_in_tasks_window(ReceivingDesk& desk) {
  desk.desktop.start("tasks-window");
  CliPeer small("Small Sender", desk.rendezvous.base_url());
  write_text_file(small.dir() / "notes.txt", "minutes");
  const ProcessResult sent = small.run_until_done(desk.send(small.dir() / "notes.txt"), 90s);
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  // The journey has looked at the finished receive.
  for (int i = 0; i < 900 && read_file(desk.desktop.launched()).find("ShowItems") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ReceivingDesk::SlowSend slow;
  desk.start_slow_send(slow);
  for (int i = 0; i < 1200 && slow.child && running(*slow.child); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  const ProcessResult stopped = slow.finish();
  desk.desktop.finish();
  return stopped;
}

TEST_F(Journeys, TheTasksWindowCancelsARunningTaskAndShowsAFinishedOne) {
  ReceivingDesk desk;
  const ProcessResult stopped = cancel_in_tasks_window(desk);
  EXPECT_NE(stopped.exit_code, 0) << stopped.out;
}

TEST_F(Journeys, ACancelledSlowReceiveTellsTheSenderAndLeavesOneHistoryEntry) {
  ReceivingDesk desk;
  const ProcessResult stopped = cancel_in_tasks_window(desk);
  EXPECT_NE(stopped.out.find("receiver cancelled transfer"), std::string::npos) << stopped.out;
  const auto entries = desk.large_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].cancelled());
  EXPECT_FALSE(entries[0].succeeded());
}

TEST_F(Journeys, QuittingWhileReceivingStopsTheTransferAndKeepsThePartial) {
  ReceivingDesk desk;
  ReceivingDesk::SlowSend slow;
  desk.quit_while_receiving(slow);
  // The desktop's receiving child ended with it.
  const std::string log =
      read_file(desk.desktop.data_dir() / "logs" / "korva-line-ui-lifecycle.log");
  const std::string marker = "key=lan-recv; pid=";
  ASSERT_NE(log.rfind(marker), std::string::npos) << log;
  const pid_t child = static_cast<pid_t>(std::atol(log.c_str() + log.rfind(marker) + marker.size()));
  for (int i = 0; i < 50 && !process_gone(child); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(process_gone(child)) << child;
  const ProcessResult stopped = slow.finish();
  EXPECT_NE(stopped.exit_code, 0) << stopped.out;
  EXPECT_TRUE(desk.partial_started());
  const auto entries = desk.large_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].cancelled());
  EXPECT_FALSE(entries[0].succeeded());
}

// Quitting while a file arrives: the entry names that file, not the
// receive folder, and says its partial is kept for a resume.
TEST_F(Journeys, QuittingWhileReceivingNamesTheFileAndSaysThePartialIsKept) {
  ReceivingDesk desk;
  ReceivingDesk::SlowSend slow;
  desk.quit_while_receiving(slow);
  slow.finish();
  const auto entries = desk.large_entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries[0];
  EXPECT_TRUE(entry.cancelled());
  EXPECT_EQ(entry.title, "payload.bin");
  EXPECT_EQ(entry.kind, "file");
  ASSERT_EQ(entry.items.size(), 1u);
  EXPECT_EQ(entry.items[0].kind, "file");
  // Never written: listed by name, where it was to go the entry's location.
  EXPECT_EQ(entry.items[0].path, "");
  EXPECT_EQ(entry.location, (desk.inbox() / "payload.bin").string());
  EXPECT_TRUE(desktop::says_partials_kept(entry)) << entry.status_message;
  // The history page says so at the next start.
  desk.desktop.run("kept-partial-after-restart");
}

// The sender cancels part-way: both sides say it was the sender, the
// desktop keeps one entry of it, cancelled, and still receives.
TEST_F(Journeys, ASendersCancelPartWayIsShownAsTheSendersAndLeavesOneHistoryEntry) {
  ReceivingDesk desk;
  desk.desktop.start("sender-cancels-a-receive");
  ReceivingDesk::SlowSend slow;
  desk.start_slow_send(slow, {"--cancel-stdin"});
  ASSERT_TRUE(slow.child);
  ASSERT_TRUE(slow.child->write_stdin("CANCEL\n"));
  const ProcessResult stopped = slow.finish();
  CliPeer small("Small Sender", desk.rendezvous.base_url());
  write_text_file(small.dir() / "notes.txt", "minutes");
  const ProcessResult sent = small.run_until_done(desk.send(small.dir() / "notes.txt"), 90s);
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  desk.desktop.finish();
  EXPECT_NE(stopped.exit_code, 0);
  EXPECT_NE(stopped.out.find("TRANSFER_CANCELLED_BY_SENDER"), std::string::npos) << stopped.out;
  const auto entries = desk.large_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].cancelled());
  EXPECT_FALSE(entries[0].succeeded());
}

// The receiver's window is usually hidden: a receive the receive service
// finished is told by a notification of the desktop session.
TEST_F(Journeys, AReceiveServiceSuccessRaisesANotification) {
  SessionBus bus;
  if (const std::string why = bus.start(); !why.empty()) GTEST_SKIP() << why;
  ReceivingDesk desk;
  desk.desktop.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const auto notes = desk.desktop.home().parent_path() / "journey-notes.txt";
  desk.desktop.set_env("KORVA_JOURNEY_NOTES", notes.string());
  desk.desktop.start("receive-service-notifies");
  CliPeer small("Small Sender", desk.rendezvous.base_url());
  write_text_file(small.dir() / "notes.txt", "minutes");
  const ProcessResult sent = small.run_until_done(desk.send(small.dir() / "notes.txt"), 90s);
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_TRUE(bus.shown("KorvaLine · 接收成功", 60s)) << bus.notifications();
  // The journey ends once the notification has been heard (or given up on).
  std::ofstream(notes, std::ios::app) << "notified\n";
  desk.desktop.finish();
  EXPECT_EQ(read_file(desk.inbox() / "notes.txt"), "minutes");
}

// A sender whose request is on the desktop's screen is killed, and a second
// one sends. Once the first one's connection has timed out, the second's
// request is shown in its place; what the user accepts there is what
// arrives and what the history keeps.
TEST_F(Journeys, AGoneSendersRequestGivesWayToTheNextOne) {
  ReceivingDesk desk(false, false);
  const auto notes = desk.desktop.home().parent_path() / "journey-notes.txt";
  desk.desktop.set_env("KORVA_JOURNEY_NOTES", notes.string());
  desk.desktop.start("a-gone-senders-request-gives-way");
  const auto told = [&](const std::string& note) {
    return read_file(notes).find(note + "\n") != std::string::npos;
  };
  CliPeer gone("Gone Sender", desk.rendezvous.base_url());
  write_text_file(gone.dir() / "xt_CONNMARK.h", std::string(23, '#'));
  // Started again while the desktop's code is not registered yet.
  std::unique_ptr<ChildProcess> first;
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!told("first request shown") && std::chrono::steady_clock::now() < end) {
    if (!first || !running(*first)) first = gone.start(desk.send(gone.dir() / "xt_CONNMARK.h"));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(told("first request shown")) << read_file(desk.desktop.result_file());
  first->signal(SIGKILL);
  (void)first->wait(30s);

  CliPeer second("Second Sender", desk.rendezvous.base_url());
  write_text_file(second.dir() / "r3.bin", std::string(3'000'000, 'r'));
  const ProcessResult sent = second.start(desk.send(second.dir() / "r3.bin"))->wait(240s);
  std::ofstream(notes, std::ios::app) << "sender ended\n";
  desk.desktop.finish();
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_EQ(read_file(desk.inbox() / "r3.bin"), std::string(3'000'000, 'r'));
  EXPECT_FALSE(std::filesystem::exists(desk.inbox() / "r3(1).bin"));
  EXPECT_FALSE(std::filesystem::exists(desk.inbox() / "xt_CONNMARK.h"));
  const auto entries = desktop::read_history_file(desk.desktop.data_dir());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].succeeded());
  EXPECT_EQ(entries[0].title, "r3.bin");
  EXPECT_EQ(entries[0].peer_name, "Second Sender");
  EXPECT_EQ(entries[0].total_bytes, 3'000'000u);
  ASSERT_EQ(entries[0].items.size(), 1u);
  EXPECT_EQ(entries[0].items[0].path, (desk.inbox() / "r3.bin").string());
}

// Whether a receive child runs whose arguments hold `arg` (whole), as
// another local user's process listing shows it, and whose environment
// holds `variable` ("NAME=value", whole) when one is given.
bool receive_child_runs_with(const std::string& arg, const std::string& variable = {}) {
  namespace fs = std::filesystem;
  std::error_code ec;  // processes come and go while they are listed
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string args;
    std::string env;
    try {
      args = read_file(it->path() / "cmdline");
      if (!variable.empty()) env = '\0' + read_file(it->path() / "environ");
    } catch (const std::exception&) {
      continue;  // it ended while it was read
    }
    if (args.find(std::string("recv") + '\0') != std::string::npos &&
        args.find('\0' + arg + '\0') != std::string::npos &&
        (variable.empty() || env.find('\0' + variable + '\0') != std::string::npos)) {
      return true;
    }
  }
  return false;
}

// Waits up to two minutes for the receive service to run with `arg` (and
// `variable`).
bool service_runs_with(const std::string& arg, const std::string& variable = {}) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!receive_child_runs_with(arg, variable) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  return receive_child_runs_with(arg, variable);
}

// The next file sent to the desktop under its code, once its service runs
// in `chosen` (so the old folder cannot take it), lands there and not in the
// inbox; the desktop has ended when this returns.
void expect_next_file_in(ReceivingDesk& desk, const std::filesystem::path& chosen) {
  ASSERT_TRUE(service_runs_with(chosen.string()))
      << "the receive service never moved to " << chosen;
  CliPeer small("Small Sender", desk.rendezvous.base_url());
  write_text_file(small.dir() / "notes.txt", "minutes");
  const ProcessResult sent = small.run_until_done(desk.send(small.dir() / "notes.txt"), 90s);
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  desk.desktop.finish();
  EXPECT_EQ(read_file(chosen / "notes.txt"), "minutes");
  EXPECT_FALSE(std::filesystem::exists(desk.inbox() / "notes.txt"));
}

// A folder picked in the settings is where the next receive lands: the
// running receive service moves to it.
TEST_F(Journeys, AFileReceivedAfterANewFolderIsPickedLandsThere) {
  ReceivingDesk desk;
  const auto chosen = desk.desktop.home() / "Chosen";
  std::filesystem::create_directories(chosen);
  desk.desktop.start("receive-folder-picked");
  expect_next_file_in(desk, chosen);
}

// A first file sent to the desktop under its code and accepted; the
// sender's result.
ProcessResult send_first_file(const ReceivingDesk& desk) {
  CliPeer first("First Sender", desk.rendezvous.base_url());
  write_text_file(first.dir() / "first.txt", "first");
  return first.run_until_done(desk.send(first.dir() / "first.txt"), 90s);
}

// The same after a receive the desktop accepted: the service moves to the
// new folder once that receive has ended.
TEST_F(Journeys, AFileReceivedAfterAnAcceptedReceiveAndANewFolderLandsInTheNewFolder) {
  ReceivingDesk desk;
  const auto chosen = desk.desktop.home() / "Chosen";
  std::filesystem::create_directories(chosen);
  desk.desktop.start("folder-picked-after-a-receive");
  const ProcessResult first = send_first_file(desk);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  expect_next_file_in(desk, chosen);
  EXPECT_EQ(read_file(desk.inbox() / "first.txt"), "first");
}

// A relay added in the settings after a receive the desktop accepted
// reaches the running service: a sender that can reach the desktop only
// through that relay gets its file through.
TEST_F(Journeys, ARelayAddedAfterAnAcceptedReceiveCarriesTheNextReceive) {
  RelayProcess relay;
  ReceivingDesk desk(true);
  desk.desktop.set_env("KORVA_JOURNEY_RELAY_URL", relay.url());
  desk.desktop.start("relay-added-after-a-receive");
  const ProcessResult first = send_first_file(desk);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  ASSERT_TRUE(service_runs_with(relay.url()))
      << "the receive service never took " << relay.url() << "; the settings hold "
      << desk.desktop.settings()["recvRelay"] << "; " << read_file(desk.desktop.result_file());
  CliPeer far("Far Sender", desk.rendezvous.base_url());
  far.use_relay_only(relay.url());
  write_text_file(far.dir() / "notes.txt", "minutes");
  const ProcessResult sent = far.run_until_done(desk.send(far.dir() / "notes.txt"), 90s);
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_NE(sent.out.find("current_path=RELAY"), std::string::npos) << sent.out;
  desk.desktop.finish();
  EXPECT_EQ(read_file(desk.inbox() / "notes.txt"), "minutes");
}

// The device renamed on the settings page while a large file arrives: the
// receive goes on with the old name and the file arrives whole; the
// receive service takes the new name once that receive has ended.
TEST_F(Journeys, ARenameDuringASlowReceiveLetsTheFileArriveWhole) {
  ReceivingDesk desk;
  const auto notes = desk.desktop.home().parent_path() / "journey-notes.txt";
  desk.desktop.set_env("KORVA_JOURNEY_NOTES", notes.string());
  desk.desktop.start("rename-while-receiving");
  ReceivingDesk::SlowSend slow;
  desk.start_slow_send(slow);
  const auto told = [&] {
    return read_file(notes).find("renamed while receiving\n") != std::string::npos;
  };
  // Until the journey says so, or has ended without saying it.
  for (int i = 0; i < 1500 && !told() && !std::filesystem::exists(desk.desktop.result_file());
       ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(told()) << "the journey never renamed the device during the receive";
  const ProcessResult sent = slow.finish();
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_TRUE(service_runs_with("--loop", "KORVA_DEVICE_NAME=Renamed Desk"))
      << "the receive service never took the new name";
  std::ofstream(notes, std::ios::app) << "checked\n";
  desk.desktop.finish();
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(desk.inbox() / "payload.bin", ec), 512u << 20)
      << ec.message();
  const auto entries = desk.large_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].succeeded());
}

// A favourite desktop that has quit abruptly (the identity service still
// lists it): the send to it fails, and the sender's windows say why and keep
// what was to be sent (the checks are in the journey).
TEST_F(Journeys, ASendToADesktopThatHasQuitSaysWhyAndKeepsTheSendList) {
  RendezvousServer rendezvous;
  const std::string secret(64, '7');
  const auto id = engine::common::endpoint_id_of_secret(secret);
  ASSERT_TRUE(id);
  Desktop receiver;
  std::filesystem::create_directories(receiver.home() / "Inbox");
  receiver.write_settings({{"language", "zh-CN"},
                           {"deviceName", "Receiver Desk"},
                           {"allowLanDiscovery", "false"},
                           {"recvOut", (receiver.home() / "Inbox").string()},
                           {"recvNoRelay", "true"},
                           {"recvRendezvous", rendezvous.base_url()},
                           {"remoteReceiveCode", "RCVDESK234"},
                           {"remoteReceiveSecret", secret}});
  Desktop sender;
  write_text_file(sender.home() / "Documents" / "report.txt", "quarterly");
  sender.write_settings({{"language", "zh-CN"},
                         {"allowLanDiscovery", "false"},
                         {"sendNoRelay", "true"},
                         {"sendRendezvous", rendezvous.base_url()},
                         {"recvRendezvous", rendezvous.base_url()},
                         {"favoriteDevices", R"([{"alias":"Receiver Desk","code":"RCVDESK234",)"
                                             R"("endpoint_id":")" + *id + R"("}])"}});
  // The send child finds a favourite through the default service.
  sender.set_env("KORVA_RENDEZVOUS_URL", rendezvous.base_url());
  const auto notes = sender.home().parent_path() / "journey-notes.txt";
  sender.set_env("KORVA_JOURNEY_NOTES", notes.string());
  receiver.start("receive-until-killed");
  sender.start("send-to-a-desktop-that-quit");
  for (int i = 0; i < 1500 && read_file(notes).find("favourite online") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(100ms);
  }
  receiver.kill();
  std::ofstream(notes, std::ios::app) << "receiver quit\n";
  sender.finish(240s);
  const auto entries = desktop::read_history_file(sender.data_dir());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].succeeded());
  EXPECT_EQ(entries[0].status_message.find('/'), std::string::npos) << entries[0].status_message;
}

struct SendingDesk {
  RendezvousServer rendezvous;
  Desktop desktop;
  CliPeer receiver{"Claiming Receiver", rendezvous.base_url()};
  SendingDesk() {
    write_text_file(desktop.home() / "Documents" / "report.txt", "quarterly");
    desktop.write_settings({{"language", "zh-CN"},
                            {"allowLanDiscovery", "false"},
                            {"sendNoRelay", "true"},
                            {"recvRendezvous", rendezvous.base_url()},
                            {"sendRendezvous", rendezvous.base_url()}});
  }
  std::vector<std::string> claim() const {
    return {"recv", "--out", (receiver.dir() / "out").string(), "--claim", "QW34ER"};
  }
};

TEST_F(Journeys, APairingCodeMadeOnTheSendPageIsClaimedAndTheFileArrives) {
  SendingDesk desk;
  desk.desktop.start("send-by-pairing-code");
  const ProcessResult received = desk.receiver.run_until_done(desk.claim(), 90s);
  desk.desktop.finish();
  EXPECT_EQ(received.exit_code, 0) << received.out << received.err;
  EXPECT_EQ(read_file(desk.receiver.dir() / "out" / "report.txt"), "quarterly");
}

// `korva-line recv` on the command line, which a thread of the test
// announces on the local network as the device `name`, as a desktop would
// announce its receive service.
class AnnouncedReceiver {
 public:
  AnnouncedReceiver(const std::string& name, const std::string& rendezvous_url)
      : peer_(name, rendezvous_url) {
    child_ = peer_.start({"recv", "--out", out().string()});
    const std::string rest = printed_after(*child_, std::string(desktop::kLanTicketPrefix));
    if (rest.empty()) return;
    const auto datagrams = desktop::build_lan_announcements(
        {"cli-recv1-device", name, std::string(desktop::kLanTicketPrefix) + rest}, "");
    announcer_ = std::thread([this, datagrams] {
      auto socket = desktop::open_lan_announce_socket(running_);
      while (socket && running_) {
        for (const auto& d : datagrams) desktop::send_to_all_destinations(*socket, d, {});
        desktop::pause_while_running(running_, 1s);
      }
    });
  }
  ~AnnouncedReceiver() {
    running_ = false;
    if (announcer_.joinable()) announcer_.join();
  }
  bool announced() const { return announcer_.joinable(); }
  std::filesystem::path out() const { return peer_.dir() / "out"; }

 private:
  CliPeer peer_;
  std::unique_ptr<ChildProcess> child_;
  std::atomic<bool> running_{true};
  std::thread announcer_;
};

// A device found nearby is chosen, then a send code is made: the send goes
// to the code, as the status line says, and nothing reaches the device.
TEST_F(Journeys, SendNowAfterASendCodeIsMadeGoesToTheCodeNotTheChosenDevice) {
  SendingDesk desk;
  AnnouncedReceiver nearby("cli-recv1", desk.rendezvous.base_url());
  ASSERT_TRUE(nearby.announced()) << "the nearby receiver printed no ticket";
  desk.desktop.write_settings({{"language", "zh-CN"},
                               {"allowLanDiscovery", "true"},
                               {"sendNoRelay", "true"},
                               {"recvRendezvous", desk.rendezvous.base_url()},
                               {"sendRendezvous", desk.rendezvous.base_url()}});
  desk.desktop.start("send-code-over-a-chosen-nearby-device");
  const ProcessResult received = desk.receiver.run_until_done(
      {"recv", "--out", (desk.receiver.dir() / "out").string(), "--claim", "KV7SEND2"}, 90s);
  desk.desktop.finish();
  EXPECT_EQ(received.exit_code, 0) << received.out << received.err;
  EXPECT_EQ(read_file(desk.receiver.dir() / "out" / "report.txt"), "quarterly");
  EXPECT_FALSE(std::filesystem::exists(nearby.out() / "report.txt"));
}

// Quitting while a typed note and a large document are being sent: the
// file the desktop wrote for the note goes with the send, which leaves its
// history entry.
TEST_F(Journeys, QuittingWhileSendingTypedTextRemovesItsFileAndLeavesTheEntry) {
  SendingDesk desk;
  const auto big = desk.desktop.home() / "Documents" / "big.bin";
  // Sparse: it costs the desktop no disk.
  write_text_file(big, "");
  std::filesystem::resize_file(big, 512u << 20);
  const auto notes = desk.desktop.home().parent_path() / "journey-notes.txt";
  desk.desktop.set_env("KORVA_JOURNEY_NOTES", notes.string());
  desk.desktop.start("quit-while-sending-text");
  const auto pending = desk.desktop.data_dir() / "pending";
  const auto partials = desk.receiver.dir() / "out" / ".korvaline-partials";
  Slowed slow;
  // The claim fails until the desktop's code is registered.
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (holds_file_with(partials, ".part") == 0 && std::chrono::steady_clock::now() < end) {
    if (!slow.child || !running(*slow.child)) {
      if (slow.child) std::this_thread::sleep_for(200ms);
      slow.child = desk.receiver.start(desk.claim());
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(holds_file_with(partials, ".part"), 0u) << "the document never reached the receiver";
  slow.slow_down();
  EXPECT_EQ(holds_file_with(pending, ".txt"), 1u) << "the note is not waiting in pending/";
  std::ofstream(notes, std::ios::app) << "data flows\n";
  desk.desktop.finish();
  slow.finish();
  EXPECT_EQ(holds_file_with(pending, ".txt"), 0u);
  const auto entries = desktop::read_history_file(desk.desktop.data_dir());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].sent());
  EXPECT_FALSE(entries[0].succeeded());
}

TEST_F(Journeys, AClosedSendPairingCanNoLongerBeClaimed) {
  SendingDesk desk;
  desk.desktop.run("send-pairing-closed");
  // Its child ended and was reaped before the desktop quit.
  const std::string log =
      read_file(desk.desktop.data_dir() / "logs" / "korva-line-ui-lifecycle.log");
  const size_t quit = log.rfind("window.run returned");
  ASSERT_NE(quit, std::string::npos) << log;
  EXPECT_EQ(log.find("host:", log.find("tracked_children=", quit)), std::string::npos) << log;
  const ProcessResult claimed = desk.receiver.start(desk.claim())->wait(60s);
  EXPECT_NE(claimed.exit_code, 0) << claimed.out;
  EXPECT_FALSE(std::filesystem::exists(desk.receiver.dir() / "out" / "report.txt"));
}

// After real sends to a nearby desk: entries opened one at a time, pictures
// browsed, a file revealed, a cancelled send retried, one entry deleted and
// the rest cleared, on screen and in the history file.
TEST_F(Journeys, HistoryEntriesOpenBrowseRevealRetryAndGo) {
  TwoDesks desks;
  write_text_file(desks.sender.home() / "Documents" / "notes.md", "# notes");
  desks.sender.set_env("KORVA_JOURNEY_LAUNCHED", desks.sender.launched().string());
  desks.receiver.set_env("KORVA_JOURNEY_PEER_RESULT", desks.sender.result_file().string());
  const std::string notes = (desks.sender.home() / "journey-notes.txt").string();
  desks.sender.set_env("KORVA_JOURNEY_NOTES", notes);
  desks.receiver.set_env("KORVA_JOURNEY_NOTES", notes);
  desks.receiver.start("history-receiver");
  desks.sender.start("history-sender");
  desks.sender.finish(240s);
  desks.receiver.finish(60s);
  EXPECT_TRUE(desktop::read_history_file(desks.sender.data_dir()).empty());
  EXPECT_EQ(read_file(desks.receiver.home() / "Inbox" / "report.txt"), "quarterly");
  EXPECT_EQ(read_file(desks.receiver.home() / "Inbox" / "notes.md"), "# notes");
}

// Dark and English chosen on the settings page, kept over a restart, then
// light and Chinese again, kept as well.
TEST_F(Journeys, LanguageAndThemeChangeEveryTextAndColourAndSurviveRestarts) {
  Desktop desktop;
  desktop.write_settings({{"language", "zh-CN"}, {"theme", "light"}});
  desktop.run("appearance-switch");
  EXPECT_EQ(desktop.settings()["theme"], "dark");
  EXPECT_EQ(desktop.settings()["language"], "en");
  desktop.run("appearance-after-restart");
  desktop.run("appearance-back-after-restart");
}

}  // namespace
}  // namespace korva::test
