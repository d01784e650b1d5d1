// Two real desktops under one X server in this network namespace: each finds
// the other on the local network and lists it on its device panel, and drops
// it again after a goodbye or after its silence.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/lan/datagrams.hpp"
#include "desktop/base/lan/sockets.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using SystemTime = std::chrono::system_clock::time_point;
using korva::test::ChildProcess;
using korva::test::ProcessOptions;
using korva::test::ScratchDir;

// A device not heard from for this long leaves the panel.
constexpr auto kSilentExpiry = 35s;
// How long a step may take at most before the test gives up on it; only a
// hang reaches it.
constexpr auto kGiveUp = 90s;
// How much later than a desktop this test's own listener may hear the same
// datagram on a busy machine.
constexpr auto kHeardLater = 2s;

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
  // When the last line with `text` was written, by its local time stamp.
  std::optional<SystemTime> logged_at(const std::string& text) const {
    const std::string all = log();
    const size_t found = all.rfind(text);
    if (found == std::string::npos) return std::nullopt;
    const size_t line = all.rfind('\n', found);
    std::tm tm{};
    int millis = 0;
    if (std::sscanf(all.c_str() + (line == std::string::npos ? 0 : line + 1),
                    "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &millis) != 7) {
      return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::milliseconds(millis);
  }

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

// What the test itself hears on the discovery port: when each device's last
// announcement and its goodbye arrived, by the kernel's stamp of arrival.
// A desktop files what it hears only later, so a drop it logs sooner than
// the silence after the last arrival is not the silence's.
class Hearing {
 public:
  Hearing() : socket_(korva::desktop::open_lan_listener_socket(running_)) {
    if (socket_) socket_->set_read_timeout(100ms);
    thread_ = std::thread([this] { listen(); });
  }
  ~Hearing() {
    running_ = false;
    thread_.join();
  }
  Hearing(const Hearing&) = delete;
  Hearing& operator=(const Hearing&) = delete;

  bool listening() const { return socket_.has_value(); }
  std::optional<SystemTime> last_announced(const std::string& id) const {
    return find(announced_, id);
  }
  std::optional<SystemTime> goodbye(const std::string& id) const { return find(goodbyes_, id); }

 private:
  static constexpr std::string_view kOwnId = "two-desktops-test";

  std::optional<SystemTime> find(const std::map<std::string, SystemTime>& heard,
                                 const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = heard.find(id);
    if (it == heard.end()) return std::nullopt;
    return it->second;
  }

  void listen() {
    std::vector<char> buffer(korva::desktop::kLanReceiveBuffer);
    while (socket_ && running_) {
      const auto got = socket_->receive(buffer);
      timeval stamp{};
      if (!got || got->length > buffer.size() ||
          ::ioctl(socket_->fd(), SIOCGSTAMP, &stamp) != 0) {
        continue;
      }
      const SystemTime at{std::chrono::seconds(stamp.tv_sec) +
                          std::chrono::microseconds(stamp.tv_usec)};
      const std::string_view bytes(buffer.data(), got->length);
      std::lock_guard lock(mutex_);
      if (auto a = korva::desktop::parse_lan_announcement(bytes, kOwnId)) {
        announced_[a->id] = at;
      } else if (auto id = korva::desktop::parse_lan_bye(bytes, kOwnId)) {
        goodbyes_[*id] = at;
      }
    }
  }

  std::atomic<bool> running_{true};
  std::optional<korva::desktop::UdpSocket> socket_;
  mutable std::mutex mutex_;
  std::map<std::string, SystemTime> announced_;
  std::map<std::string, SystemTime> goodbyes_;
  std::thread thread_;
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
  Hearing heard;
  ASSERT_TRUE(heard.listening());
  const auto ms = [](auto d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };

  Desktop north(x.display(), "a5e0c2f4-north", "Desk North");
  Desktop south(x.display(), "b7d1e3a5-south", "Desk South");
  const auto up = [](const Desktop& d) {
    return d.logged("main window shown before event loop; result=ok");
  };
  ASSERT_TRUE(wait_until([&] { return up(north) && up(south); }, kGiveUp)) << north.log() << "\n"
                                                                           << south.log();
  ASSERT_TRUE(wait_until([&] { return north.has_ticket() && south.has_ticket(); }, kGiveUp))
      << north.log() << "\n"
      << south.log();
  const auto both_announce = Clock::now();

  const auto lists = [](const Desktop& d, const Desktop& other) {
    return d.logged(kListed + other.id());
  };
  ASSERT_TRUE(wait_until([&] { return lists(north, south) && lists(south, north); }, kGiveUp))
      << north.log() << "\n"
      << south.log();
  std::printf("listed each other %lld ms after both had a ticket\n",
              ms(Clock::now() - both_announce));
  EXPECT_FALSE(lists(north, north) || lists(south, south)) << "a desktop listed itself";
  // A desktop may list the other from its answer to a probe, which goes to
  // the prober alone; the silence below counts from an announcement to all.
  ASSERT_TRUE(wait_until(
      [&] { return heard.last_announced(north.id()) && heard.last_announced(south.id()); },
      kGiveUp));

  // South's receive service ends: south says goodbye and north drops it,
  // sooner than the silence after south's last announcement would.
  const auto receiver = south.lan_receive_pid();
  ASSERT_TRUE(receiver) << south.log();
  const auto receiver_killed = std::chrono::system_clock::now();
  ASSERT_EQ(::kill(*receiver, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return north.logged(kDropped + south.id()); }, kGiveUp))
      << north.log();
  const auto north_dropped = north.logged_at(kDropped + south.id());
  ASSERT_TRUE(north_dropped) << north.log();
  // Our listener may hear the goodbye after north has acted on it.
  ASSERT_TRUE(wait_until([&] { return heard.goodbye(south.id()).has_value(); }, kGiveUp))
      << "south said no goodbye";
  const auto bye = heard.goodbye(south.id());
  // Our thread may hear the goodbye later than north does on a busy machine;
  // no goodbye is said before the service is killed. North's log stamps
  // whole milliseconds.
  EXPECT_GE(*north_dropped, std::chrono::floor<std::chrono::milliseconds>(receiver_killed))
      << "dropped before the goodbye";
  std::printf("north dropped south %lld ms after its goodbye arrived\n", ms(*north_dropped - *bye));
  const auto south_last = heard.last_announced(south.id());
  ASSERT_TRUE(south_last);
  EXPECT_LT(*north_dropped, *south_last + kSilentExpiry)
      << "dropped for its silence, not for its goodbye";
  EXPECT_FALSE(south.logged(kDropped + north.id())) << south.log();

  // North ends without a word: south keeps it until the silence expires.
  north.kill();
  const auto killed = std::chrono::system_clock::now();
  ASSERT_TRUE(wait_until([&] { return south.logged(kDropped + north.id()); },
                         kSilentExpiry + kGiveUp))
      << south.log();
  const auto south_dropped = south.logged_at(kDropped + north.id());
  ASSERT_TRUE(south_dropped) << south.log();
  EXPECT_FALSE(heard.goodbye(north.id())) << "north said goodbye as it was killed";
  const auto north_last = heard.last_announced(north.id());
  ASSERT_TRUE(north_last);
  // South heard that announcement when our thread did, or earlier by as long
  // as a busy machine keeps our thread waiting.
  EXPECT_GE(*south_dropped - *north_last, kSilentExpiry - kHeardLater)
      << "dropped before it fell silent";
  std::printf("south dropped north %lld ms after its last announcement arrived, %lld ms after "
              "it was killed\n",
              ms(*south_dropped - *north_last), ms(*south_dropped - killed));
}

}  // namespace
