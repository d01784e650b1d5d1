/*
 * Runs the endpoint event log as a task and reads what it prints: a snapshot line first, then a
 * stamped line for an address or report change, until both change streams end. FakeEndpoint
 * supplies these streams from watch channels that the test drives by hand, while the last test
 * uses a bound endpoint from ConnectedPair. The tests wait for the snapshot line before they
 * change anything, so the log is known to be running by then.
 */
#include "engine/diagnostics/event_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "engine/connected_pair.hpp"

namespace korva::engine::diagnostics::testing {
namespace {

using namespace engine::testing;

using namespace std::chrono_literals;
using p2p::EndpointAddr;
using p2p::NetReport;

EndpointAddr sample_addr() {
  EndpointAddr a(p2p::SecretKey::generate().public_key());
  a.addrs.insert(*p2p::parse_socket_addr("192.0.2.1:4000"));
  return a;
}

// The senders are optional so that a test can end one stream by resetting it, while the other goes
// on.
struct FakeEndpoint {
  EndpointAddr current = sample_addr();
  std::optional<WatchSender<EndpointAddr>> addrs;
  std::optional<WatchSender<std::optional<NetReport>>> reports;
  std::optional<WatchReceiver<EndpointAddr>> addr_rx;
  std::optional<WatchReceiver<std::optional<NetReport>>> report_rx;

  FakeEndpoint() {
    auto [a_tx, a_rx] = make_watch(current);
    auto [r_tx, r_rx] = make_watch(std::optional<NetReport>());
    a_rx.mark_seen();
    r_rx.mark_seen();
    addrs.emplace(std::move(a_tx));
    reports.emplace(std::move(r_tx));
    addr_rx.emplace(std::move(a_rx));
    report_rx.emplace(std::move(r_rx));
  }

  EventLogSource source() {
    EventLogSource s;
    // Captures the address as it is when source() is called; later changes reach the log only
    // through the subscriptions.
    s.current_addr = [a = current] { return a; };
    s.subscribe_addr = [r = *addr_rx] { return r; };
    s.subscribe_report = [r = *report_rx] { return r; };
    return s;
  }
};

class EndpointEventLog : public ::testing::Test {
 protected:
  Runtime rt{2};
  test::StdoutCapture out;

  std::vector<std::string> log_lines() const {
    std::vector<std::string> found;
    for (const auto& l : out.lines()) {
      if (l.rfind("endpoint snapshot: ", 0) == 0 || l.rfind("[endpoint +", 0) == 0) {
        found.push_back(l);
      }
    }
    return found;
  }
};

TEST_F(EndpointEventLog, SnapshotFirstThenChangesUntilBothStreamsEnd) {
  FakeEndpoint ep;
  auto task = spawn_with_context(rt.executor(), endpoint_event_log(ep.source()));
  ASSERT_TRUE(out.wait_for("endpoint snapshot: ", 5s));

  // Waiting for the matching line after a send keeps the order of the output fixed, which the
  // indexes below depend on.
  EndpointAddr moved = ep.current;
  moved.addrs.insert(p2p::RelayUrl::parse("https://relay.example.test/"));
  ep.addrs->send_replace(moved);
  ASSERT_TRUE(out.wait_for("candidate addresses: ", 5s));
  NetReport report;
  report.udp_v4 = true;
  ep.reports->send_replace(report);
  ASSERT_TRUE(out.wait_for("net_report update: Some(", 5s));

  // Only the address stream ends: report changes are still logged.
  ep.addrs.reset();
  ep.reports->send_replace(std::nullopt);
  ASSERT_TRUE(out.wait_for("net_report update: None", 5s));
  ep.reports.reset();
  rt.block_on(task.join());

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "endpoint snapshot: EndpointAddr { id: " + ep.current.id.to_hex() +
                          ", addrs: [Ip(192.0.2.1:4000)] }");
  const std::regex stamp(R"(\[endpoint \+\d+\.\d\ds\] .*)");
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], stamp)) << lines[i];
  // The relay is printed before the IP address though it was inserted later, so the output does
  // not follow insertion order.
  EXPECT_NE(lines[1].find("s] candidate addresses: EndpointAddr { id: " + ep.current.id.to_hex() +
                          ", addrs: [Relay(https://relay.example.test/), Ip(192.0.2.1:4000)] }"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("s] net_report update: Some(" + report.text() + ")"), std::string::npos);
  EXPECT_EQ(lines[3].substr(lines[3].find("s] ")), "s] net_report update: None");
}

TEST_F(EndpointEventLog, NothingAfterCancellation) {
  FakeEndpoint ep;
  auto task = spawn_with_context(rt.executor(), endpoint_event_log(ep.source()));
  ASSERT_TRUE(out.wait_for("endpoint snapshot: ", 5s));
  task.abort();
  // Joining an aborted task throws. Once it has, the task is over and the sends below must print
  // nothing.
  EXPECT_THROW(rt.block_on(task.join()), Error);
  ep.reports->send_replace(NetReport{});
  ep.addrs->send_replace(sample_addr());
  // A line printed by mistake needs time to show up, so the count is taken after a pause.
  rt.block_on(sleep_for(100ms));
  EXPECT_EQ(log_lines().size(), 1u);
}

using EventLogEndpoint = ConnectedPair;

TEST_F(EventLogEndpoint, EventLogOfABoundEndpointEndsWhenItCloses) {
  auto task = spawn_with_context(rt.executor(), endpoint_event_log(server_ep));
  ASSERT_TRUE(out.wait_for("endpoint snapshot: ", 5s));
  const std::string port = std::to_string(server_ep->local_addr_v4()->port());
  EXPECT_EQ(
      out.count_containing("endpoint snapshot: EndpointAddr { id: " + server_ep->id().to_hex()),
      1u);
  EXPECT_EQ(out.count_containing("Ip(127.0.0.1:" + port + ")"), 1u);
  // The join returns only if closing ends the log. TearDown closes this endpoint a second time, so
  // close() has to allow that.
  run(server_ep->close());
  run(task.join());
}

}  // namespace
}  // namespace korva::engine::diagnostics::testing
