#include "support/xvfb.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace korva::test {

using namespace std::chrono_literals;

Xvfb::Xvfb() {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
  for (int n = 200 + ::getpid() % 500, tries = 0; tries < 20; ++n, ++tries) {
    if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    const std::string display = ":" + std::to_string(n);
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
        ProcessOptions{});
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    if (std::filesystem::exists(socket)) {
      display_ = display;
      return;
    }
    server_.reset();
  }
}

Xvfb::~Xvfb() {
  // Asked to end, the server removes its lock and socket.
  if (server_) {
    server_->signal(SIGTERM);
    (void)server_->wait(5s);
  }
}

}  // namespace korva::test
