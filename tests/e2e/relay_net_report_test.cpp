// The network report's probes against korva-relay processes on loopback.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>

#include "p2p/net_report_probes.hpp"
#include "support/relay_process.hpp"

namespace korva::p2p {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs the network probe to completion on an event loop of its own and checks the report that
// comes back. The helper starts the coroutine and drives the loop on the calling thread, so each
// test reads as one blocking call. The first test mixes two live relays with a dead port and
// expects results from the live pair only; the second passes no relays and expects an empty
// report.
NetReport probe(std::vector<RelayUrl> relays, NetReportOptions options = {}) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, probe_network(io.get_executor(), std::move(relays), options),
                            asio::use_future);
  // Returns once the loop has no work left, so get() finds the future ready; an exception from the
  // coroutine is rethrown there.
  io.run();
  return fut.get();
}

TEST(RelayNetReport, ProbesRelaysOverStunAndHttp) {
  test::RelayProcess a, b;
  const auto ua = RelayUrl::parse(a.url());
  const auto ub = RelayUrl::parse(b.url());
  // A relay that is not there: nothing about it in the report, and no waiting forever.
  uint16_t free_port;
  {
    asio::io_context io;
    // Port 0 lets the system pick a free port; the acceptor closes at the end of this block, which
    // leaves that port without a listener.
    asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
    free_port = acc.local_endpoint().port();
  }
  const auto gone = RelayUrl::parse("http://127.0.0.1:" + std::to_string(free_port) + "/");

  NetReportOptions options;
  options.timeout = 2s;
  const auto started = std::chrono::steady_clock::now();
  const auto r = probe({ua, gone, ub}, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  EXPECT_TRUE(r.udp_v4);
  EXPECT_FALSE(r.udp_v6);  // the relays listen on 127.0.0.1 only
  ASSERT_TRUE(r.global_v4);
  EXPECT_EQ(r.global_v4->address(), asio::ip::make_address("127.0.0.1"));
  EXPECT_NE(r.global_v4->port(), 0);
  EXPECT_FALSE(r.global_v6);
  // Two STUN destinations saw the same socket: the mapping does not vary.
  EXPECT_EQ(r.mapping_varies_by_dest_v4, std::optional<bool>(false));
  EXPECT_EQ(r.mapping_varies_by_dest_v6, std::nullopt);
  ASSERT_TRUE(r.preferred_relay);
  EXPECT_TRUE(*r.preferred_relay == ua || *r.preferred_relay == ub);
  size_t udp = 0, https = 0;
  for (const auto& l : r.relay_latencies) {
    EXPECT_NE(l.relay, gone);
    EXPECT_GT(l.latency.count(), 0);
    // Each comparison adds 0 or 1, so two relays with one entry per probe kind give 2 and 2.
    udp += l.probe == "udp_v4";
    https += l.probe == "https";
  }
  EXPECT_EQ(udp, 2u);
  EXPECT_EQ(https, 2u);
  const auto text = r.text();
  EXPECT_NE(text.find(ua.str()), std::string::npos) << text;
}

TEST(RelayNetReport, NoRelayAnsweringGivesAnEmptyReport) {
  const auto r = probe({}, {});
  EXPECT_FALSE(r.udp_v4);
  EXPECT_FALSE(r.preferred_relay);
  EXPECT_TRUE(r.relay_latencies.empty());
}

}  // namespace
}  // namespace korva::p2p
