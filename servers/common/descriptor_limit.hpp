#pragma once

#include <sys/resource.h>

#include <cerrno>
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

}  // namespace korva::servers
