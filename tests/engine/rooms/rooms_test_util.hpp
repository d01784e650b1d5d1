#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/runtime.hpp"
#include "p2p/key.hpp"
#include "p2p/ticket.hpp"
#include "room/client.hpp"

namespace korva::engine::rooms::testing {

using namespace std::chrono_literals;

inline Runtime& test_runtime() {
  static Runtime rt(2);
  return rt;
}

// Callbacks that the code under test makes on the test runtime's own threads
// run their requests on a second runtime (a runtime cannot wait for itself).
inline Runtime& aside_runtime() {
  static Runtime rt(1);
  return rt;
}

template <class T>
T run(Task<T> task) {
  if (test_runtime().in_runtime_thread()) return aside_runtime().block_on(std::move(task));
  return test_runtime().block_on(std::move(task));
}

// The full error text of `task`, or "" when it succeeded.
template <class T>
std::string error_of(Task<T> task) {
  try {
    run(std::move(task));
  } catch (const Error& e) {
    return e.full_text();
  }
  return "";
}

inline room::RoomClient client_for(const std::string& base_url) {
  room::RequestPolicy p;
  p.deadline = 2s;
  p.retry_sleeps = {20ms, 40ms};
  return room::new_room_client(base_url, p);
}

inline p2p::EndpointAddr fresh_addr() {
  return p2p::EndpointAddr(p2p::SecretKey::generate().public_key());
}

inline std::string fresh_ticket() { return p2p::encode_ticket(fresh_addr()); }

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
