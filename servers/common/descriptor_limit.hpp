#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace korva::servers {

// Every client costs a descriptor: take all the system allows, and say so
// when that is fewer than `wanted` (the connection cap plus the server's own).
inline void raise_descriptor_limit(const char* program, unsigned long long wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur < lim.rlim_max) {
    const rlim_t before = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
      std::fprintf(stderr, "%s: cannot raise the descriptor limit: %s\n", program,
                   std::strerror(errno));
      lim.rlim_cur = before;
    }
  }
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < wanted) {
    std::fprintf(stderr,
                 "%s: the descriptor limit %llu is below what the connection cap needs (%llu); "
                 "beyond it new connections wait\n",
                 program, static_cast<unsigned long long>(lim.rlim_cur), wanted);
  }
}

// Descriptors kept for the server's own files and sockets.
constexpr unsigned long long kOwnDescriptors = 64;

// How many connections the current descriptor limit leaves room for.
inline size_t connections_the_descriptors_allow() {
  constexpr unsigned long long most = 1ull << 20;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return most;
  const unsigned long long cur = lim.rlim_cur;
  if (cur <= 2 * kOwnDescriptors) return static_cast<size_t>(std::max(1ull, cur / 2));
  return static_cast<size_t>(std::min(most, cur - kOwnDescriptors));
}

}  // namespace korva::servers
