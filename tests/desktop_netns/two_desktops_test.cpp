// Two real desktops under one X server in this network namespace: each finds
// the other on the local network and lists it on its device panel, and drops
// it again after a goodbye or after its silence.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korva::test::ChildProcess;
using korva::test::ProcessOptions;
using korva::test::ScratchDir;

// An announcer round, plus a poll tick to file the device and refresh the panel.
constexpr auto kAnnounceRound = 2s + 120ms;
// How long one search for nearby devices lasts: no device that announces
// should take longer to appear.
constexpr auto kRefreshWindow = 6s;
// A device not heard from for this long leaves the panel.
constexpr auto kSilentExpiry = 35s;
// Room for a loaded machine on top of the deadlines above.
constexpr auto kSlack = 5s;

const std::string kListed = "device panel lists nearby device; key=";
const std::string kDropped = "device panel dropped nearby device; key=";

// One desktop with its own data folder, runtime folder (single-instance lock
// and socket) and device identity, on the test's X server.
class Desktop {
 public:
  Desktop(const std::string& display, std::string id, const std::string& name)
      : id_(std::move(id)) {
    // "deviceNameDefaultMigration" done, so start-up keeps the name given;
    // the transfer logs show when the receive service has its ticket.
    home_.write("config/KorvaLine/korva-line-ui.properties",
                "deviceId=" + id_ + "\ndeviceName=" + name +
                    "\ndeviceNameDefaultMigration=1\ntransferLogsEnabled=true\n");
    ProcessOptions options;
    korva::test::use_own_folders(options, home_.path());
    options.env["DISPLAY"] = display;
    options.unset_env = {"APPDATA", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
    process_.emplace(korva::test::korva_line_binary(), std::vector<std::string>{}, options);
  }

  const std::string& id() const { return id_; }
  std::filesystem::path logs() const { return home_ / "config" / "KorvaLine" / "logs"; }
  std::string log() const { return korva::test::read_file(logs() / "korva-line-ui-lifecycle.log"); }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

  // The process id of the local-network receive service the desktop started.
  std::optional<pid_t> lan_receive_pid() const {
    const std::string marker = "child process assigned to kill-on-close job; key=lan-recv; pid=";
    const std::string text = log();
    const size_t at = text.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::atol(text.c_str() + at + marker.size()));
  }

  // Whether the local-network receive service has printed its ticket, which
  // the desktop then announces.
  bool has_ticket() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logs(), ec)) {
      if (entry.path().filename().string().starts_with("korva-line-ui-lan-recv-") &&
          korva::test::read_file(entry.path()).find("ticket (send this to the sender):") !=
              std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // The whole desktop ends at once: no goodbye, its receive service dies with it.
  void kill() { process_->signal(SIGKILL); }

 private:
  ScratchDir home_;
  std::string id_;
  std::optional<ChildProcess> process_;
};

// Waits until `done` holds or `limit` has passed; whether it held.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(TwoDesktops, ListEachOtherAndDropAPeerThatSaysGoodbyeOrFallsSilent) {
  const char* netns = std::getenv("KORVA_LAN_NETNS");
  if (netns == nullptr || std::string_view(netns) != "1") {
    GTEST_SKIP() << "needs the network namespace of tests/support/lan-netns";
  }
#ifndef KORVA_HAS_DESKTOP
  GTEST_SKIP() << "this build has no desktop";
#endif
  korva::test::Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "no Xvfb";

  Desktop north(x.display(), "a5e0c2f4-north", "Desk North");
  Desktop south(x.display(), "b7d1e3a5-south", "Desk South");
  const auto up = [](const Desktop& d) {
    return d.logged("main window shown before event loop; result=ok");
  };
  ASSERT_TRUE(wait_until([&] { return up(north) && up(south); }, 60s)) << north.log() << "\n"
                                                                       << south.log();
  ASSERT_TRUE(wait_until([&] { return north.has_ticket() && south.has_ticket(); }, 60s))
      << north.log() << "\n"
      << south.log();
  const auto both_announce = Clock::now();

  const auto lists = [](const Desktop& d, const Desktop& other) {
    return d.logged(kListed + other.id());
  };
  EXPECT_TRUE(
      wait_until([&] { return lists(north, south) && lists(south, north); }, kRefreshWindow))
      << north.log() << "\n"
      << south.log();
  std::printf("listed each other %lld ms after both had a ticket\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         Clock::now() - both_announce)
                                         .count()));
  ASSERT_TRUE(wait_until([&] { return lists(north, south) && lists(south, north); }, 60s));
  EXPECT_FALSE(lists(north, north) || lists(south, south)) << "a desktop listed itself";

  // South's receive service ends: south says goodbye and north drops it at
  // once, long before silence alone would.
  const auto receiver = south.lan_receive_pid();
  ASSERT_TRUE(receiver) << south.log();
  ASSERT_EQ(::kill(*receiver, SIGKILL), 0);
  const auto goodbye = Clock::now();
  EXPECT_TRUE(wait_until([&] { return north.logged(kDropped + south.id()); }, kSlack))
      << north.log();
  std::printf(
      "north dropped south %lld ms after its receive service ended\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - goodbye).count()));
  EXPECT_FALSE(south.logged(kDropped + north.id())) << south.log();

  // North ends without a word: south keeps it until the silence expires.
  north.kill();
  const auto killed = Clock::now();
  EXPECT_TRUE(wait_until([&] { return south.logged(kDropped + north.id()); },
                         kSilentExpiry + kAnnounceRound + kSlack))
      << south.log();
  const auto silent_for = Clock::now() - killed;
  EXPECT_GE(silent_for, kSilentExpiry - kAnnounceRound) << "dropped before it fell silent";
}

}  // namespace
