/*
 * Checks how an endpoint gets its secret key and its UDP port. The key side goes from hex text
 * through parsing to a key loaded from an environment variable, or a fresh one when that is unset.
 * The port side goes from putting a fixed port into a config, through telling whether an error
 * means a busy address, to a bind that falls back to an automatic port. The fallback tests hold
 * real sockets to make ports busy, and close each bound endpoint while its Runtime is still alive.
 */
#include "engine/common/bind.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "core/runtime.hpp"
#include "support/scoped_env.hpp"

namespace korva::engine::common {
namespace {

namespace asio = boost::asio;
const std::string kHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

struct SecretCase {
  std::string text;
  std::string error;  // empty: accepted
};

TEST(ParseSecretHex, AcceptsOrNamesTheProblem) {
  std::string upper = kHex;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 62 digits and one two-byte character make 64 bytes, so the length check passes and the digit
  // check has to refuse the text.
  std::string multibyte = kHex.substr(0, 62) + "\xc3\xa9";
  const SecretCase cases[] = {
      {kHex, ""},
      {"  " + kHex + "\n", ""},
      {upper, ""},
      {kHex.substr(1), "secret must be 64 hex chars, got 63"},
      {kHex + "0", "secret must be 64 hex chars, got 65"},
      {"", "secret must be 64 hex chars, got 0"},
      {multibyte, "secret is not valid hex"},
      {kHex.substr(0, 63) + "g", "secret is not valid hex"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      // Lower case, upper case and text with blanks around it must all decode to the same first
      // byte, 0x9d.
      EXPECT_EQ(parse_secret_hex(c.text)[0], 0x9d) << c.text;
      continue;
    }
    try {
      parse_secret_hex(c.text);
      // Records the failure without throwing, so the loop goes on to the next case.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), c.error);
    }
  }
}

TEST(LoadEndpointSecretKey, FromTheVariableOrFresh) {
  test::ScopedEnv env;
  env.set(kEndpointSecretVar, kHex);
  // With the variable set, two loads give the same key, and the id worked out from the text equals
  // the hex form of its public key.
  const auto a = load_endpoint_secret_key().public_key();
  EXPECT_EQ(a, load_endpoint_secret_key().public_key());
  EXPECT_EQ(endpoint_id_of_secret(kHex), a.to_hex());
  EXPECT_FALSE(endpoint_id_of_secret("nope").has_value());
  // Set but empty is an error and not a request for a fresh key; the message starts with the name
  // of the variable.
  env.set(kEndpointSecretVar, "");
  try {
    load_endpoint_secret_key();
    ADD_FAILURE() << "empty secret accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "KORVA_ENDPOINT_SECRET: secret must be 64 hex chars, got 0");
  }
  env.unset(kEndpointSecretVar);
  // With the variable unset each load makes its own key, so the two public keys differ.
  EXPECT_NE(load_endpoint_secret_key().public_key(), load_endpoint_secret_key().public_key());
}

// The error code is still recognised after context has been added around it, and without a code
// the message text decides, ignoring case.
TEST(IsAddressInUseError, ByCodeOrText) {
  const Error by_code("bind", std::make_error_code(std::errc::address_in_use));
  EXPECT_TRUE(is_address_in_use_error(by_code.context("bind endpoint")));
  EXPECT_TRUE(is_address_in_use_error(
      Error("socket", std::error_code(10048, std::system_category())).context("outer")));
  EXPECT_TRUE(is_address_in_use_error(Error("os error 10048")));
  EXPECT_TRUE(is_address_in_use_error(Error("Only one usage of each socket address")));
  EXPECT_TRUE(is_address_in_use_error(Error("bind: Address Already In Use")));
  EXPECT_FALSE(is_address_in_use_error(Error("permission denied")));
  EXPECT_EQ(bind_retry_context("bind endpoint", Error("boom")).full_text(),
            "bind endpoint after retrying with an automatic UDP port: boom");
}

TEST(ApplyFixedBindPort, ZeroLeavesItAutomatic) {
  p2p::EndpointConfig c;
  EXPECT_FALSE(apply_fixed_bind_port(c, 0).bind_addr_v4.has_value());
  auto fixed = apply_fixed_bind_port(c, 45000);
  ASSERT_TRUE(fixed.bind_addr_v4.has_value());
  EXPECT_EQ(fixed.bind_addr_v4->port(), 45000);
  // Only the port is fixed; the address stays the wildcard one.
  EXPECT_TRUE(fixed.bind_addr_v4->address().is_unspecified());
}

TEST(BindWithFallback, BusyPortFallsBackToAnAutomaticOne) {
  Runtime rt(2);
  // Never run: opening and binding sockets needs no event loop.
  asio::io_context io;
  // Hold a port on every IPv4 address, as another program would.
  asio::ip::udp::socket holder(io, p2p::UdpAddr(asio::ip::address_v4::any(), 0));
  // The system picked this port, and holder keeps it to the end of the test, so a bind that asks
  // for it cannot succeed on IPv4.
  const uint16_t busy = holder.local_endpoint().port();
  p2p::EndpointConfig config;
  config.alpns = {"korva-line/0"};
  config.relay_mode = p2p::RelayMode::disabled();
  config.bind_ipv6 = false;
  // A test never asks the host's real gateway for a mapping.
  config.port_mapping = false;
  auto bind = [&](p2p::EndpointConfig c) { return p2p::Endpoint::bind(rt.executor(), c); };
  auto ep = bind_with_fallback(config, busy, "bind endpoint", bind);
  ASSERT_TRUE(ep);
  EXPECT_NE(ep->local_addr_v4()->port(), busy);
  // Any other failure carries the label, and port 0 never retries.
  auto failing = [](p2p::EndpointConfig) -> std::shared_ptr<p2p::Endpoint> {
    // Throws whatever port it is given, so the retry on an automatic port fails as well.
    throw Error("bind", std::make_error_code(std::errc::address_in_use));
  };
  try {
    bind_with_fallback(config, 0, "bind receiver endpoint", failing);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "bind receiver endpoint: bind");
  }
  try {
    // Starting from a fixed port, the label has to say that a retry took place; the call with port
    // 0 above keeps the plain label.
    bind_with_fallback(config, busy, "bind endpoint", failing);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "bind endpoint after retrying with an automatic UDP port: bind");
  }
  // The endpoint is a parameter, not a capture, so the coroutine frame holds its own reference
  // while close runs.
  rt.block_on([](std::shared_ptr<p2p::Endpoint> e) -> Task<void> { co_await e->close(); }(ep));
}

// Each family keeps the port asked for where it is free and takes another
// only where it is held.
TEST(BindWithFallback, EachFamilyKeepsItsPortWhereItIsFree) {
  Runtime rt(2);
  asio::io_context io;
  boost::system::error_code ec;
  asio::ip::udp::socket probe(io);
  probe.open(asio::ip::udp::v6(), ec);
  // Both steps report through ec instead of throwing, so a host without IPv6 skips the test
  // instead of failing it.
  if (!ec) probe.bind(p2p::UdpAddr(asio::ip::address_v6::any(), 0), ec);
  if (ec) GTEST_SKIP() << "no IPv6 here: " << ec.message();
  probe.close();
  p2p::EndpointConfig config;
  config.alpns = {"korva-line/0"};
  config.relay_mode = p2p::RelayMode::disabled();
  config.port_mapping = false;
  auto bind = [&](p2p::EndpointConfig c) { return p2p::Endpoint::bind(rt.executor(), c); };
  struct Case {
    bool v4_held;
    bool v6_held;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "v4 held " << c.v4_held << ", v6 held " << c.v6_held);
    // Ports just held by this test; the free ones are let go right before the bind.
    asio::ip::udp::socket v4(io, p2p::UdpAddr(asio::ip::address_v4::any(), 0));
    asio::ip::udp::socket v6(io);
    v6.open(asio::ip::udp::v6());
    // Without this the IPv6 wildcard socket could claim the same port on IPv4 too, and the two
    // families would not be held independently. It has to be set before the bind.
    v6.set_option(asio::ip::v6_only(true));
    v6.bind(p2p::UdpAddr(asio::ip::address_v6::any(), 0));
    const uint16_t want_v4 = v4.local_endpoint().port();
    const uint16_t want_v6 = v6.local_endpoint().port();
    if (!c.v4_held) v4.close();
    if (!c.v6_held) v6.close();
    // The last argument is the port wanted for IPv6, separate from the IPv4 one.
    auto ep = bind_with_fallback(config, want_v4, "bind endpoint", bind, want_v6);
    ASSERT_TRUE(ep);
    ASSERT_TRUE(ep->local_addr_v6());
    // Compares two booleans, so it checks both directions: with v4 held and v6 free, the IPv4 port
    // must differ from want_v4 while the IPv6 port must equal want_v6.
    EXPECT_EQ(ep->local_addr_v4()->port() == want_v4, !c.v4_held);
    EXPECT_EQ(ep->local_addr_v6()->port() == want_v6, !c.v6_held);
    rt.block_on([](std::shared_ptr<p2p::Endpoint> e) -> Task<void> { co_await e->close(); }(ep));
  }
}

}  // namespace
}  // namespace korva::engine::common
