/*
 * Tests the connection observer from its helpers upward: the path description with its running
 * summary, the time stamp, the health line, and then the observer task. The task runs first on a
 * fake connection whose path lists the test sends, then on a real loopback connection. It prints
 * to the captured output and updates a summary that the test also holds. A test therefore waits
 * for the line a change causes before it reads the summary or sends the next list.
 */
#include "engine/diagnostics/observer.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/connected_pair.hpp"

namespace korva::engine::diagnostics::testing {
namespace {

using namespace engine::testing;

using namespace std::chrono_literals;
using p2p::PathInfo;
using p2p::PathList;

const p2p::RelayUrl kRelay = p2p::RelayUrl::parse("https://relay.example.test/");
const p2p::RelayUrl kRelay2 = p2p::RelayUrl::parse("https://relay2.example.test/");

// The type of the remote decides the label in the output: a relay URL prints as RELAY, a socket
// address as DIRECT, and anything else as OTHER.
PathInfo relay_path(uint32_t id, std::chrono::microseconds rtt, const p2p::RelayUrl& url = kRelay) {
  PathInfo p;
  p.id = id;
  p.remote = url;
  p.local = "relay";
  p.stats.rtt = rtt;
  return p;
}

PathInfo direct_path(uint32_t id, std::chrono::microseconds rtt) {
  PathInfo p;
  p.id = id;
  p.remote = *p2p::parse_socket_addr("192.0.2.10:51820");
  p.local = "0.0.0.0:41000";
  p.stats.rtt = rtt;
  return p;
}

// The summary fields that the description alone can set. The time of the first direct path is
// checked in the observer test, where a clock is involved.
struct Summary {
  uint64_t first_relay_rtt_ms;
  bool any_direct, current_direct, ever_direct;
};

// The second value in a list is the id of the selected path, not an index, and it may match no
// path or be absent.
struct DescribeCase {
  const char* name;
  PathList list;
  std::string text;
  Summary after;
};

TEST(PathDescription, DescribesEachPathAndUpdatesTheSummary) {
  // Round-trip times are cut to whole milliseconds, not rounded: 48700us prints as 48 and 2999us
  // as 2. Only the selected path gets the star and its local address. A listed direct path sets
  // any_direct, but current_direct and ever_direct need it to be selected. The recorded relay time
  // is the first nonzero one in list order, so 30 wins over a faster 10, and 0 is passed over for
  // 7.
  const std::vector<DescribeCase> cases = {
      {"empty", {}, "no paths yet", {0, false, false, false}},
      {"relay then selected direct",
       {{relay_path(1, 48700us), direct_path(2, 3200us)}, 2},
       "RELAY https://relay.example.test/ rtt 48ms | DIRECT 192.0.2.10:51820 rtt 3ms * | "
       "local=0.0.0.0:41000",
       {48, true, true, true}},
      {"selected relay, unselected direct",
       {{relay_path(1, 2999us), direct_path(2, 1ms)}, 1},
       "RELAY https://relay.example.test/ rtt 2ms * | local=relay | DIRECT 192.0.2.10:51820 rtt "
       "1ms",
       {2, true, false, false}},
      {"selected number none carries",
       {{relay_path(1, 5ms)}, 9},
       "RELAY https://relay.example.test/ rtt 5ms",
       {5, false, false, false}},
      {"two relays: the first one's rtt",
       {{relay_path(1, 30ms), relay_path(2, 10ms, kRelay2)}, std::nullopt},
       "RELAY https://relay.example.test/ rtt 30ms | RELAY https://relay2.example.test/ rtt 10ms",
       {30, false, false, false}},
      {"zero rtt is not recorded",
       {{relay_path(1, 0us), relay_path(2, 7ms, kRelay2)}, std::nullopt},
       "RELAY https://relay.example.test/ rtt 0ms | RELAY https://relay2.example.test/ rtt 7ms",
       {7, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh summary for each case, because the call adds to what the summary already holds.
    PathSummary s;
    EXPECT_EQ(format_connection_paths(c.list, s), c.text);
    EXPECT_EQ(s.first_relay_rtt_ms, c.after.first_relay_rtt_ms);
    EXPECT_EQ(s.any_direct, c.after.any_direct);
    EXPECT_EQ(s.current_direct, c.after.current_direct);
    EXPECT_EQ(s.ever_direct, c.after.ever_direct);
  }
}

TEST(PathDescription, SummaryKeepsItsHistory) {
  PathSummary s;
  // Sets up the history: a relay at 40 ms and a selected direct path.
  format_connection_paths({{relay_path(1, 40ms), direct_path(2, 2ms)}, 2}, s);
  // The direct path is lost: only current_direct goes back.
  EXPECT_EQ(format_connection_paths({{relay_path(1, 60ms)}, 1}, s),
            "RELAY https://relay.example.test/ rtt 60ms * | local=relay");
  EXPECT_FALSE(s.current_direct);
  EXPECT_TRUE(s.ever_direct);
  EXPECT_TRUE(s.any_direct);
  // The later relay time of 60 ms does not replace the first one.
  EXPECT_EQ(s.first_relay_rtt_ms, 40u);
  format_connection_paths({}, s);
  EXPECT_TRUE(s.ever_direct);

  // A remote that is neither relay nor socket address; its data bytes print as decimal numbers.
  PathInfo other;
  other.id = 4;
  other.remote = p2p::CustomAddr{7, {1, 2}};
  EXPECT_EQ(format_connection_paths({{other}, std::nullopt}, s), "OTHER Custom(7, [1, 2]) rtt 0ms");
}

TEST(PathDescription, ElapsedStampIsRightAlignedInSeven) {
  // Seconds are rounded to two decimals and padded to seven characters, so 12346ms becomes 12.35
  // with two spaces before it. A longer number widens the stamp: 12345.68 takes eight. Up to
  // 9999.99 seconds the stamp is ten characters long, which the observer test relies on when it
  // cuts it off.
  EXPECT_EQ(observer_stamp(500ms), "[   0.50s]");
  EXPECT_EQ(observer_stamp(12346ms), "[  12.35s]");
  EXPECT_EQ(observer_stamp(12345678ms), "[12345.68s]");
}

TEST(PathHealth, BaselineThenDeltasPerPathNumber) {
  // The caller keeps the previous sample between calls. While it is empty, or belongs to another
  // path number, the counters are printed as totals.
  std::optional<HealthSample> prev;
  PathList list{{relay_path(1, 50ms), direct_path(2, 3ms)}, 2};
  // A reference into the list, so later changes to the counters reach the next call without
  // rebuilding the list.
  auto& st = list.paths[1].stats;
  st.sent_packets = 200;
  st.lost_packets = 3;
  st.sent_bytes = 1000;
  st.tx_udp_bytes = 1100;
  st.rx_udp_bytes = 900;
  st.stream_frames = 12;
  st.cwnd = 14720;
  st.congestion_events = 1;
  // The loss is 3 of 200 packets, 1.5%.
  auto line = selected_path_health(list, 5, 500ms, prev);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "[   0.50s] selected path health: conn=5 path_id=PathId(2) remote=Ip(192.0.2.10:51820) "
            "direct=true rtt_ms=3 sample=baseline sent_packets=200 lost_packets=3 loss_pct=1.5% "
            "sent_bytes=1000 lost_bytes=0 tx_udp_bytes=1100 rx_udp_bytes=900 stream_frames=12 "
            "cwnd=14720 bandwidth_estimate_bps=None congestion_events=1 black_holes=0");

  // Same path: deltas; a counter that went down gives 0; no packets sent, 0.0%.
  st.rx_udp_bytes = 100;
  // Frames went from 12 to 15, so the delta is 3. The congestion window is a current value, not a
  // counter, and is printed as it stands.
  st.stream_frames = 15;
  st.bandwidth_estimate_bps = 8000000;
  line = selected_path_health(list, 5, 10s, prev);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(" sample=delta sent_packets=0 lost_packets=0 loss_pct=0.0% sent_bytes=0 "
                       "lost_bytes=0 tx_udp_bytes=0 rx_udp_bytes=0 stream_frames=3 cwnd=14720 "
                       "bandwidth_estimate_bps=Some(8000000) "),
            std::string::npos)
      << *line;

  // Another selected path number: a baseline again.
  list.selected = 1;
  // Counters belong to one path, so subtracting those of path 2 from those of path 1 would mean
  // nothing.
  line = selected_path_health(list, 5, 20s, prev);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("path_id=PathId(1) remote=Relay(https://relay.example.test/) direct=false "
                       "rtt_ms=50 sample=baseline"),
            std::string::npos)
      << *line;

  // No selected path: nothing, and the next sample is a baseline.
  list.selected = 9;
  EXPECT_FALSE(selected_path_health(list, 5, 30s, prev));
  list.selected = 1;
  // The last sample was also of path 1. Only the call without a selected path, which cleared the
  // stored sample, can make this one a baseline.
  line = selected_path_health(list, 5, 40s, prev);
  EXPECT_NE(line->find("sample=baseline"), std::string::npos);
}

// An observed connection whose paths the test sets.
struct FakeConnection {
  WatchSender<PathList> paths;
  WatchReceiver<PathList> first;
  // Shared with the observer's callback, so that a text set after the observer has started is
  // still seen when it ends.
  std::shared_ptr<std::optional<std::string>> close_text =
      std::make_shared<std::optional<std::string>>();

  // Takes both ends of one channel. The default constructor delegates here so that a single
  // make_watch call fills both members.
  explicit FakeConnection(std::pair<WatchSender<PathList>, WatchReceiver<PathList>> w)
      : paths(std::move(w.first)), first(std::move(w.second)) {}
  FakeConnection() : FakeConnection(make_watch(PathList{})) {}

  ObservedConnection observed() {
    ObservedConnection o;
    o.stable_id = 42;
    o.peer_hex = std::string(64, 'a');
    o.side = "Server";
    // Holds the shared pointer, not the text, and reads the text only when it is called.
    o.close_reason_text = [t = close_text] { return *t; };
    // Receivers only: dropping `paths` ends the stream. Only later changes
    // are delivered, so the first wake-up is the timer's.
    first.mark_seen();
    o.current_paths = [r = first] { return r.borrow(); };
    o.subscribe_paths = [r = first] { return r; };
    return o;
  }
};

class ConnectionObserver : public ::testing::Test {
 protected:
  Runtime rt{2};
  test::StdoutCapture out;

  // Keeps only the observer's own lines, so that other output can't shift the indexes used below.
  // "] path" matches path and heartbeat lines alike; health lines have another word after the
  // stamp and need their own test.
  std::vector<std::string> observer_lines() const {
    std::vector<std::string> found;
    for (const auto& l : out.lines()) {
      if (l.find("connection observer") != std::string::npos ||
          l.find("] path") != std::string::npos ||
          l.find("selected path health") != std::string::npos) {
        found.push_back(l);
      }
    }
    return found;
  }
};

// Relay first, then the upgrade to a direct path, an unchanged list, the end.
TEST_F(ConnectionObserver, RelayThenUpgradeToDirect) {
  FakeConnection conn;
  // Sent before observed() marks the channel as seen, so the observer finds this list as the
  // current one at its first timer wake-up and not as a change.
  conn.paths.send_replace(PathList{{relay_path(1, 48ms)}, 1});
  auto summary = std::make_shared<PathSummary>();
  // Times count from the owner's instant, not from the observer's start.
  const auto start = std::chrono::steady_clock::now() - 250ms;
  auto task =
      spawn_with_context(rt.executor(), connection_observer(conn.observed(), start, summary));
  // The health line is printed after the path line, so the summary is already updated when it
  // appears.
  ASSERT_TRUE(out.wait_for("selected path health", 5s));
  EXPECT_EQ(summary->first_relay_rtt_ms, 48u);
  EXPECT_FALSE(summary->ever_direct);

  conn.paths.send_replace(PathList{{relay_path(1, 48ms), direct_path(2, 3ms)}, 2});
  ASSERT_TRUE(out.wait_for("DIRECT 192.0.2.10:51820 rtt 3ms *", 5s));
  EXPECT_TRUE(summary->current_direct);
  EXPECT_TRUE(summary->ever_direct);
  // The start instant lies 250 ms in the past, so a smaller value would mean that the time was
  // counted from somewhere else.
  EXPECT_GE(summary->first_direct_ms, 250u);
  const uint64_t first_direct = summary->first_direct_ms;

  // An identical list causes a heartbeat and not a second path line.
  conn.paths.send_replace(PathList{{relay_path(1, 48ms), direct_path(2, 3ms)}, 2});
  ASSERT_TRUE(out.wait_for("path heartbeat:", 5s));
  conn.paths.send_replace(PathList{{relay_path(1, 48ms)}, 1});
  // Asks for the second match, because the first relay line has the same text.
  ASSERT_TRUE(out.wait_for("path: RELAY https://relay.example.test/ rtt 48ms *", 5s, 2));
  conn.paths.send_replace(PathList{{relay_path(1, 48ms), direct_path(2, 4ms)}, 2});
  ASSERT_TRUE(out.wait_for("DIRECT 192.0.2.10:51820 rtt 4ms *", 5s));
  // Losing the direct path and regaining it leaves the time of the first upgrade as it was.
  EXPECT_EQ(summary->first_direct_ms, first_direct);

  *conn.close_text = "closed by peer: done (code 0)";
  // Replaces the only sender and so ends the path stream. The close text is set before this
  // because the observer reads it when the stream ends.
  conn.paths = WatchSender<PathList>(nullptr);
  rt.block_on(task.join());

  const auto lines = observer_lines();
  // In order: start, relay path, its health sample, direct path, heartbeat, relay path again,
  // direct path again, end.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "connection observer: id=42 peer=" + std::string(64, 'a') + " side=Server");
  // The stamp, such as "[   0.25s]", takes ten characters and varies from run to run, so it is cut
  // off.
  EXPECT_EQ(lines[1].substr(10),
            " path: RELAY https://relay.example.test/ rtt 48ms * | local=relay");
  EXPECT_EQ(lines[1].substr(0, 6), "[   0.");
  EXPECT_EQ(lines[2].substr(10, 41), " selected path health: conn=42 path_id=Pa");
  EXPECT_EQ(lines[3].substr(10),
            " path: RELAY https://relay.example.test/ rtt 48ms | DIRECT 192.0.2.10:51820 rtt 3ms * "
            "| local=0.0.0.0:41000");
  EXPECT_EQ(lines[4].substr(10),
            " path heartbeat: conn=42 current_direct=true ever_direct=true RELAY "
            "https://relay.example.test/ rtt 48ms | DIRECT 192.0.2.10:51820 rtt 3ms * | "
            "local=0.0.0.0:41000");
  EXPECT_EQ(lines[4].find("] path: "), std::string::npos);
  EXPECT_EQ(lines[7],
            "connection observer ended: id=42 reason=Some(closed by peer: done (code 0))");
}

TEST_F(ConnectionObserver, NoPathsYetAndAnEndWithoutReason) {
  FakeConnection conn;
  // The channel still holds an empty list, which gives a path line but no health line, since no
  // path is selected. The close text is never set, hence reason=None.
  auto summary = std::make_shared<PathSummary>();
  auto task = spawn_with_context(
      rt.executor(),
      connection_observer(conn.observed(), std::chrono::steady_clock::now(), summary));
  ASSERT_TRUE(out.wait_for("] path: no paths yet", 5s));
  conn.paths = WatchSender<PathList>(nullptr);
  rt.block_on(task.join());
  EXPECT_EQ(out.count_containing("selected path health"), 0u);
  EXPECT_EQ(observer_lines().back(), "connection observer ended: id=42 reason=None");
}

using ObserverConnection = ConnectedPair;

// The fixture is an alias of ConnectedPair, which gives this test a suite name of its own.
TEST_F(ObserverConnection, ObserverSeesTheDirectLoopbackPath) {
  auto summary = std::make_shared<PathSummary>();
  const auto start = std::chrono::steady_clock::now();
  auto task = spawn_with_context(rt.executor(), connection_observer(client, start, summary));
  ASSERT_TRUE(out.wait_for("selected path health", 5s));
  EXPECT_TRUE(summary->current_direct);
  EXPECT_TRUE(summary->ever_direct);
  EXPECT_TRUE(summary->any_direct);
  // No relay takes part, so the relay time keeps its zero.
  EXPECT_EQ(summary->first_relay_rtt_ms, 0u);
  const std::string server_port = std::to_string(server_ep->local_addr_v4()->port());
  // The line names the remote end: the client's observer prints the server's id and its own side.
  EXPECT_EQ(out.count_containing("connection observer: id=" + std::to_string(client.stable_id()) +
                                 " peer=" + server_ep->id().to_hex() + " side=Client"),
            1u);
  // Each new round-trip sample prints the path again, and a busy machine
  // takes more samples before this looks: every one names the direct path.
  size_t path_lines = 0;
  size_t health_lines = 0;
  for (const auto& line : out.lines()) {
    if (line.find("] path: ") != std::string::npos) {
      ++path_lines;
      EXPECT_NE(line.find("] path: DIRECT 127.0.0.1:" + server_port + " rtt "), std::string::npos)
          << line;
      EXPECT_NE(line.find("ms * | local="), std::string::npos) << line;
    }
    if (line.find("selected path health") != std::string::npos) {
      ++health_lines;
      EXPECT_NE(line.find(" remote=Ip(127.0.0.1:" + server_port + ") direct=true"),
                std::string::npos)
          << line;
    }
  }
  // Without these two checks the loop would pass on output that has no matching line.
  EXPECT_GE(path_lines, 1u);
  EXPECT_GE(health_lines, 1u);

  // The server closes, and its reason has to reach the client's observer, where it appears once,
  // in the end line.
  server.close(0, "receiver-cancelled");
  run(task.join());
  EXPECT_EQ(out.count_containing("connection observer ended: id=" +
                                 std::to_string(client.stable_id()) + " reason=Some("),
            1u);
  EXPECT_EQ(out.count_containing("receiver-cancelled"), 1u);
}

}  // namespace
}  // namespace korva::engine::diagnostics::testing
