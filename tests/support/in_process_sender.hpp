#pragma once
// A sender in the test's own process, to write what no real sender writes
// (names the receiver refuses, a header trickled in): one header sent as
// it is, and the connection's close reason as the receiver gave it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "engine/transfer/stream_format.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/ticket.hpp"

namespace korva::test {

inline std::shared_ptr<p2p::Endpoint> in_process_sender(Runtime& rt) {
  p2p::EndpointConfig config;
  config.alpns = {std::string(engine::transfer::kTransferAlpn)};
  config.relay_mode = p2p::RelayMode::disabled();
  config.bind_ipv6 = false;
  config.port_mapping = false;
  return p2p::Endpoint::bind(rt.executor(), config);
}

// Offers `items` under `device_name` to the receiver behind `ticket` and
// waits for the receiver to end the connection; gives its close reason.
inline Task<std::string> offer_header_as_is(std::shared_ptr<p2p::Endpoint> endpoint,
                                            std::string ticket, std::string device_name,
                                            std::vector<engine::transfer::WireItem> items) {
  const p2p::EndpointAddr target = p2p::decode_ticket(ticket);
  auto conn = co_await endpoint->connect(target, engine::transfer::kTransferAlpn);
  auto stream = co_await conn.open_bi();
  const auto header = engine::transfer::encode_header(device_name, items);
  co_await stream.send.write_all(header);
  const auto closed = co_await conn.closed();
  co_return closed.text();
}

}  // namespace korva::test
