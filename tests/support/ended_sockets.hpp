#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace korva::test {

// The positions in `fds` of the sockets whose peer has ended the connection,
// once at least one has (empty when none has within `limit`). A descriptor
// below zero is skipped.
inline std::vector<size_t> ended_sockets(const std::vector<int>& fds,
                                         std::chrono::milliseconds limit) {
  std::vector<pollfd> polled;
  std::vector<size_t> at;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    polled.push_back({fds[i], POLLRDHUP, 0});
    at.push_back(i);
  }
  std::vector<size_t> ended;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (ended.empty() && std::chrono::steady_clock::now() < end) {
    if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
    for (size_t k = 0; k < polled.size(); ++k) {
      if (polled[k].revents & (POLLRDHUP | POLLHUP | POLLERR)) ended.push_back(at[k]);
    }
  }
  return ended;
}

}  // namespace korva::test
