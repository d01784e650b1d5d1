#include "support/xvfb.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace korva::test {

using namespace std::chrono_literals;

namespace {

// The process that holds display `n`: the number its server writes in the
// lock file; 0 while there is none.
pid_t lock_holder(int n) {
  std::ifstream in("/tmp/.X" + std::to_string(n) + "-lock");
  long pid = 0;
  in >> pid;
  return in ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

Xvfb::Xvfb() {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
  for (int n = 200 + ::getpid() % 500, tries = 0; tries < 20; ++n, ++tries) {
    if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    const std::string display = ":" + std::to_string(n);
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
        ProcessOptions{});
    // Ours once our server holds the lock and listens. Another test may have
    // taken the same number a moment before (our server then ends), and a
    // socket can be left by a server that died: neither is ours.
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    for (int i = 0; i < 200; ++i) {
      const pid_t holder = lock_holder(n);
      if (holder != 0 && holder != server_->pid()) break;
      if (holder == server_->pid() && std::filesystem::exists(socket)) {
        display_ = display;
        return;
      }
      std::this_thread::sleep_for(50ms);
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
