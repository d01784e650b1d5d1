#pragma once

#include <memory>
#include <string>

#include "support/process.hpp"

namespace korva::test {

// An X server of our own for the tests that need a real window system; no
// display where Xvfb is not installed or would not start.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", or empty without a server.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

}  // namespace korva::test
