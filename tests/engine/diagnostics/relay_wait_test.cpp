/*
 * Tests the wait for a relay, the NAT report and the startup run that joins them to the network
 * snapshot. Most tests use a fake source with an online wait that ends at once or never and a
 * channel for the report, so that success and timeout can both be forced with short limits. The
 * last two use a real endpoint without relays. What counts is the printed text, taken from the
 * captured output.
 */
#include "engine/diagnostics/relay_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/connected_pair.hpp"
#include "engine/diagnostics/network_snapshot.hpp"

namespace korva::engine::diagnostics::testing {
namespace {

using namespace engine::testing;

using namespace std::chrono_literals;
using p2p::NetReport;

const p2p::RelayUrl kRelay = p2p::RelayUrl::parse("https://relay.example.test/");

struct NatCase {
  const char* name;
  NetReport report;
  std::vector<std::string> lines;
};

// The UDP flags follow from whether an address is given. For the mapping, no value means unknown,
// false endpoint-independent and true varying by destination.
NetReport report_with(std::optional<p2p::UdpAddr> v4, std::optional<p2p::UdpAddr> v6,
                      std::optional<bool> varies_v4, std::optional<bool> varies_v6) {
  NetReport r;
  r.udp_v4 = v4.has_value();
  r.udp_v6 = v6.has_value();
  r.global_v4 = v4;
  r.global_v6 = v6;
  r.mapping_varies_by_dest_v4 = varies_v4;
  r.mapping_varies_by_dest_v6 = varies_v6;
  return r;
}

TEST(NatReportLines, SevenLinesPerReport) {
  // Only IPv4 has an address and a known mapping here, so the two families must be reported
  // independently of each other.
  NetReport full =
      report_with(p2p::parse_socket_addr("203.0.113.7:41641"), std::nullopt, false, std::nullopt);
  full.preferred_relay = kRelay;
  full.relay_latencies = {{"https", kRelay, 12300us}};
  // Each report gives seven lines, even when nothing is known. The expected latency text comes
  // from the report itself, so its format is not fixed by this test. A scoped IPv6 address keeps
  // its zone inside the brackets: [fe80::1%3]:5000.
  const std::vector<NatCase> cases = {
      {"v4 only, endpoint-independent",
       full,
       {"--- NAT report ---",
        "  UDP: v4=true v6=false | global addr: v4=Some(203.0.113.7:41641) v6=None",
        "  preferred relay: Some(RelayUrl(\"https://relay.example.test/\"))",
        "  relay latencies: " + full.latencies_text(),
        "  IPv4 observed mapping is endpoint-independent; inbound filtering untested",
        "  IPv6 mapping behavior: unknown", "------------------"}},
      {"nothing known",
       NetReport{},
       {"--- NAT report ---", "  UDP: v4=false v6=false | global addr: v4=None v6=None",
        "  preferred relay: None", "  relay latencies: []", "  IPv4 mapping behavior: unknown",
        "  IPv6 mapping behavior: unknown", "------------------"}},
      {"varying mappings, scoped v6",
       report_with(p2p::parse_socket_addr("198.51.100.2:1"),
                   p2p::parse_socket_addr("[fe80::1%3]:5000"), true, true),
       {"--- NAT report ---",
        "  UDP: v4=true v6=true | global addr: v4=Some(198.51.100.2:1) v6=Some([fe80::1%3]:5000)",
        "  preferred relay: None", "  relay latencies: []",
        "  IPv4 observed mapping VARIES across probed destinations; filtering untested",
        "  IPv6 observed mapping VARIES across probed destinations; filtering untested",
        "------------------"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nat_report_lines(c.report), c.lines);
  }
}

// A source whose online wait and report the test controls.
struct FakeRelays {
  // Copied when source() is called, so it has to be set before that.
  bool online = false;
  WatchSender<std::optional<NetReport>> reports;
  WatchReceiver<std::optional<NetReport>> first;

  explicit FakeRelays(
      std::pair<WatchSender<std::optional<NetReport>>, WatchReceiver<std::optional<NetReport>>> w)
      : reports(std::move(w.first)), first(std::move(w.second)) {}
  FakeRelays() : FakeRelays(make_watch(std::optional<NetReport>())) {}

  // Has no end of its own; only the caller's limit stops the wait.
  static Task<void> never() {
    for (;;) co_await sleep_for(1h);
  }
  static Task<void> at_once() { co_return; }

  // The callbacks hold copies and call static functions, so they don't refer back to this object.
  // The sender stays here, and the test publishes through it.
  RelayWaitSource source() {
    RelayWaitSource s;
    s.online = [up = online] { return up ? at_once() : never(); };
    s.subscribe_report = [r = first] { return r; };
    return s;
  }
};

class RelayWait : public ::testing::Test {
 protected:
  Runtime rt{2};
  test::StdoutCapture out;

  // Lines from the relay wait and the NAT report, in order.
  std::vector<std::string> report_lines() const {
    // Leaves out unrelated output but keeps the order. The test for leading dashes catches the
    // closing line of a NAT report, which contains none of the words.
    std::vector<std::string> found;
    for (const auto& l : out.lines()) {
      if (l.find("relay") != std::string::npos || l.find("online.") != std::string::npos ||
          l.find("NAT report") != std::string::npos || l.rfind("------", 0) == 0) {
        found.push_back(l);
      }
    }
    return found;
  }
};

TEST_F(RelayWait, OnlineRelayAndWaitingReport) {
  FakeRelays relays;
  relays.online = true;
  auto src = relays.source();
  rt.block_on(wait_for_relay(src));
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{"connecting to the relay network...", "online."}));

  // The report arrives while the NAT report waits for it.
  auto publish = [](WatchSender<std::optional<NetReport>> tx) -> Task<void> {
    // The pause lets the report wait begin first. The sender is a parameter, so it lives in the
    // coroutine's frame across the pause, independent of the lambda object.
    co_await sleep_for(100ms);
    tx.send_replace(report_with(p2p::parse_socket_addr("203.0.113.7:41641"), std::nullopt, false,
                                std::nullopt));
  };
  // Runs on the runtime beside the blocking call below, which could not receive the report
  // otherwise.
  spawn_with_context(rt.executor(), publish(relays.reports));
  rt.block_on(print_nat_report(src, 5s));
  EXPECT_EQ(out.count_containing("--- NAT report ---"), 1u);
  EXPECT_EQ(out.count_containing("global addr: v4=Some(203.0.113.7:41641) v6=None"), 1u);
}

TEST_F(RelayWait, ReportAlreadyThereIsPrintedAtOnce) {
  FakeRelays relays;
  // Published before anyone subscribes, so the printer has to look at the current value and not
  // just wait for a change. If it missed it, the 10 s limit would break the 5 s check.
  relays.reports.send_replace(NetReport{});
  const auto start = std::chrono::steady_clock::now();
  rt.block_on(print_nat_report(relays.source(), 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Seven lines are the whole report, with nothing printed before or after it.
  EXPECT_EQ(out.lines().size(), 7u);
}

TEST_F(RelayWait, LimitsReachedGiveOneLineEach) {
  FakeRelays relays;
  // The 30s and 20s in the expected lines are fixed text and do not follow the 150 ms passed here.
  // Neither timeout is an error: both calls return normally and startup goes on.
  rt.block_on(wait_for_relay(relays.source(), 150ms));
  rt.block_on(print_nat_report(relays.source(), 150ms));
  // A report that comes after the limit is not printed.
  relays.reports.send_replace(NetReport{});
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{
                "connecting to the relay network...",
                "WARNING: relay not online after 30s; cause unknown - continuing anyway",
                "NAT report: timed out after 20s (continuing)"}));
}

TEST_F(RelayWait, StartupSequenceWithRelays) {
  FakeRelays relays;
  relays.online = true;
  relays.reports.send_replace(NetReport{});
  const StartupLimits limits{1s, 1s, 10s};
  // The flag says whether relays are disabled. With false, all three parts run, and the snapshot
  // header has to be the first line printed.
  rt.block_on(run_startup_diagnostics(relays.source(), false, limits));
  const auto lines = out.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "network snapshot:");
  EXPECT_EQ(out.count_containing("online."), 1u);
  EXPECT_EQ(out.count_containing("--- NAT report ---"), 1u);
}

using SignalsEndpoint = ConnectedPair;

// Another alias of ConnectedPair, for a suite name of its own.
TEST_F(SignalsEndpoint, RelaysDisabledRunOnlyTheNetworkSnapshot) {
  run(run_startup_diagnostics(client_ep, true));
  EXPECT_EQ(out.count_containing("network snapshot:"), 1u);
  EXPECT_EQ(out.count_containing("=== process UDP sockets ==="), 1u);
  // Not even the "connecting to the relay network..." line may appear, so the relay wait must be
  // skipped and not merely cut short.
  EXPECT_EQ(out.count_containing("relay"), 0u);
  EXPECT_EQ(out.count_containing("NAT report"), 0u);
}

// An endpoint without relays never comes online and has no report.
TEST_F(SignalsEndpoint, EndpointThatNeverComesOnline) {
  // Wraps a real endpoint in the same kind of source as the fake, so both timeouts are also
  // checked against the endpoint's own online wait and report channel.
  auto src = relay_wait_source(client_ep);
  run(wait_for_relay(src, 200ms));
  run(print_nat_report(src, 200ms));
  EXPECT_EQ(out.count_containing(
                "WARNING: relay not online after 30s; cause unknown - continuing anyway"),
            1u);
  EXPECT_EQ(out.count_containing("NAT report: timed out after 20s (continuing)"), 1u);
}

}  // namespace
}  // namespace korva::engine::diagnostics::testing
