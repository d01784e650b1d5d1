#pragma once

// The far side of a journey: korva-line on the command line, as another
// person runs it, in a folder of its own, finding the desktop through the
// test's rendezvous service on loopback, and never through a relay unless
// told to go through one only.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {

class CliPeer {
 public:
  CliPeer(const std::string& device_name, std::string rendezvous_url)
      : rendezvous_(std::move(rendezvous_url)) {
    use_own_folders(options_, dir_.path());
    options_.unset_env = {"KORVA_TRACE",          "KORVA_ENDPOINT_SECRET",
                          "KORVA_RENDEZVOUS_URL", "KORVA_IDENTITY_TOKEN",
                          "KORVA_IDENTITY_TOKEN_IPC", "KORVA_ROOM_TOKEN", "APPDATA"};
    options_.env["KORVA_DEVICE_NAME"] = device_name;
    options_.env["LOCALAPPDATA"] = (dir_ / "appdata").string();
    options_.timeout = std::chrono::seconds(60);
  }

  std::filesystem::path dir() const { return dir_.path(); }
  void set_env(const std::string& name, const std::string& value) { options_.env[name] = value; }

  // From now on it reaches peers only through the relay at `url`: the test
  // variant of korva-line drops every direct datagram, and one short dial
  // settles on the relay.
  void use_relay_only(const std::string& url) {
    relay_ = url;
    options_.env["KORVA_TEST_BLOCK_DIRECT"] = "1";
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args) const {
    if (relay_.empty()) {
      args.emplace_back("--no-relay");
    } else {
      args.insert(args.end(), {"--relay-url", relay_, "--tries", "1", "--probe-secs", "1"});
    }
    args.insert(args.end(), {"--rendezvous-url", rendezvous_});
    return std::make_unique<ChildProcess>(
        relay_.empty() ? korva_line_binary() : korva_line_testhooks_binary(), args, options_);
  }

  // Runs `args` again until a run ends well: the code it looks for may not
  // be registered yet. The last run's result.
  ProcessResult run_until_done(const std::vector<std::string>& args,
                               std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      ProcessResult result = start(args)->wait(std::chrono::seconds(60));
      if (result.exit_code == 0 || std::chrono::steady_clock::now() >= end) return result;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

 private:
  ScratchDir dir_;
  ProcessOptions options_;
  std::string rendezvous_;
  std::string relay_;
};

// What follows `prefix` on the first output line that starts with it.
inline std::string printed_after(ChildProcess& p, const std::string& prefix) {
  if (!p.wait_for_stdout(prefix, std::chrono::seconds(60))) return "";
  const std::string out = p.stdout_text();
  const size_t at = out.find(prefix) + prefix.size();
  return out.substr(at, out.find('\n', at) - at);
}

}  // namespace korva::test
