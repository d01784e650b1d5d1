#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace korva::test {

// Redirects this process's standard output (fd 1) into a pipe for the
// capture's lifetime and collects the lines written to it (still passing
// them on to the real standard output).
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Complete lines so far, without their line ends.
  std::vector<std::string> lines() const;
  // Waits until `count` lines contain `needle`; false when `timeout` passes.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout,
                size_t count = 1) const;
  size_t count_containing(const std::string& needle) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korva::test
