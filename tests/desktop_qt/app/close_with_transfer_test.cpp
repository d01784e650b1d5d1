// Under a real X server: the window manager's close request to the main
// window while a transfer runs opens the quit confirmation and leaves the
// transfer alone. The desktop receives from a sender that finds it through a
// rendezvous on loopback, all inside a network namespace of the test's own.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/rendezvous_server.hpp"
#include "support/scratch_dir.hpp"
#include "x11_client.hpp"

namespace korva::test {
namespace {

constexpr const char* kReceiveCode = "KLX11TEST7";
constexpr int kViewable = 2;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 10ms) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Whether the child has not ended yet, without reaping it (ChildProcess::wait
// would kill it when its time is up).
bool running(const ChildProcess& child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
             0 &&
         info.si_pid == 0;
}

// The viewable top-level window named `title`, or 0.
uint32_t viewable_window(X11Client& x, const std::string& title) {
  for (uint32_t window : x.find_windows(title)) {
    if (x.map_state(window) == kViewable) return window;
  }
  return 0;
}

struct CloseCase {
  std::string name;
  std::string close_action;
  // Accepted at once (the data flows) or left waiting for the user's answer.
  bool auto_accept;
  // How the close request went on its way to the question.
  std::string logged;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class CloseWithTransferTest : public testing::TestWithParam<CloseCase> {};

TEST_P(CloseWithTransferTest, TheCloseRequestAsksAndTheTransferGoesOn) {
  const CloseCase& c = GetParam();
  if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
  Xvfb x_server;
  if (x_server.display().empty()) GTEST_SKIP() << "no Xvfb";
  RendezvousServer rendezvous;

  ScratchDir home;
  const auto inbox = home.mkdir("inbox");
  home.write("config/KorvaLine/korva-line-ui.properties",
             "language=en\n"
             "closeAction=" + c.close_action + "\n"
             "autoAcceptRequests=" + (c.auto_accept ? "true" : "false") + "\n"
             "allowLanDiscovery=false\n"
             "notifications=false\n"
             "recvOut=" + inbox.string() + "\n"
             "recvNoRelay=true\n"
             "recvRendezvous=" + rendezvous.base_url() + "\n"
             "remoteReceiveCode=" + std::string(kReceiveCode) + "\n");
  ProcessOptions options = desktop_options(home);
  options.env.erase("QT_QPA_PLATFORM");
  options.unset_env = {"APPDATA", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
  options.env["DISPLAY"] = x_server.display();
  ChildProcess desktop(korva_line_binary(), {}, options);
  const auto log = desktop_lifecycle_log(home);

  X11Client x(x_server.display());
  uint32_t main_window = 0;
  ASSERT_TRUE(eventually([&] { return (main_window = viewable_window(x, "KorvaLine")) != 0; },
                         30s))
      << read_file(log);

  // The sender finds the desktop's receive service under its code once that
  // has registered; until then it fails at once and is started again.
  // Large enough to be caught halfway; sparse, so it costs the sender no disk.
  constexpr std::uintmax_t kPayloadSize = 256u << 20;
  const auto source = home.write("outbox/payload.bin", "");
  std::filesystem::resize_file(source, kPayloadSize);
  ProcessOptions sender_options;
  sender_options.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET", "APPDATA"};
  sender_options.env["KORVA_DEVICE_NAME"] = "x11 test sender";
  sender_options.env["LOCALAPPDATA"] = (home / "sender").string();
  const std::vector<std::string> send_args = {"send", "--room", kReceiveCode, source.string(),
                                              "--rendezvous-url", rendezvous.base_url(),
                                              "--no-relay"};
  std::unique_ptr<ChildProcess> sender;
  const auto transfer_seen = [&] {
    if (c.auto_accept) {
      // Partial files come and go while this looks.
      std::error_code error;
      for (std::filesystem::recursive_directory_iterator it(inbox, error), end;
           !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) return true;
      }
      return false;
    }
    return viewable_window(x, "Incoming transfer request") != 0;
  };
  ASSERT_TRUE(eventually(
      [&] {
        if (transfer_seen()) return true;
        if (!sender || !running(*sender)) {
          sender = std::make_unique<ChildProcess>(korva_line_binary(), send_args,
                                                  sender_options);
        }
        return false;
      },
      60s))
      << read_file(log) << (sender ? sender->stderr_text() : "");
  // Held still, the data stops halfway: the transfer is running when the
  // close request comes.
  if (c.auto_accept) sender->signal(SIGSTOP);

  x.request_close(main_window);
  EXPECT_TRUE(eventually([&] { return viewable_window(x, "Quit KorvaLine?") != 0; }, 10s))
      << read_file(log);
  EXPECT_TRUE(wait_for_log(log, "close request found active tasks; waiting for quit confirmation",
                           5s))
      << read_file(log);
  EXPECT_TRUE(wait_for_log(log, c.logged, 5s)) << read_file(log);
  EXPECT_EQ(x.map_state(main_window), kViewable);
  EXPECT_TRUE(running(desktop)) << "the desktop ended";
  EXPECT_EQ(read_file(log).find("application shutdown started"), std::string::npos)
      << read_file(log);

  if (c.auto_accept) {
    // Let go, the sender finishes: nothing was cancelled.
    sender->signal(SIGCONT);
    const ProcessResult sent = sender->wait(60s);
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(inbox / "payload.bin", error), kPayloadSize);
  } else {
    // Still waiting for the answer.
    EXPECT_TRUE(running(*sender)) << sender->stderr_text();
    EXPECT_NE(viewable_window(x, "Incoming transfer request"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    UnderX, CloseWithTransferTest,
    testing::Values(CloseCase{"ExitWhileReceiving", "exit", true,
                              "close requested; selected_action=exit;"},
                    // No tray under a bare X server: the close action falls back to exit.
                    CloseCase{"TrayWithoutATrayWhileARequestWaits", "tray", false,
                              "tray icon unavailable; close_action=tray; fallback_applied=true"}),
    [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korva::test
