/*
 * Captures standard output by putting a pipe in place of fd 1. A reader thread cuts the incoming
 * bytes into lines under the mutex and wakes waiters through the condition variable. lines() and
 * count_containing() first call sync(), which sends a marker through the same pipe and waits for
 * it; wait_for() just watches lines arrive. The destructor puts the old output back, which lets
 * the reader finish.
 */
#include "support/line_capture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace korva::test {

struct LineCapture::Impl {
  int saved_fd = -1;
  int read_fd = -1;
  std::thread reader;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Bytes after the last newline; they become a line once their newline arrives.
  std::string partial;
  std::vector<std::string> lines;
  uint64_t syncs = 0;

  void sync();

  // Counts lines, not occurrences: a line holding the needle twice adds one. The caller holds the
  // mutex.
  size_t count(const std::string& needle) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
};

LineCapture::LineCapture() : impl_(std::make_unique<Impl>()) {
  // Text buffered earlier belongs to the real output, so it is flushed before fd 1 changes.
  std::fflush(stdout);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  impl_->saved_fd = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  impl_->read_fd = fds[0];
  // The raw pointer stays valid because the destructor joins this thread before impl_ is freed.
  impl_->reader = std::thread([impl = impl_.get()] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(impl->read_fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(impl->mutex);
      impl->partial.append(buf, static_cast<size_t>(n));
      // One read can hold several lines or part of one: "a\nb\nc" adds "a" and "b" and leaves "c"
      // in partial.
      for (size_t nl; (nl = impl->partial.find('\n')) != std::string::npos;) {
        impl->lines.push_back(impl->partial.substr(0, nl));
        impl->partial.erase(0, nl + 1);
      }
      impl->changed.notify_all();
    }
  });
}

LineCapture::~LineCapture() {
  // Flushed while fd 1 is still the pipe, so buffered text is captured too.
  std::fflush(stdout);
  // Restoring fd 1 closes the pipe's last write end, which ends the reader.
  ::dup2(impl_->saved_fd, STDOUT_FILENO);
  ::close(impl_->saved_fd);
  impl_->reader.join();
  ::close(impl_->read_fd);
  // Failure messages printed while capturing would be lost otherwise.
  if (testing::Test::HasFailure()) {
    // The reader has been joined, so the lines are read without the lock.
    std::string text = "--- captured output ---\n";
    for (const auto& l : impl_->lines) text += l + "\n";
    text += impl_->partial;
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
  }
}

// Everything written before the call has been read once the marker written
// after it comes back.
void LineCapture::Impl::sync() {
  std::unique_lock lock(mutex);
  // The running number keeps calls from different threads from taking each other's marker.
  const std::string marker = "\x01sync " + std::to_string(++syncs);
  const std::string line = marker + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
  changed.wait(lock, [&] {
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      if (*it == marker) {
        // Removed so that callers do not see the marker among the lines.
        lines.erase(it);
        return true;
      }
    }
    return false;
  });
}

std::vector<std::string> LineCapture::lines() const {
  // sync() takes the same mutex, which is not recursive, so it has to finish before the lock
  // below.
  impl_->sync();
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

size_t LineCapture::count_containing(const std::string& needle) const {
  impl_->sync();
  std::lock_guard lock(impl_->mutex);
  return impl_->count(needle);
}

bool LineCapture::wait_for(const std::string& needle, std::chrono::milliseconds timeout,
                           size_t count) const {
  std::unique_lock lock(impl_->mutex);
  // Lines that arrived before the call count as well, and a `count` of 0 succeeds at once.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->count(needle) >= count; });
}

}  // namespace korva::test
