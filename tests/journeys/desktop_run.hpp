#pragma once

// The desktop as a user has it: the real korva-line started through its own
// start-up path, with the journey driver preloaded, in a home of its own
// (settings, downloads, runtime folder), offscreen. The test namespace has
// only loopback, so the desktop's discovery datagrams stay on this machine.
// xdg-open and gdbus are stand-ins that write down what they were asked to
// open, so a journey opens nothing on the machine running it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "desktop/base/settings/settings_file.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {

using namespace std::chrono_literals;

class Desktop {
 public:
  Desktop() {
    home_.mkdir("home/Downloads");
    home_.mkdir("config");
    home_.mkdir("run");
    home_.mkdir("tmp");
    ::chmod((home_ / "run").c_str(), 0700);
    const auto bin = home_.mkdir("bin");
    for (const char* tool : {"xdg-open", "gdbus"}) {
      const auto script = home_.write(
          std::filesystem::path("bin") / tool,
          "#!/bin/sh\nprintf '%s' \"" + std::string(tool) + "\" >> \"" + launched().string() +
              "\"\nfor a in \"$@\"; do printf ' %s' \"$a\" >> \"" + launched().string() +
              "\"; done\necho >> \"" + launched().string() + "\"\n");
      ::chmod(script.c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    options_.env = {
        {"HOME", home().string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_DATA_HOME", (home_ / "home/.local/share").string()},
        {"XDG_CACHE_HOME", (home_ / "home/.cache").string()},
        {"XDG_RUNTIME_DIR", (home_ / "run").string()},
        {"TMPDIR", (home_ / "tmp").string()},
        // Where nothing listens: D-Bus never starts a session bus for it.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_ / "run" / "no-session-bus").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"LANG", "C.UTF-8"},
        {"LANGUAGE", "zh_CN"},
        {"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
        {"LD_PRELOAD", KORVA_JOURNEY_DRIVER},
    };
    options_.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "APPDATA",
                          "XDG_CURRENT_DESKTOP"};
  }

  // Starts the desktop running `journey` and waits for it to quit; the
  // journey's failure, a crash or a hang fail the test.
  void run(const std::string& journey, std::chrono::seconds limit = 120s) {
    start(journey);
    finish(limit);
  }

  // For two desktops at once: start both, then finish both.
  void start(const std::string& journey) {
    journey_ = journey;
    std::filesystem::remove(result_file());
    ProcessOptions options = options_;
    options.env["KORVA_JOURNEY"] = journey;
    options.env["KORVA_JOURNEY_RESULT"] = result_file().string();
    child_ = std::make_unique<ChildProcess>(korva_line_binary(), std::vector<std::string>{},
                                            options);
  }
  void finish(std::chrono::seconds limit = 120s) {
    const ProcessResult ended = child_->wait(limit);
    child_.reset();
    const std::string result = read_file(result_file());
    EXPECT_EQ(result, "PASS " + journey_ + "\n")
        << (result.empty() ? "the journey never ended (no result)" : result)
        << "\nexit " << ended.exit_code << (ended.timed_out ? " (timed out)" : "")
        << "\nscreenshots in " << home_.path() << "\nstderr:\n"
        << ended.err.substr(ended.err.size() > 4000 ? ended.err.size() - 4000 : 0);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    if (::testing::Test::HasFailure()) keep_for_looking();
  }

  // Ends the desktop at once, as a power cut would: none of its own
  // shutdown runs, so the identity service still lists it as online.
  void kill() {
    if (!child_) return;
    child_->signal(SIGKILL);
    (void)child_->wait(30s);
    child_.reset();
  }

  std::filesystem::path home() const { return home_ / "home"; }
  std::filesystem::path data_dir() const { return home_ / "config" / "KorvaLine"; }
  std::filesystem::path downloads() const { return home() / "Downloads"; }
  // What the desktop asked xdg-open and gdbus to do, one line each.
  std::filesystem::path launched() const { return home_ / "launched.txt"; }
  // The settings file's keys and texts.
  desktop::SettingEntries settings() const {
    return desktop::read_ui_settings_file(data_dir()).entries();
  }
  void write_settings(const desktop::SettingEntries& settings) const {
    (void)desktop::write_ui_settings_file(data_dir(), desktop::Settings::from_entries(settings));
  }
  // Where the journey writes its outcome once it has ended.
  std::filesystem::path result_file() const { return home_ / "journey-result.txt"; }
  // Runs the journey with this environment variable as well.
  void set_env(const std::string& name, const std::string& value) { options_.env[name] = value; }

 private:
  // A failed journey's folder stays, with its screenshots, beside the test
  // binary's working folder: the temporary folder goes with the test.
  void keep_for_looking() {
    const auto kept = std::filesystem::current_path() / "journey-failures" /
                      ("korva-journey-" + journey_ + "-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::create_directories(kept.parent_path(), ec);
    std::filesystem::copy(home_.path(), kept, std::filesystem::copy_options::recursive, ec);
    std::cerr << "the failed journey's folder is kept in " << kept << "\n";
  }

  ScratchDir home_;
  ProcessOptions options_;
  std::string journey_;
  std::unique_ptr<ChildProcess> child_;
};

inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Journeys send discovery datagrams; outside the test's own namespace they
// would reach the real network.
inline bool in_own_network() {
  const char* flag = std::getenv("KORVA_LAN_NETNS");
  return flag != nullptr && std::string(flag) == "1";
}

}  // namespace korva::test
