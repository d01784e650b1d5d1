#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "p2p/addr.hpp"

namespace korva::p2p::relay {

struct ProbeAnswer {
  // From connecting to the last byte of the answer to GET "/probe".
  std::chrono::microseconds latency{0};
  // The relay's STUN port (0: none).
  uint16_t stun_port = 0;
  // The address the request went to (STUN goes to the same host).
  boost::asio::ip::address address;
};

// Times one GET "/probe" request to the relay; throws korva::Error when it
// fails or takes longer than `timeout`.
boost::asio::awaitable<ProbeAnswer> probe_relay(boost::asio::any_io_executor ex, RelayUrl url,
                                                std::chrono::milliseconds timeout,
                                                std::string extra_ca_pem = {});

}  // namespace korva::p2p::relay
