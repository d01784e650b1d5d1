#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "p2p/addr.hpp"
#include "p2p/key.hpp"
#include "p2p/ticket.hpp"
#include "room/client.hpp"

namespace korva::room::testing {

using namespace std::chrono_literals;

// One runtime for all room tests.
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

// Short deadline and retry sleeps so failures show quickly.
inline RequestPolicy fast_policy() {
  RequestPolicy p;
  p.deadline = 2s;
  p.retry_sleeps = {20ms, 40ms};
  return p;
}

inline RoomClient client_for(const std::string& base_url, RequestPolicy policy = fast_policy()) {
  return new_room_client(base_url, policy);
}

// A real ticket for a fresh endpoint id.
inline p2p::EndpointAddr fresh_addr() {
  return p2p::EndpointAddr(p2p::SecretKey::generate().public_key());
}

inline std::string fresh_ticket() { return p2p::encode_ticket(fresh_addr()); }

}  // namespace korva::room::testing
