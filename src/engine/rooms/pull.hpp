#pragma once

// "pull": dials the endpoint whose ticket the rendezvous service holds under
// a room or identity code and receives one transfer on that connection.

#include <optional>

#include "core/runtime.hpp"
#include "engine/common/mode_options.hpp"
#include "p2p/addr.hpp"
#include "room/client.hpp"

namespace korva::engine::rooms {

// The knobs tests turn; the defaults are the product's.
struct PullTuning {
  room::RequestPolicy policy = {};
  std::optional<p2p::UdpAddr> bind_addr_v4;  // loopback in tests
  bool bind_ipv6 = true;
  bool port_mapping = true;
};

Task<void> run_pull(common::PullOptions options, PullTuning tuning = {});

}  // namespace korva::engine::rooms
