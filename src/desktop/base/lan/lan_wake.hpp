#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korva::desktop {

// Wakes the local-network listener out of its blocking wait when the threads
// are stopped, so an idle listener needs no read time-out to notice.
class LanWake {
 public:
  LanWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~LanWake() {
    if (fd_ >= 0) ::close(fd_);
  }
  LanWake(const LanWake&) = delete;
  LanWake& operator=(const LanWake&) = delete;

  // Stays signalled until `clear`: every waiter sees it.
  void signal() {
    const uint64_t one = 1;
    if (fd_ >= 0) (void)::write(fd_, &one, sizeof one);
  }
  void clear() {
    uint64_t value = 0;
    if (fd_ >= 0) (void)::read(fd_, &value, sizeof value);
  }

  // Blocks until `socket_fd` is readable (true) or the wake is signalled
  // (false). Without an event fd it falls back to waiting at most `fallback_ms`.
  bool wait_readable(int socket_fd, int fallback_ms) const {
    pollfd fds[2] = {{socket_fd, POLLIN, 0}, {fd_, POLLIN, 0}};
    const int count = fd_ >= 0 ? 2 : 1;
    const int n = ::poll(fds, count, fd_ >= 0 ? -1 : fallback_ms);
    if (n <= 0) return false;
    if (count == 2 && fds[1].revents != 0) return false;
    return fds[0].revents != 0;
  }

 private:
  int fd_;
};

}  // namespace korva::desktop
