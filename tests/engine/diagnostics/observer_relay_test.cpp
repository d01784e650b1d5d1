// The connection observer on real paths through a local korva-relay: a
// relayed connection, then the upgrade to a direct path once direct UDP
// datagrams are let through.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "engine/diagnostics/observer.hpp"
#include "p2p/p2p_fixture.hpp"
#include "p2p/path_router.hpp"
#include "p2p/quic/engine.hpp"
#include "support/relay_process.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::diagnostics::testing {
namespace {

using namespace std::chrono_literals;
using p2p::testing::kAlpn;

// Polls `done` every 20 ms until it holds or `limit` passes.
template <class F>
Task<bool> eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    co_await sleep_for(20ms);
  }
  co_return true;
}

class ObserverOnRelay : public p2p::testing::EndpointPair {
 protected:
  test::RelayProcess relay;
  test::StdoutCapture out;

  // Online at the local relay, direct UDP datagrams dropped.
  std::shared_ptr<p2p::Endpoint> bind_relayed() {
    auto c = p2p::testing::loopback_config();
    c.relay_mode = p2p::RelayMode::custom({p2p::RelayUrl::parse(relay.url())});
    c.port_mapping = false;
    c.probe_interval = 200ms;
    c.test.block_direct = true;
    auto ep = bind(std::move(c));
    run(with_timeout(10s, ep->online()));
    return ep;
  }

  // The address a peer dials: what the endpoint publishes once it has its relay.
  p2p::EndpointAddr published(const p2p::Endpoint& ep) {
    auto rx = ep.addr_updates();
    auto has_relay = [&rx] { return !rx.borrow().relay_urls().empty(); };
    EXPECT_TRUE(run(eventually(has_relay)));
    return rx.borrow();
  }

  static void let_direct_through(p2p::Endpoint& ep) {
    auto core = ep.core();
    boost::asio::post(core->strand, [core] { core->router->set_block_direct(false); });
  }

  // Lines holding "] " + `what`, with the stamp cut off.
  std::vector<std::string> stamped(const std::string& what) const {
    std::vector<std::string> found;
    for (const auto& l : out.lines()) {
      const size_t at = l.find("] " + what);
      if (l.rfind("[", 0) == 0 && at != std::string::npos) found.push_back(l.substr(at + 2));
    }
    return found;
  }
};

TEST_F(ObserverOnRelay, RelayedPathThenUpgradeToDirect) {
  auto server = bind_relayed();
  auto client = bind_relayed();
  const auto addr = published(*server);
  auto accepted = spawn([](std::shared_ptr<p2p::Endpoint> ep) -> Task<p2p::Connection> {
    auto c = co_await ep->accept();
    if (!c) throw Error("no connection accepted");
    co_return *c;
  }(server));
  auto conn = run(client->connect(addr, kAlpn));
  auto peer = run(accepted.join());
  const std::string id = std::to_string(conn.stable_id());

  auto summary = std::make_shared<PathSummary>();
  auto observer = spawn_with_context(
      rt.executor(),
      connection_observer(observe(conn), std::chrono::steady_clock::now(), summary, 300ms));

  // Relayed: the relay path is the selected one.
  const std::string relay_path = "RELAY " + relay.url() + " rtt ";
  ASSERT_TRUE(out.wait_for("selected path health: conn=" + id, 10s));
  const auto first = stamped("path: ");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].rfind("path: " + relay_path, 0), 0u) << first[0];
  // An unvalidated direct candidate may already be listed after it.
  EXPECT_NE(first[0].find("ms * | local=relay"), std::string::npos) << first[0];
  const auto health = stamped("selected path health: ");
  ASSERT_FALSE(health.empty());
  EXPECT_NE(health[0].find(" remote=Relay(" + relay.url() + ") direct=false "), std::string::npos)
      << health[0];
  EXPECT_NE(health[0].find(" sample=baseline "), std::string::npos) << health[0];
  EXPECT_FALSE(summary->current_direct);
  EXPECT_FALSE(summary->ever_direct);
  EXPECT_EQ(summary->first_direct_ms, 0u);

  // Direct UDP comes back: the direct path takes over, the relay path stays.
  let_direct_through(*server);
  let_direct_through(*client);
  const std::string direct =
      "DIRECT 127.0.0.1:" + std::to_string(server->local_addr_v4()->port()) + " rtt ";
  const std::string local =
      " * | local=127.0.0.1:" + std::to_string(client->local_addr_v4()->port());
  ASSERT_TRUE(out.wait_for("path heartbeat: conn=" + id + " current_direct=true", 15s))
      << out.lines().size();
  // The health sample follows its heartbeat.
  ASSERT_TRUE(out.wait_for(
      " remote=Ip(127.0.0.1:" + std::to_string(server->local_addr_v4()->port()) + ") direct=true ",
      5s));
  std::string upgraded;
  for (const auto& l : stamped("path: ")) {
    if (l.find(direct) != std::string::npos && l.find(local) != std::string::npos) upgraded = l;
  }
  EXPECT_NE(upgraded.find(relay_path), std::string::npos) << upgraded;
  EXPECT_FALSE(
      stamped("path heartbeat: conn=" + id + " current_direct=true ever_direct=true ").empty());
  EXPECT_TRUE(summary->current_direct);
  EXPECT_TRUE(summary->ever_direct);
  EXPECT_TRUE(summary->any_direct);
  EXPECT_GT(summary->first_direct_ms, 0u);
  // The first sample of the direct path is a baseline of its own.
  for (const auto& l : stamped("selected path health: ")) {
    if (l.find(" direct=true ") == std::string::npos) continue;
    EXPECT_NE(l.find(" sample=baseline "), std::string::npos) << l;
    break;
  }

  peer.close(0, "done");
  run(observer.join());
  EXPECT_EQ(out.count_containing("connection observer ended: id=" + id + " reason=Some("), 1u);
  run(client->close());
  run(server->close());
}

}  // namespace
}  // namespace korva::engine::diagnostics::testing
