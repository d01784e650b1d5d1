#pragma once

#include "engine/common/bind.hpp"

// "recv": makes this device reachable by its ticket, takes incoming transfers
// one at a time, and ends after the first finished transfer (or stays with
// "--loop").

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "engine/common/mode_options.hpp"
#include "engine/recv/session.hpp"
#include "p2p/config.hpp"

namespace korva::engine::recv {

// The first failing combination of options, as the mode's error text.
// `identity_token` is the resolved one (option, else KORVA_IDENTITY_TOKEN);
// `token_channel` is whether KORVA_IDENTITY_TOKEN_IPC is present.
std::optional<std::string> recv_option_error(const common::RecvOptions& options,
                                             const std::optional<std::string>& identity_token,
                                             bool token_channel);

// The port of the same-port forward candidates: the configured fixed port,
// or after a fallback to an automatic port the one actually bound.
uint16_t forward_candidate_port(uint16_t configured, std::optional<p2p::UdpAddr> bound_v4);

// How a failed receive is classified by its text.
enum class FailureKind { SenderCancelled, ReceiverCancelled, Other };
FailureKind classify_receive_error(const Error& error);

// "transfer #N result: hash OK | ever_direct=... current_path=...(...)".
std::string transfer_result_line(uint32_t number, bool all_matched, bool ever_direct,
                                 bool current_direct, uint64_t first_direct_ms);

// Knobs tests turn; the defaults are the product's.
struct RecvModeTuning {
  ReceiveLimits limits;
  std::chrono::milliseconds direct_address_wait{10000};
  std::chrono::milliseconds port_mapping_wait{5000};
  std::optional<p2p::UdpAddr> bind_addr_v4;  // loopback in tests; 0.0.0.0 otherwise
  bool bind_ipv6 = true;
  bool port_mapping = true;
};

// The recv driver's whole run on the options of the command line.
Task<void> run_recv_mode(common::RecvOptions options, RecvModeTuning tuning = {});

// The "recv" driver: creates the output folder, then runs the mode.
Task<void> run_recv_driver(common::RecvOptions options);

// The relay selection as the endpoint takes it.
using common::relay_mode_of;

}  // namespace korva::engine::recv
