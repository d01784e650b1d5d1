#pragma once

// Helpers for tests that run endpoints on 127.0.0.1 inside one runtime.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "p2p/endpoint.hpp"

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

// A reproducible byte pattern that differs per stream.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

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

class EndpointPair : public ::testing::Test {
 protected:
  Runtime rt{4};

  std::shared_ptr<Endpoint> bind(EndpointConfig c = loopback_config()) {
    return Endpoint::bind(rt.executor(), std::move(c));
  }

  template <class T>
  T run(Task<T> t) {
    return rt.block_on(with_timeout(std::chrono::seconds(60), std::move(t)));
  }
};

}  // namespace korva::p2p::testing
