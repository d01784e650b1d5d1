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
#include "support/xvfb.hpp"

namespace korva::test {

using namespace std::chrono_literals;

// A desktop of its own: a user of its own in `home` (data folder in config/,
// runtime folder with the lock and socket in run/, receive folder under it).
inline ProcessOptions desktop_options(const ScratchDir& home) {
  ProcessOptions options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  use_own_folders(options, home.path());
  options.unset_env = {"APPDATA"};
  return options;
}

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
