#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korva::desktop {

// A transfer child the desktop tracks by job key.
struct ChildProcess {
  pid_t pid = -1;
  // Piped standard input; -1 when the child has none or it was closed.
  int stdin_fd = -1;
  // Its standard output ended: it is reaped once it has exited.
  bool output_closed = false;
};
using ChildMap = std::map<std::string, ChildProcess, std::less<>>;

// The UDP ports a child's endpoint bound, one per address family; 0: none.
struct ServicePorts {
  uint16_t v4 = 0;
  uint16_t v6 = 0;
  bool operator==(const ServicePorts&) const = default;
};

// What a child is started with, as far as the desktop chooses it: its mode
// arguments and the variables added to the environment it inherits. The
// variables hold codes and tokens: compared, never written anywhere.
struct ChildLaunch {
  std::vector<std::string> args;
  std::map<std::string, std::string, std::less<>> env;
  bool operator==(const ChildLaunch&) const = default;
};

// The exit code of a child that has ended, without waiting; none while it runs
// or when it cannot be asked. A child killed by a signal gives 128 + signal.
// An exit is reported once (the child is reaped): the caller then forgets it.
std::optional<int> poll_child_exit(const ChildProcess& child);

// (key, exit code) once the job's output has ended (`closed_outputs`, any
// set of keys) and its tracked child has exited; none otherwise.
template <class Keys>
std::optional<std::pair<std::string, int>> exited_child_status(std::string_view key,
                                                               const Keys& closed_outputs,
                                                               const ChildMap& children) {
  if (!closed_outputs.contains(key)) return std::nullopt;
  const auto it = children.find(key);
  if (it == children.end()) return std::nullopt;
  const auto code = poll_child_exit(it->second);
  if (!code) return std::nullopt;
  return std::pair{std::string(key), *code};
}

}  // namespace korva::desktop
