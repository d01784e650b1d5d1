#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::desktop::test {

// A session bus of the test's own (the sandbox gives none) with two named
// connections: one for the code under test, one for the test's stand-in.
// Its socket lives in a folder of the test's own: the session configuration
// would put it in the shared temporary folder, where a killed bus leaves it.
class PrivateBus {
 public:
  // Empty when the bus is up, else why there is none here.
  std::string start(const QString& first_name, const QString& second_name) {
    const char* binary = "/usr/bin/dbus-daemon";
    if (!std::filesystem::exists(binary)) return "no dbus-daemon";
    daemon_ = std::make_unique<korva::test::ChildProcess>(
        binary, std::vector<std::string>{"--session", "--nofork", "--print-address",
                                         "--address=unix:dir=" + socket_dir_.path().string()});
    const auto address = daemon_->read_stdout_line(std::chrono::seconds(10));
    if (!address) return "no dbus-daemon: " + daemon_->stderr_text();
    const QString bus = QString::fromStdString(*address);
    names_ = {first_name, second_name};
    first = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus, first_name));
    second = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus, second_name));
    return {};
  }
  ~PrivateBus() {
    first.reset();
    second.reset();
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
  }

  // Lets the bus deliver until `done` holds, for 5 s at most.
  static bool deliver_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }

  std::unique_ptr<QDBusConnection> first;
  std::unique_ptr<QDBusConnection> second;

 private:
  korva::test::ScratchDir socket_dir_;
  std::unique_ptr<korva::test::ChildProcess> daemon_;
  std::vector<QString> names_;
};

}  // namespace korva::desktop::test
