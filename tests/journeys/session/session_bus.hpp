#pragma once

// A session bus of the test's own with a notification server on it, as a
// desktop session has them (the sandbox gives none). The desktop under test
// is pointed at it through DBUS_SESSION_BUS_ADDRESS.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/process.hpp"

namespace korva::test {

class SessionBus {
 public:
  // Empty when the bus and its notification server are up, else why not.
  std::string start() {
    const char* binary = "/usr/bin/dbus-daemon";
    if (!std::filesystem::exists(binary)) return "no dbus-daemon";
    daemon_ = std::make_unique<ChildProcess>(
        binary, std::vector<std::string>{"--session", "--nofork", "--print-address"});
    const auto address = daemon_->read_stdout_line(std::chrono::seconds(10));
    if (!address) return "no dbus-daemon: " + daemon_->stderr_text();
    address_ = *address;
    ProcessOptions options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    server_ = std::make_unique<ChildProcess>(KORVA_NOTIFICATION_SERVER,
                                             std::vector<std::string>{}, options);
    if (!server_->wait_for_stdout("ready\n", std::chrono::seconds(30))) {
      return "no notification server: " + server_->stderr_text();
    }
    return {};
  }

  const std::string& address() const { return address_; }

  // Waits until a notification titled `title` was shown.
  bool shown(const std::string& title, std::chrono::seconds limit) {
    return server_->wait_for_stdout("\n" + title + "\t", limit);
  }
  // Every notification shown so far, one "<title>\t<body>" line each.
  std::string notifications() const { return server_->stdout_text(); }

 private:
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ChildProcess> server_;
  std::string address_;
};

}  // namespace korva::test
