#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "room/room_test_util.hpp"

namespace korva::engine::rooms::testing {

using namespace std::chrono_literals;

// The room client's test helpers serve these tests too.
using room::testing::client_for;
using room::testing::error_of;
using room::testing::fresh_addr;
using room::testing::fresh_ticket;
using room::testing::run;
using room::testing::test_runtime;

// A pipe whose read end stands in for standard input.
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close_write();
    ::close(fds[0]);
  }
  void write(const std::string& s) {
    ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size()));
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

}  // namespace korva::engine::rooms::testing
