/*
 * Prepares a transfer endpoint and binds its UDP sockets. The secret key and the relay choice go
 * into an EndpointConfig, which bind_with_fallback hands to a caller-supplied `bind`. Two
 * fallbacks nest there: an inner one gives up the fixed IPv6 port, an outer one the fixed IPv4
 * port.
 */
#include "engine/common/bind.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "core/env.hpp"
#include "core/hex.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "engine/common/alpn.hpp"
#include "lines/lines.hpp"
#include "p2p/relay/defaults.hpp"

namespace korva::engine::common {

std::array<uint8_t, 32> parse_secret_hex(std::string_view text) {
  const auto t = trim_unicode_whitespace(text);
  // The length is that of the trimmed text in bytes. The message gives only this number, which
  // keeps the secret itself out of errors.
  if (t.size() != 64) throw Error(fmt::format("secret must be 64 hex chars, got {}", t.size()));
  const auto bytes = from_hex(t);
  if (!bytes) throw Error("secret is not valid hex");
  std::array<uint8_t, 32> out;
  // 64 hex digits make 32 bytes, so the copy fills `out` exactly.
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

p2p::SecretKey load_endpoint_secret_key() {
  if (auto value = env_var_unicode(kEndpointSecretVar)) {
    std::array<uint8_t, 32> seed;
    try {
      seed = parse_secret_hex(*value);
    } catch (const std::exception& e) {
      // A malformed secret is an error; falling back to a fresh key would silently change the
      // endpoint's identity.
      throw Error::wrap(kEndpointSecretVar, e);
    }
    emit_output_line(fmt::format("identity: from {} env", kEndpointSecretVar));
    return p2p::SecretKey::from_bytes(seed);
  }
  emit_output_line("identity: unique temporary endpoint key for this process");
  return p2p::SecretKey::generate();
}

std::optional<std::string> endpoint_id_of_secret(std::string_view text) {
  try {
    return p2p::SecretKey::from_bytes(parse_secret_hex(text)).public_key().to_hex();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

p2p::EndpointConfig apply_fixed_bind_port(p2p::EndpointConfig config, uint16_t port) {
  if (port == 0) return config;
  p2p::UdpAddr addr;
  try {
    addr = p2p::UdpAddr(boost::asio::ip::address_v4::any(), port);
  } catch (const std::exception& e) {
    throw Error::wrap("parse fixed UDP bind address", e);
  }
  try {
    config.set_bind_addr_v4(addr);
  } catch (const std::exception& e) {
    throw Error::wrap("configure fixed UDP bind port", e);
  }
  return config;
}

bool is_address_in_use_error(const Error& error) {
  const auto code = error.code();
  // The code is the firm evidence; the text searches further down serve errors that carry the
  // condition only in their message.
  if (code == std::errc::address_in_use) return true;
  if (code && code.value() == 10048 && code.category() == std::system_category()) return true;
  const std::string& text = error.message();
  if (text.find("10048") != std::string::npos ||
      text.find("Only one usage of each socket address") != std::string::npos) {
    return true;
  }
  // Lower-cased first, so "Address already in use" matches; the two searches above are
  // case-sensitive.
  return to_ascii_lower(text).find("address already in use") != std::string::npos;
}

Error bind_retry_context(std::string_view label, const Error& error) {
  return error.context(std::string(label) + " after retrying with an automatic UDP port");
}

bool no_relay_reachable(const RelaySelection& relays) {
  if (relays.is_disabled()) return true;
  // Custom relays count as reachable without being tried.
  return relays.mode == RelaySelection::Mode::default_relays &&
         p2p::relay::default_relay_urls().empty();
}

p2p::RelayMode relay_mode_of(const RelaySelection& relays) {
  switch (relays.mode) {
    case RelaySelection::Mode::disabled:
      return p2p::RelayMode::disabled();
    case RelaySelection::Mode::custom: {
      std::vector<p2p::RelayUrl> urls;
      // Goes through text because the two URL types differ, so a URL that RelayUrl refuses can
      // still fail here.
      for (const auto& url : relays.urls) urls.push_back(p2p::RelayUrl::parse(url.to_string()));
      return p2p::RelayMode::custom(std::move(urls));
    }
    case RelaySelection::Mode::default_relays:
      break;
  }
  // Also catches a mode added to the enum without a case above.
  return p2p::RelayMode::default_relays();
}

p2p::EndpointConfig transfer_endpoint_config(const p2p::SecretKey& key,
                                             const RelaySelection& relays,
                                             const std::optional<p2p::UdpAddr>& bind_addr_v4,
                                             bool bind_ipv6, bool port_mapping) {
  p2p::EndpointConfig c;
  c.secret_key = key;
  c.alpns = {transfer_alpn()};
  c.relay_mode = relay_mode_of(relays);
  c.bind_ipv6 = bind_ipv6;
  c.port_mapping = port_mapping;
  // Without an address the EndpointConfig's own default stays.
  if (bind_addr_v4) c.bind_addr_v4 = *bind_addr_v4;
  return c;
}

namespace {

// Binds `config` with its IPv6 socket on `port_v6`; when that fails, binds it
// as it is: a failure then was not the IPv6 port's, and is `bind`'s own.
std::shared_ptr<p2p::Endpoint> bind_on_v6_port(const p2p::EndpointConfig& config, uint16_t port_v6,
                                               const BindFn& bind) {
  if (port_v6 == 0 || !config.bind_ipv6) return bind(config);
  auto fixed = config;
  fixed.bind_addr_v6 = p2p::UdpAddr(boost::asio::ip::address_v6::any(), port_v6);
  // The reason for this failure is dropped on purpose: the second bind shows whether the IPv6 port
  // was to blame.
  try {
    return bind(std::move(fixed));
  } catch (const std::exception&) {
  }
  // The warning follows the bind, so it appears only when giving up the port did help.
  auto endpoint = bind(config);
  emit_output_line(fmt::format(
      "WARNING: IPv6 UDP port {} is not available; using an automatic port", port_v6));
  return endpoint;
}

}  // namespace

std::shared_ptr<p2p::Endpoint> bind_with_fallback(const p2p::EndpointConfig& config, uint16_t port,
                                                  std::string_view label, const BindFn& bind,
                                                  uint16_t port_v6) {
  // Outside the try, so a failure to set the port carries its own context and not `label`.
  auto fixed = apply_fixed_bind_port(config, port);
  try {
    return bind_on_v6_port(fixed, port_v6, bind);
  } catch (const std::exception& e) {
    const Error error = Error::from(e);
    // With port 0 nothing was fixed, so an automatic port would repeat the same attempt.
    if (port == 0 || !is_address_in_use_error(error)) throw error.context(std::string(label));
  }
  emit_output_line(fmt::format(
      "WARNING: configured UDP port {} is already in use; retrying with an automatic port", port));
  emit_event_line(lines::format_bind_port_fallback(port));
  // Starts over from `config`, and the reset also drops an IPv4 address the caller had set in it.
  auto automatic = config;
  automatic.bind_addr_v4.reset();
  try {
    // The IPv6 port gets another chance, since the IPv4 port may have been the only one taken.
    // With IPv4 port 4000 busy and 4001 free for IPv6, the first two binds fail and the third
    // succeeds with 4001 kept; at most `bind` runs four times.
    return bind_on_v6_port(automatic, port_v6, bind);
  } catch (const std::exception& e) {
    throw bind_retry_context(label, Error::from(e));
  }
}

}  // namespace korva::engine::common
