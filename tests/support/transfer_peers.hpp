#pragma once

// A "recv" and "send" pair of korva-line processes on 127.0.0.1 without
// relays, inside a network namespace of the test's own that holds only
// loopback (plus what a test adds to it).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Both outputs of a finished process, for failure messages.
inline std::string lines_of(const ProcessResult& r) { return r.out + r.err; }

// Every regular file under `root`, with its content.
inline std::vector<std::pair<std::filesystem::path, std::string>> files_under(
    const std::filesystem::path& root) {
  std::vector<std::pair<std::filesystem::path, std::string>> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.emplace_back(e.path(), read_file(e.path()));
  }
  return out;
}

class TransferPeers : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::unique_ptr<ChildProcess> receiver;
  std::string ticket;
  // How both sides reach each other; a relay test swaps in "--relay-url".
  std::vector<std::string> link_args = {"--no-relay"};
  // Set for both sides on top of env().
  std::map<std::string, std::string> extra_env;
  // The executable both sides run.
  std::string line_binary = korva_line_binary();
  // The receive folder's name in `dir`; a fixture may set it in its constructor.
  std::string out_name = "out";

  void SetUp() override {
    if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    std::filesystem::create_directories(out());
  }

  std::filesystem::path out() const { return dir / out_name; }
  // Where the receiver puts typed texts and images.
  std::filesystem::path messages() const { return dir / "appdata" / "KorvaLine" / "Messages"; }

  ProcessOptions env(const std::string& device) const {
    ProcessOptions o;
    o.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET", "USERPROFILE", "APPDATA"};
    o.env["KORVA_DEVICE_NAME"] = device;
    o.env["LOCALAPPDATA"] = (dir / "appdata").string();
    o.timeout = std::chrono::seconds(120);
    for (const auto& [k, v] : extra_env) o.env[k] = v;
    return o;
  }

  // Starts "recv --out <out> --no-relay <extra>" and reads its ticket.
  void start_receiver(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"recv", "--out", out().string()};
    args.insert(args.end(), link_args.begin(), link_args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    receiver = std::make_unique<ChildProcess>(line_binary, args, env("e2e receiver"));
    ASSERT_TRUE(
        receiver->wait_for_stdout("ticket (send this to the sender):", std::chrono::seconds(30)))
        << receiver->stdout_text() << receiver->stderr_text();
    for (;;) {
      auto line = receiver->read_stdout_line(std::chrono::seconds(10));
      ASSERT_TRUE(line) << receiver->stdout_text();
      if (line->rfind("kv1.", 0) == 0) {
        ticket = *line;
        break;
      }
    }
  }

  std::vector<std::string> send_args(const std::vector<std::string>& rest) const {
    std::vector<std::string> args = {"send", ticket};
    args.insert(args.end(), rest.begin(), rest.end());
    args.insert(args.end(), link_args.begin(), link_args.end());
    return args;
  }

  ProcessResult send(const std::vector<std::string>& rest) {
    return run_process(line_binary, send_args(rest), env("e2e sender"));
  }

  std::unique_ptr<ChildProcess> start_sender(const std::vector<std::string>& rest) {
    return std::make_unique<ChildProcess>(line_binary, send_args(rest), env("e2e sender"));
  }

  // Waits for a manual-accept receiver to print the sender's request. The
  // sender snapshots and hashes every item first, which a busy machine slows
  // far beyond a quiet one's seconds; a failure shows both sides.
  ::testing::AssertionResult request_arrived(const ChildProcess& sender) {
    if (receiver->wait_for_stdout("INCOMING_REQUEST\t", std::chrono::seconds(240))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "no request; receiver:\n"
           << receiver->stdout_text() << receiver->stderr_text() << "\nsender:\n"
           << sender.stdout_text() << sender.stderr_text();
  }
};

}  // namespace korva::test
