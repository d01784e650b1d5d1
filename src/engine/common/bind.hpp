#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "engine/common/mode_options.hpp"
#include "p2p/config.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/key.hpp"

namespace korva::engine::common {

// The environment variable that may hold the endpoint's secret key.
inline constexpr const char* kEndpointSecretVar = "KORVA_ENDPOINT_SECRET";

// 64 hex digits (either case) after trimming white space, else Error
// "secret must be 64 hex chars, got N" or "secret is not valid hex".
std::array<uint8_t, 32> parse_secret_hex(std::string_view text);

// The key from KORVA_ENDPOINT_SECRET, or a fresh one; emits a line saying which.
p2p::SecretKey load_endpoint_secret_key();

// The endpoint id (64 lower-case hex digits) of a secret's text; none when
// the text does not parse.
std::optional<std::string> endpoint_id_of_secret(std::string_view text);

// The endpoint's relay mode for the command line's relay choice.
p2p::RelayMode relay_mode_of(const RelaySelection& relays);

// A transfer endpoint's configuration: `key`, the transfer protocol as its
// only one, the relay choice, and where it binds (tests move it to loopback).
p2p::EndpointConfig transfer_endpoint_config(const p2p::SecretKey& key,
                                             const RelaySelection& relays,
                                             const std::optional<p2p::UdpAddr>& bind_addr_v4,
                                             bool bind_ipv6, bool port_mapping);

// "--no-relay", or the default relays of a build whose default list is empty:
// either way no relay will ever answer, so nothing waits for one.
bool no_relay_reachable(const RelaySelection& relays);

// Port 0 leaves the configuration alone; otherwise 0.0.0.0:port must bind.
p2p::EndpointConfig apply_fixed_bind_port(p2p::EndpointConfig config, uint16_t port);

// An "address in use" anywhere in the chain (or OS error 10048), or texts
// that say so.
bool is_address_in_use_error(const Error& error);

// `label` + " after retrying with an automatic UDP port" over the error.
Error bind_retry_context(std::string_view label, const Error& error);

// The bind sequence: binds with the fixed port; a busy port warns, prints
// "BIND_PORT_FALLBACK\t<port>" and binds again with an automatic one. Other
// failures get `label` as context. `bind` does the binding (tests replace it).
// A non-zero `port_v6` puts the IPv6 socket on that port where it can be had,
// else (taken, or no IPv6 here) on an automatic one, with a warning.
using BindFn = std::function<std::shared_ptr<p2p::Endpoint>(p2p::EndpointConfig)>;
std::shared_ptr<p2p::Endpoint> bind_with_fallback(const p2p::EndpointConfig& config, uint16_t port,
                                                  std::string_view label, const BindFn& bind,
                                                  uint16_t port_v6 = 0);

}  // namespace korva::engine::common
