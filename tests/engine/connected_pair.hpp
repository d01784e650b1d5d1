/*
 * Gives engine tests a fixture that is already connected when the test body starts: SetUp binds
 * both endpoints, then connect() dials from one and accepts on the other, leaving a connection
 * handle for either side. Printed lines are collected in `out`, and TearDown closes both
 * endpoints. The free functions convert between strings and raw stream bytes.
 */
#pragma once

// Two endpoints on 127.0.0.1 in one process, one connection between them,
// and the lines the code under test prints.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "p2p/p2p_fixture.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::testing {

using p2p::testing::kAlpn;
using p2p::testing::loopback_addr;

class ConnectedPair : public p2p::testing::EndpointPair {
 protected:
  test::StdoutCapture out;
  std::shared_ptr<p2p::Endpoint> client_ep;
  std::shared_ptr<p2p::Endpoint> server_ep;
  p2p::Connection client;  // dialled
  p2p::Connection server;  // accepted

  void SetUp() override {
    client_ep = bind();
    server_ep = bind();
    run(connect());
  }

  void TearDown() override { run(close_all()); }

  Task<void> connect() {
    auto accept = [this]() -> Task<std::optional<p2p::Connection>> {
      co_return co_await server_ep->accept();
    };
    // Accepting runs as its own task, since this coroutine is suspended while the dial is under
    // way.
    auto accepted = spawn(accept());
    client = co_await client_ep->connect(loopback_addr(*server_ep), kAlpn);
    auto s = co_await accepted.join();
    if (!s) throw Error("no connection accepted");
    server = *s;
  }

  Task<void> close_all() {
    co_await client_ep->close();
    co_await server_ep->close();
  }

  // Lines that begin with `prefix`, in order.
  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& l : out.lines()) {
      // With position 0, rfind can match only at the start of the line.
      if (l.rfind(prefix, 0) == 0) found.push_back(l);
    }
    return found;
  }
};

// The span borrows the string's memory, so the string must outlive it and stay unmodified.
inline std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Most significant byte first: 258 gives six zero bytes, then 1 and 2.
inline std::string be64(uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  return out;
}

inline std::string be16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}

inline Task<std::string> read_n(p2p::RecvStream& recv, size_t n) {
  std::string buf(n, '\0');
  co_await recv.read_exact({reinterpret_cast<uint8_t*>(buf.data()), n});
  co_return buf;
}

}  // namespace korva::engine::testing
