/*
 * Starts a relay child on ephemeral loopback ports and learns the real ones from its start line on
 * standard error, so a constructed object already has its URL and both ports.
 */
#include "support/relay_process.hpp"

#include <chrono>
#include <regex>
#include <stdexcept>

#include "support/paths.hpp"

namespace korva::test {

RelayProcess::RelayProcess(const std::vector<std::string>& extra_args) {
  const auto bin = korva_relay_binary();
  if (bin.empty()) throw std::runtime_error("korva-relay is not part of this build");
  std::vector<std::string> args{"--listen", "127.0.0.1:0", "--stun-port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  child_ = std::make_unique<ChildProcess>(bin, args);
  // The awaited start line ends in ")" and a newline, so this match means the regex below sees it
  // whole.
  if (!child_->wait_for_stderr(")\n", std::chrono::seconds(60))) {
    throw std::runtime_error("korva-relay did not start: " + child_->stderr_text());
  }
  static const std::regex line(
      R"(listening on (https?://127\.0\.0\.1:(\d+)/) \(STUN on udp 127\.0\.0\.1:(\d+)\))");
  std::smatch m;
  const std::string err = child_->stderr_text();
  if (!std::regex_search(err, m, line)) {
    throw std::runtime_error("unexpected korva-relay start line: " + err);
  }
  url_ = m[1];
  port_ = static_cast<uint16_t>(std::stoi(m[2]));
  stun_port_ = static_cast<uint16_t>(std::stoi(m[3]));
}

}  // namespace korva::test
