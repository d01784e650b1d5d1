#pragma once

// Helpers for tests that run endpoints on 127.0.0.1 inside one runtime.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "p2p/endpoint.hpp"
#include "support/byte_pattern.hpp"

namespace korva::p2p::testing {

inline constexpr const char* kAlpn = "korva-line/0";

inline EndpointConfig loopback_config() {
  EndpointConfig c;
  c.alpns = {kAlpn};
  c.relay_mode = RelayMode::disabled();
  c.bind_addr_v4 = UdpAddr(boost::asio::ip::address_v4::loopback(), 0);
  c.bind_ipv6 = false;
  return c;
}

// The address to dial: the endpoint's id and its loopback socket only.
inline EndpointAddr loopback_addr(const Endpoint& ep) {
  EndpointAddr a(ep.id());
  a.addrs.insert(*ep.local_addr_v4());
  return a;
}

using korva::test::pattern;

// Reads until the end of the stream.
inline Task<std::vector<uint8_t>> read_to_end(RecvStream s) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = co_await s.read(buf);
    if (!n) co_return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
  }
}

// The accepting side of a one-stream transfer: reads the first stream to its
// end, ends its own side, and waits for the dialler to close.
inline Task<std::vector<uint8_t>> serve_one_stream(std::shared_ptr<Endpoint> server) {
  auto c = co_await server->accept();
  auto s = co_await c->accept_bi();
  auto got = co_await read_to_end(s.recv);
  co_await s.send.finish();
  auto ended = co_await c->closed();
  (void)ended;
  co_return got;
}

// The accepting side of a stream the dialler writes until it closes: counts
// what arrives, however the connection ends.
inline Task<void> count_incoming(std::shared_ptr<Endpoint> server, std::atomic<uint64_t>& received) {
  auto c = co_await server->accept();
  auto s = co_await c->accept_bi();
  std::vector<uint8_t> buf(64 * 1024);
  try {
    while (auto n = co_await s.recv.read(buf)) received += *n;
  } catch (const Error&) {
  }
}

// A task running beside the test body; join() waits for its result.
template <class T>
class Spawned {
 public:
  explicit Spawned(std::future<T> f) : f_(f.share()) {}
  Task<T> join() {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
    while (f_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      t.expires_after(std::chrono::milliseconds(1));
      co_await t.async_wait(boost::asio::use_awaitable);
    }
    if constexpr (std::is_void_v<T>) {
      f_.get();
    } else {
      co_return f_.get();
    }
  }

 private:
  std::shared_future<T> f_;
};

class EndpointPair : public ::testing::Test {
 protected:
  Runtime rt{4};

  std::shared_ptr<Endpoint> bind(EndpointConfig c = loopback_config()) {
    return Endpoint::bind(rt.executor(), std::move(c));
  }

  template <class T>
  Spawned<T> spawn(Task<T> t) {
    return Spawned<T>(boost::asio::co_spawn(rt.executor(), std::move(t), boost::asio::use_future));
  }

  // Hangs are caught by the test runner's time limit.
  template <class T>
  T run(Task<T> t) {
    return rt.block_on(std::move(t));
  }
};

}  // namespace korva::p2p::testing
