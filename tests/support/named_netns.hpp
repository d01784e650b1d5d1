#pragma once

// What the tests that build named network namespaces (tests/support/nat-lab,
// tests/support/veth-pair) share: the tools, whether this machine can build
// them at all, a peer's environment, and the ticket a receiver prints.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/process.hpp"

namespace korva::test {

inline std::string find_tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const auto p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// Why named namespaces cannot be built here; empty when they can. `probe`
// names the namespace tried, so runs beside each other stay apart.
inline std::string named_netns_unavailable(const std::string& ip, const std::string& probe) {
  if (::geteuid() != 0) return "needs root to build network namespaces";
  if (ip.empty()) return "needs iproute2 (ip)";
  // Inside an unprivileged namespace (the loopback-only launcher) root is
  // only mapped, and named namespaces cannot be made.
  const std::string name = probe + std::to_string(::getpid());
  auto r = run_process(ip, {"netns", "add", name});
  if (r.exit_code != 0) return "cannot create named network namespaces here: " + r.err;
  run_process(ip, {"netns", "del", name});
  return {};
}

// A peer inside a namespace: nothing of the test's own trace, secret or
// blocked direct path reaches it.
inline ProcessOptions netns_peer(const std::string& device) {
  ProcessOptions o;
  o.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET", "KORVA_TEST_BLOCK_DIRECT"};
  o.env["KORVA_DEVICE_NAME"] = device;
  o.timeout = std::chrono::seconds(180);  // a hang guard only
  return o;
}

// The ticket a receiver prints; a fatal failure when none comes
// (ASSERT_NO_FATAL_FAILURE around the call).
inline void read_ticket(ChildProcess& receiver, std::string& ticket) {
  ASSERT_TRUE(receiver.wait_for_stdout("ticket (send this to the sender):",
                                       std::chrono::seconds(60)))
      << receiver.stdout_text() << receiver.stderr_text();
  ticket.clear();
  while (ticket.empty()) {
    auto line = receiver.read_stdout_line(std::chrono::seconds(10));
    ASSERT_TRUE(line) << receiver.stdout_text();
    if (line->rfind("kv1.", 0) == 0) ticket = *line;
  }
}

}  // namespace korva::test
