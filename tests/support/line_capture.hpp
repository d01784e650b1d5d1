#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace korva::test {

// Sends this process's standard output (fd 1) into a pipe while it lives and
// keeps the complete lines, so a test can wait for lines a task prints.
class LineCapture {
 public:
  LineCapture();
  ~LineCapture();
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;

  std::vector<std::string> lines() const;
  size_t count_containing(const std::string& needle) const;
  // lines() and count_containing() include every line written before the call.
  // Waits until `count` lines contain `needle`; false after `timeout`.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout,
                size_t count = 1) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korva::test
