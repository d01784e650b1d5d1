/*
 * Puts a pipe in place of fd 1 and splits what arrives into lines, copying each chunk on to the
 * real standard output. A reader thread polls the pipe and calls drain() under the mutex. lines()
 * and count_containing() drain under the same mutex, so they also see bytes the thread has not
 * picked up yet, while wait_for() sleeps until a drain signals new data.
 */
#include "support/stdout_capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace korva::test {

struct StdoutCapture::Impl {
  int saved_fd = -1;
  int read_fd = -1;
  std::thread reader;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // The unfinished last line: after "ab\ncd" arrives, "ab" is in lines and "cd" waits here for its
  // newline.
  std::string partial;
  std::vector<std::string> lines;
  bool closed = false;

  // Reads what the pipe holds now; false once the write end is gone. Called
  // under `mutex`, so a reader of `lines` never misses bytes already read.
  bool drain() {
    char buf[4096];
    for (;;) {
      if (closed) return false;
      ssize_t n = ::read(read_fd, buf, sizeof buf);
      if (n == 0) {
        closed = true;
        return false;
      }
      // The read end is non-blocking, so EAGAIN only means the pipe is empty for now, and the
      // reader goes on.
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      // Passed on as well, so test failures printed meanwhile stay visible.
      [[maybe_unused]] ssize_t w = ::write(saved_fd, buf, static_cast<size_t>(n));
      partial.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::string line = partial.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        partial.erase(0, nl + 1);
      }
      changed.notify_all();
    }
  }
};

StdoutCapture::StdoutCapture() : impl_(std::make_unique<Impl>()) {
  // Text buffered before the capture goes to the real standard output instead of into the pipe.
  std::fflush(stdout);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  impl_->saved_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  impl_->read_fd = fds[0];
  ::fcntl(impl_->read_fd, F_SETFL, ::fcntl(impl_->read_fd, F_GETFL) | O_NONBLOCK);
  impl_->reader = std::thread([impl = impl_.get()] {
    for (;;) {
      pollfd p{impl->read_fd, POLLIN, 0};
      ::poll(&p, 1, 50);
      // Taken after the poll, so an idle wait does not keep callers from the lines.
      std::lock_guard lock(impl->mutex);
      if (!impl->drain()) break;
    }
  });
}

StdoutCapture::~StdoutCapture() {
  // Buffered text has to enter the pipe while fd 1 still leads there, or the capture would miss
  // it.
  std::fflush(stdout);
  // Restoring fd 1 closes the pipe's last write end, which ends the reader.
  ::dup2(impl_->saved_fd, STDOUT_FILENO);
  impl_->reader.join();
  ::close(impl_->saved_fd);
  ::close(impl_->read_fd);
}

std::vector<std::string> StdoutCapture::lines() const {
  std::fflush(stdout);
  std::lock_guard lock(impl_->mutex);
  impl_->drain();
  return impl_->lines;
}

size_t StdoutCapture::count_containing(const std::string& needle) const {
  std::lock_guard lock(impl_->mutex);
  impl_->drain();
  size_t n = 0;
  for (const auto& l : impl_->lines) n += l.find(needle) != std::string::npos;
  return n;
}

bool StdoutCapture::wait_for(const std::string& needle, std::chrono::milliseconds timeout,
                             size_t count) const {
  std::unique_lock lock(impl_->mutex);
  // Counts from the first line each time, so matches that came before the call count too.
  return impl_->changed.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& l : impl_->lines) n += l.find(needle) != std::string::npos;
    return n >= count;
  });
}

}  // namespace korva::test
