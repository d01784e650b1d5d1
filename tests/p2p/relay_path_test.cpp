// Endpoints with a real korva-relay on 127.0.0.1: relay mode, home relay and
// online wait, the network report, relay-only transfers, upgrade to a direct
// path by probes and fallback to the relay, forged probes, a sender held
// still on either path.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "p2p/path_probe.hpp"
#include "p2p/quic/engine.hpp"
#include "p2p/relay/defaults.hpp"
#include "p2p/relay_hub.hpp"
#include "p2p_fixture.hpp"
#include "support/relay_process.hpp"

namespace korva::p2p::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

EndpointConfig relay_config(const std::vector<std::string>& relays, bool block_direct = false) {
  auto c = loopback_config();
  std::vector<RelayUrl> urls;
  for (const auto& r : relays) urls.push_back(RelayUrl::parse(r));
  c.relay_mode = RelayMode::custom(std::move(urls));
  c.port_mapping = false;
  c.probe_interval = 200ms;
  c.test.block_direct = block_direct;
  return c;
}

void set_block_direct(Endpoint& ep, bool block) {
  auto core = ep.core();
  asio::post(core->strand, [core, block] { core->router->set_block_direct(block); });
}

// Polls `done` until it holds or `limit` passes (generous: a busy machine
// can stall the probes for seconds).
template <class F>
Task<bool> eventually(F done, std::chrono::milliseconds limit = 30s) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    t.expires_after(20ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return true;
}

bool selected_is_relay(const Connection& c) {
  const auto list = c.paths();
  const auto* p = list.selected_path();
  return p && p->is_relay();
}

bool selected_is_direct(const Connection& c) {
  const auto list = c.paths();
  const auto* p = list.selected_path();
  return p && p->is_direct();
}

std::optional<RelayUrl> relay_of(const EndpointAddr& a) {
  auto urls = a.relay_urls();
  if (urls.empty()) return std::nullopt;
  return urls.front();
}

// Every path list a connection's change stream delivers, in order.
class PathLog {
 public:
  explicit PathLog(Connection c) : rx_(c.path_updates()) { lists_.push_back(rx_.borrow()); }
  Task<void> run() {
    while (co_await rx_.changed()) {
      std::lock_guard lock(mutex_);
      lists_.push_back(rx_.borrow());
    }
  }
  // The kinds of the selected paths in order, repeats merged: "relay", "direct".
  std::vector<std::string> selections() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lists_) {
      const auto* p = l.selected_path();
      if (!p) continue;
      const std::string kind = p->is_relay() ? "relay" : "direct";
      if (out.empty() || out.back() != kind) out.push_back(kind);
    }
    return out;
  }

 private:
  WatchReceiver<PathList> rx_;
  mutable std::mutex mutex_;
  std::vector<PathList> lists_;
};

// A TCP port nobody listens on.
uint16_t dead_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

TEST(RelayMode, ResolvesToRelayList) {
  const auto a = RelayUrl::parse("http://127.0.0.1:1/");
  const auto b = RelayUrl::parse("https://relay.example/");
  struct Case {
    RelayMode mode;
    std::vector<RelayUrl> want;
  };
  const Case cases[] = {
      {RelayMode::default_relays(), relay::default_relay_urls()},
      {RelayMode::disabled(), {}},
      {RelayMode::custom({a, b}), {a, b}},
      {RelayMode::custom({}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_urls_of(c.mode), c.want);
}

class RelayPaths : public EndpointPair {
 protected:
  test::RelayProcess relay;

  // Binds and waits until the home relay is connected.
  std::shared_ptr<Endpoint> bind_online(EndpointConfig c) {
    auto ep = bind(std::move(c));
    run(with_timeout(10s, ep->online()));
    return ep;
  }

  // The address a peer would dial: what the endpoint publishes, once it has its relay.
  EndpointAddr published(const Endpoint& ep) {
    auto rx = ep.addr_updates();
    auto wait = [&]() -> Task<bool> {
      co_return co_await eventually([&] { return relay_of(rx.borrow()).has_value(); });
    };
    EXPECT_TRUE(run(wait()));
    return rx.borrow();
  }
};

TEST_F(RelayPaths, OnlineWithHomeRelayInAddressAndNetworkReport) {
  const auto dead = "http://127.0.0.1:" + std::to_string(dead_port()) + "/";
  // The live relay comes online; the dead one never does.
  auto ep = bind_online(relay_config({dead, relay.url()}));
  EXPECT_EQ(relay_of(published(*ep)), RelayUrl::parse(relay.url()));
  auto wait_report = [&]() -> Task<bool> {
    co_return co_await eventually([&] { return ep->net_report().has_value(); });
  };
  ASSERT_TRUE(run(wait_report()));
  const auto report = *ep->net_report();
  EXPECT_TRUE(report.udp_v4);
  EXPECT_FALSE(report.udp_v6);
  // The relay saw our socket as it is: no NAT on loopback.
  EXPECT_EQ(report.global_v4, ep->local_addr_v4());
  EXPECT_EQ(report.preferred_relay, RelayUrl::parse(relay.url()));
  std::set<std::string> kinds;
  for (const auto& l : report.relay_latencies) {
    EXPECT_EQ(l.relay, RelayUrl::parse(relay.url())) << report.text();
    EXPECT_GT(l.latency.count(), 0);
    kinds.insert(l.probe);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"https", "udp_v4"}));
  run(ep->close());
}

TEST_F(RelayPaths, OnlineNeverCompletesWithoutLiveRelay) {
  const auto dead = "http://127.0.0.1:" + std::to_string(dead_port()) + "/";
  struct Case {
    const char* name;
    EndpointConfig config;
  };
  const Case cases[] = {
      {"dead relay only", relay_config({dead})},
      {"relays disabled", loopback_config()},
  };
  for (const auto& c : cases) {
    auto ep = bind(c.config);
    auto wait = [&]() -> Task<std::error_code> {
      try {
        co_await with_timeout(1500ms, ep->online());
      } catch (const Error& e) {
        co_return e.code();
      }
      co_return std::error_code();
    };
    EXPECT_EQ(run(wait()), std::errc::timed_out) << c.name;
    EXPECT_FALSE(relay_of(ep->addr())) << c.name;
    run(ep->close());
  }
}

// Echoes every stream back, until the connection closes.
Task<void> echo_all(Connection c) {
  auto echo = [](BiStream s) -> Task<void> {
    try {
      auto got = co_await read_to_end(s.recv);
      co_await s.send.write_all(got);
      co_await s.send.finish();
    } catch (const Error&) {
    }
  };
  try {
    for (;;) {
      auto bi = co_await c.accept_bi();
      asio::co_spawn(co_await asio::this_coro::executor, echo(std::move(bi)), asio::detached);
    }
  } catch (const Error&) {
  }
}

Task<bool> round_trip(Connection c, size_t size, uint32_t seed) {
  auto s = co_await c.open_bi();
  const auto data = pattern(size, seed);
  co_await s.send.write_all(data);
  co_await s.send.finish();
  auto back = co_await read_to_end(s.recv);
  co_return back == data;
}

TEST_F(RelayPaths, RelayOnlyTransfer) {
  auto server = bind_online(relay_config({relay.url()}, true));
  auto client = bind_online(relay_config({relay.url()}, true));
  const auto addr = published(*server);
  auto body = [&]() -> Task<void> {
    auto accepted = spawn([&]() -> Task<void> {
      auto c = co_await server->accept();
      co_await echo_all(*c);
    }());
    auto conn = co_await client->connect(addr, kAlpn);
    auto big = co_await round_trip(conn, 4 << 20, 1);
    EXPECT_TRUE(big);
    std::vector<Spawned<bool>> streams;
    for (uint32_t i = 0; i < 16; ++i) streams.push_back(spawn(round_trip(conn, 256 * 1024, i)));
    for (auto& s : streams) {
      auto ok = co_await s.join();
      EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(selected_is_relay(conn)) << conn.stats_text();
    const auto list = conn.paths();
    for (const auto& p : list.paths) EXPECT_TRUE(p.is_relay());
    conn.close(0, "done");
    co_await accepted.join();
  };
  run(body());
  EXPECT_GT(server->core()->router->dropped_by_test_hook(), 0u);
  run(client->close());
  run(server->close());
}

// The dialler's own relay is another one: it reaches the acceptor through
// the acceptor's relay, opened for this dial.
TEST_F(RelayPaths, DialsThePeersRelayWhenItIsNotOurs) {
  test::RelayProcess other;
  auto server = bind_online(relay_config({relay.url()}, true));
  auto client = bind_online(relay_config({other.url()}, true));
  const auto addr = published(*server);
  auto body = [&]() -> Task<void> {
    auto accepted = spawn([&]() -> Task<void> {
      auto c = co_await server->accept();
      co_await echo_all(*c);
    }());
    auto conn = co_await client->connect(addr, kAlpn);
    auto ok = co_await round_trip(conn, 1 << 20, 5);
    EXPECT_TRUE(ok);
    const auto list = conn.paths();
    const auto* selected = list.selected_path();
    EXPECT_TRUE(selected && selected->remote == TransportAddr(RelayUrl::parse(relay.url())));
    conn.close(0, "done");
    co_await accepted.join();
  };
  run(body());
  // Our own home relay stays what it was.
  EXPECT_EQ(relay_of(client->addr()), RelayUrl::parse(other.url()));
  run(client->close());
  run(server->close());
}

TEST_F(RelayPaths, UpgradeToDirectAndFallBackToRelay) {
  auto server = bind_online(relay_config({relay.url()}, true));
  auto client = bind_online(relay_config({relay.url()}, true));
  const auto addr = published(*server);
  auto body = [&]() -> Task<void> {
    auto accepted = spawn([&]() -> Task<Connection> {
      auto c = co_await server->accept();
      co_return *c;
    }());
    auto conn = co_await client->connect(addr, kAlpn);
    auto peer = co_await accepted.join();
    auto echo = spawn(echo_all(peer));
    PathLog log(conn);
    auto logging = spawn(log.run());
    EXPECT_TRUE(selected_is_relay(conn));

    // Direct UDP comes back: probes find the direct path and it takes over.
    set_block_direct(*server, false);
    set_block_direct(*client, false);
    auto upgraded = co_await eventually([&] { return selected_is_direct(conn); });
    EXPECT_TRUE(upgraded);
    auto both = co_await eventually([&] { return selected_is_direct(peer); });
    EXPECT_TRUE(both);
    const auto list = conn.paths();
    EXPECT_EQ(list.paths.size(), 2u);
    bool has_relay = false;
    for (const auto& p : list.paths) has_relay |= p.is_relay();
    EXPECT_TRUE(has_relay);

    // Direct UDP dies mid-transfer: back to the relay, nothing lost.
    auto transfer = spawn(round_trip(conn, 24 << 20, 7));
    auto started = co_await eventually([&] {
      const auto l = conn.paths();
      const auto* p = l.selected_path();
      return p && p->stats.sent_bytes > (2u << 20);
    });
    EXPECT_TRUE(started);
    set_block_direct(*server, true);
    set_block_direct(*client, true);
    auto fell_back = co_await eventually([&] { return selected_is_relay(conn); });
    EXPECT_TRUE(fell_back);
    auto ok = co_await transfer.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(selected_is_relay(conn));
    conn.close(0, "done");
    co_await echo.join();
    // The change stream ends with the connection and saw every switch.
    co_await logging.join();
    const auto seen = log.selections();
    EXPECT_GE(seen.size(), 3u);
    if (seen.size() >= 3) {
      EXPECT_EQ(seen.front(), "relay");
      EXPECT_EQ(seen[1], "direct");
      EXPECT_EQ(seen.back(), "relay");
    }
  };
  run(body());
  run(client->close());
  run(server->close());
}

// Both ends start direct (the dialler also reached the acceptor through the
// relay); when direct UDP dies, each falls back to the relay on its own.
TEST_F(RelayPaths, DirectFromTheStartFallsBackOnBothSides) {
  auto server = bind_online(relay_config({relay.url()}));
  auto client = bind_online(relay_config({relay.url()}));
  const auto addr = published(*server);
  auto has_relay_path = [](const Connection& c) {
    const auto l = c.paths();
    for (const auto& p : l.paths) {
      if (p.is_relay()) return true;
    }
    return false;
  };
  auto body = [&]() -> Task<void> {
    auto accepted = spawn([&]() -> Task<Connection> {
      auto c = co_await server->accept();
      co_return *c;
    }());
    auto conn = co_await client->connect(addr, kAlpn);
    auto peer = co_await accepted.join();
    auto echo = spawn(echo_all(peer));
    auto direct = co_await eventually([&] {
      return selected_is_direct(conn) && selected_is_direct(peer) && has_relay_path(conn) &&
             has_relay_path(peer);
    });
    EXPECT_TRUE(direct) << "client: " << conn.stats_text();
    auto transfer = spawn(round_trip(conn, 16 << 20, 3));
    set_block_direct(*server, true);
    set_block_direct(*client, true);
    auto fell_back =
        co_await eventually([&] { return selected_is_relay(conn) && selected_is_relay(peer); });
    EXPECT_TRUE(fell_back);
    auto ok = co_await transfer.join();
    EXPECT_TRUE(ok);
    conn.close(0, "done");
    co_await echo.join();
  };
  run(body());
  run(client->close());
  run(server->close());
}

// Forged probes (a wrong MAC) from a stranger's socket get no answer and add
// no path; the same probe with the connection's real key does get one.
TEST_F(RelayPaths, ForgedProbesChangeNothing) {
  auto server = bind_online(relay_config({relay.url()}));
  auto client = bind_online(relay_config({relay.url()}));
  const auto addr = published(*server);
  asio::io_context io;
  asio::ip::udp::socket stranger(io, {asio::ip::address_v4::loopback(), 0});
  const UdpAddr stranger_addr = stranger.local_endpoint();
  auto answers = [&](const std::vector<uint8_t>& d) {
    stranger.send_to(asio::buffer(d), *server->local_addr_v4());
    std::array<uint8_t, 2048> buf;
    stranger.non_blocking(true);
    const auto end = std::chrono::steady_clock::now() + 700ms;
    size_t got = 0;
    while (std::chrono::steady_clock::now() < end) {
      boost::system::error_code ec;
      asio::ip::udp::endpoint from;
      if (stranger.receive_from(asio::buffer(buf), from, 0, ec) > 0 && !ec) ++got;
      std::this_thread::sleep_for(10ms);
    }
    return got;
  };
  // The stranger waits on a thread of its own: blocking a runtime thread
  // could hold up an endpoint's strand and so its probes.
  auto answered = [&](std::vector<uint8_t> d) -> Task<size_t> {
    auto f = std::async(std::launch::async, [&answers, d] { return answers(d); });
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (f.wait_for(0s) != std::future_status::ready) {
      t.expires_after(10ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return f.get();
  };
  auto body = [&]() -> Task<void> {
    auto accepted = spawn([&]() -> Task<Connection> {
      auto c = co_await server->accept();
      co_return *c;
    }());
    auto conn = co_await client->connect(addr, kAlpn);
    auto peer = co_await accepted.join();
    auto direct = co_await eventually([&] { return selected_is_direct(peer); });
    EXPECT_TRUE(direct);
    const auto before = peer.paths();
    const auto real = *peer.core()->probe_key();
    auto forged_key = real;
    forged_key.mac_key[0] ^= 1;
    for (auto kind : {probe::Kind::Ping, probe::Kind::Pong, probe::Kind::Addrs}) {
      probe::Message m;
      m.kind = kind;
      m.sender_side = 0;  // as the dialler
      m.tx = probe::new_tx_id();
      m.addrs = {stranger_addr};
      auto got = co_await answered(probe::encode(forged_key, m));
      EXPECT_EQ(got, 0u) << static_cast<int>(kind);
    }
    auto after = peer.paths();
    EXPECT_EQ(after.selected, before.selected);
    for (const auto& p : after.paths) EXPECT_NE(p.remote, TransportAddr(stranger_addr));
    // The control: a genuine ping is answered (and the stranger probed back).
    probe::Message ping;
    ping.sender_side = 0;
    ping.tx = probe::new_tx_id();
    auto got = co_await answered(probe::encode(real, ping));
    EXPECT_GT(got, 0u);
    EXPECT_TRUE(selected_is_direct(peer));
    conn.close(0, "done");
  };
  run(body());
  run(client->close());
  run(server->close());
}

// A sender held still for a few seconds, far below its idle timeout (what a
// stopped process or a stalled machine does), then reads at once the
// acknowledgements that arrived meanwhile. Their round trips span the hold,
// not the path: taken as the path's, the connection paced its sends as if
// the peer were seconds away, for minutes. On either path the round trip
// stays the path's through the hold and after it.
struct HeldPath {
  const char* name;
  bool relay;
};

void PrintTo(const HeldPath& p, std::ostream* os) { *os << p.name; }

class HeldSender : public RelayPaths, public ::testing::WithParamInterface<HeldPath> {};

std::chrono::nanoseconds selected_rtt(const Connection& c) {
  const auto list = c.paths();
  const auto* p = list.selected_path();
  return p ? p->stats.rtt : std::chrono::nanoseconds(0);
}

TEST_P(HeldSender, KeepsThePathsRoundTrip) {
  constexpr std::chrono::milliseconds kHold = 6s;
  const bool relayed = GetParam().relay;
  auto endpoint = [&] {
    return relayed ? bind_online(relay_config({relay.url()}, true)) : bind(loopback_config());
  };
  auto server = endpoint();
  auto client = endpoint();
  const auto addr = relayed ? published(*server) : loopback_addr(*server);
  std::atomic<uint64_t> received{0};
  auto body = [&]() -> Task<void> {
    auto served = spawn(count_incoming(server, received));
    auto conn = co_await client->connect(addr, kAlpn);
    EXPECT_EQ(selected_is_relay(conn), relayed);
    auto s = co_await conn.open_bi();
    // Data always in flight, so acknowledgements arrive during the hold.
    auto write = [&]() -> Task<void> {
      const auto chunk = pattern(64 * 1024, 7);
      try {
        for (;;) co_await s.send.write_all(chunk);
      } catch (const Error&) {
      }
    };
    auto writer = spawn(write());
    while (received < (4u << 20)) co_await sleep_for(10ms);
    const auto before = selected_rtt(conn);
    std::atomic<bool> resumed{false};
    auto core = client->core();
    asio::post(core->strand, [&] {
      std::this_thread::sleep_for(kHold);
      resumed = true;
    });
    while (!resumed) co_await sleep_for(1ms);
    // Every round trip the connection reports while the next 4 MiB arrive.
    const uint64_t at_resume = received;
    std::chrono::nanoseconds peak{0};
    while (received < at_resume + (4u << 20)) {
      peak = std::max(peak, selected_rtt(conn));
      co_await sleep_for(1ms);
    }
    const auto after = selected_rtt(conn);
    EXPECT_LT(peak, kHold / 16) << "round trip before the hold " << before.count() << " ns; "
                                << conn.stats_text();
    EXPECT_LT(after, 4 * before + 100ms)
        << "round trip before the hold " << before.count() << " ns; " << conn.stats_text();
    conn.close(0, "done");
    co_await writer.join();
    co_await served.join();
  };
  run(body());
  run(client->close());
  run(server->close());
}

INSTANTIATE_TEST_SUITE_P(Paths, HeldSender,
                         ::testing::Values(HeldPath{"Direct", false}, HeldPath{"Relay", true}),
                         [](const ::testing::TestParamInfo<HeldPath>& info) {
                           return std::string(info.param.name);
                         });

// A side held still past the idle timeout (what a stopped process does)
// ends at once when it runs again: its peer heard nothing from it meanwhile
// and has idled out. Through the relay what queued meanwhile carries no
// arrival stamp of its own and counts from when it was read, so only the
// hold itself can tell.
TEST_F(RelayPaths, AHoldPastTheIdleTimeoutEndsARelayedConnectionAtOnce) {
  using std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kIdle = 4s;
  auto cfg = relay_config({relay.url()}, true);
  cfg.idle_timeout = kIdle;
  cfg.keep_alive_interval = 250ms;
  auto server = bind_online(cfg);
  auto client = bind_online(cfg);
  const auto addr = published(*server);
  std::atomic<uint64_t> received{0};
  auto body = [&]() -> Task<void> {
    auto served = spawn(count_incoming(server, received));
    auto conn = co_await client->connect(addr, kAlpn);
    EXPECT_TRUE(selected_is_relay(conn));
    auto s = co_await conn.open_bi();
    auto write = [&]() -> Task<void> {
      const auto chunk = pattern(64 * 1024, 7);
      try {
        for (;;) co_await s.send.write_all(chunk);
      } catch (const Error&) {
      }
    };
    auto writer = spawn(write());
    while (received < (1u << 20)) co_await sleep_for(10ms);
    std::atomic<bool> held{false};
    std::atomic<steady_clock::rep> released{0};
    asio::post(client->core()->strand, [&] {
      held = true;
      std::this_thread::sleep_for(kIdle + 1s);
      released = steady_clock::now().time_since_epoch().count();
    });
    while (!held) co_await sleep_for(1ms);
    auto reason = co_await conn.closed();
    const auto after = steady_clock::now() -
                       steady_clock::time_point(steady_clock::duration(released.load()));
    EXPECT_EQ(reason.kind, CloseReason::Kind::TimedOut) << reason.reason;
    EXPECT_LT(after, kIdle / 4)
        << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms";
    co_await writer.join();
    co_await served.join();
  };
  run(body());
  run(client->close());
  run(server->close());
}

}  // namespace
}  // namespace korva::p2p::testing
