#pragma once

// The desktop as a process of its own: its environment, an X server for it,
// and its lifecycle log.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {

using namespace std::chrono_literals;

// A desktop of its own: data folder and runtime folder (lock, socket) in `home`.
inline ProcessOptions desktop_options(const ScratchDir& home) {
  ProcessOptions options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["XDG_CONFIG_HOME"] = (home / "config").string();
  options.env["XDG_RUNTIME_DIR"] = home.mkdir("run").string();
  ::chmod((home / "run").c_str(), 0700);
  options.unset_env = {"APPDATA"};
  return options;
}

// An X server of our own for the tests that need a real window system; none
// where Xvfb is not installed.
class Xvfb {
 public:
  Xvfb() {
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
  ~Xvfb() {
    // Asked to end, the server removes its lock and socket.
    if (server_) {
      server_->signal(SIGTERM);
      (void)server_->wait(5s);
    }
  }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

inline bool wait_for_log(const std::filesystem::path& log, const std::string& text,
                         std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    if (read_file(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

inline std::filesystem::path desktop_lifecycle_log(const ScratchDir& home) {
  return home / "config" / "KorvaLine" / "logs" / "korva-line-ui-lifecycle.log";
}

}  // namespace korva::test
