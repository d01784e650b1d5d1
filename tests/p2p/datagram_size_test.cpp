// The size of a connection's datagrams: it falls back to the base size when
// full datagrams stop getting through, and a transfer whose path narrows
// under way still ends.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "p2p/quic/datagram_size.hpp"
#include "p2p/quic/engine.hpp"
#include "p2p_fixture.hpp"

namespace korva::p2p::testing {
namespace {

namespace asio = boost::asio;
using quic::DatagramSize;
using namespace std::chrono_literals;

constexpr size_t kProven = 1444;  // what ngtcp2's probes find on a 1,500-byte path
constexpr ngtcp2_tstamp kSecond = NGTCP2_SECONDS;

TEST(DatagramSize, FallsBackToTheBaseOnABlackHoleAndTriesAgainLater) {
  struct Step {
    enum Kind { Refused, TimedOut, Look } kind;
    size_t value;  // the refused size, or the timeouts in a row
    ngtcp2_tstamp at;
    bool black_hole;    // what the step returns
    size_t room_after;  // room() at `at`
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint64_t black_holes;
  };
  const size_t base = DatagramSize::kBase;
  const size_t max = DatagramSize::kMax;
  const ngtcp2_tstamp wait = DatagramSize::kFirstWait;
  const Case cases[] = {
      {"full datagrams refused by the route",
       {{Step::Refused, kProven, kSecond, true, base}},
       1},
      {"a refused size probe is ngtcp2's loss, not a black hole",
       {{Step::Refused, kProven + 8, kSecond, false, max}},
       0},
      {"a refused base datagram changes nothing",
       {{Step::Refused, base, kSecond, false, max}},
       0},
      {"probe timeouts in a row above the base",
       {{Step::TimedOut, DatagramSize::kBlackHoleTimeouts - 1, kSecond, false, max},
        {Step::TimedOut, DatagramSize::kBlackHoleTimeouts, 2 * kSecond, true, base}},
       1},
      {"while capped, more refusals and timeouts count once",
       {{Step::Refused, kProven, kSecond, true, base},
        {Step::Refused, kProven, 2 * kSecond, false, base},
        {Step::TimedOut, 5, 3 * kSecond, false, base}},
       1},
      {"the proven size again after the wait; each black hole doubles it",
       {{Step::Refused, kProven, 0, true, base},
        {Step::Look, 0, wait - 1, false, base},
        {Step::Look, 0, wait, false, max},
        {Step::Refused, kProven, wait, true, base},
        {Step::Look, 0, 3 * wait - 1, false, base},
        {Step::Look, 0, 3 * wait, false, max}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatagramSize size;
    for (const auto& s : c.steps) {
      bool hole = false;
      if (s.kind == Step::Refused) hole = size.refused(s.value, kProven, s.at);
      if (s.kind == Step::TimedOut) hole = size.timed_out(s.value, kProven, s.at);
      EXPECT_EQ(hole, s.black_hole) << "at " << s.at;
      EXPECT_EQ(size.room(s.at), s.room_after) << "at " << s.at;
      EXPECT_EQ(size.full(kProven), s.room_after == base ? base : kProven);
    }
    EXPECT_EQ(size.black_holes(), c.black_holes);
  }
  // Timeouts while still at the base size are congestion or an outage, not a black hole.
  DatagramSize at_base;
  EXPECT_FALSE(at_base.timed_out(10, DatagramSize::kBase, kSecond));
  // The wait stops growing at its longest.
  DatagramSize often;
  ngtcp2_tstamp now = 0;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(often.refused(kProven, kProven, now));
    now += DatagramSize::kLongestWait;
    ASSERT_EQ(often.room(now), DatagramSize::kMax) << "black hole " << i;
  }
}

// The size of the sender's full datagrams, from its statistics line.
size_t udp_payload(const Connection& conn) {
  const std::string text = conn.stats_text();
  const auto at = text.find("udp_payload=");
  return at == std::string::npos ? 0 : std::stoul(text.substr(at + 12));
}

struct Narrowing {
  const char* name;
  bool refused;  // by the route here (EMSGSIZE), or dropped silently on the way
};

class PathNarrows : public EndpointPair, public ::testing::WithParamInterface<Narrowing> {};

// A transfer at full size whose path then carries only 1,232-byte datagrams
// (IPv6's minimum MTU) still ends, at the base size.
TEST_P(PathNarrows, TransferEndsAtTheBaseSize) {
  auto server = bind();
  auto client = bind();
  const auto data = pattern(8 << 20, 5);
  constexpr size_t kFirst = 1 << 20;
  auto body = [&]() -> Task<std::vector<uint8_t>> {
    auto served = spawn(with_timeout(120s, serve_one_stream(server)));
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(std::span(data).first(kFirst));
    // The acknowledged size probes have raised the size above the base.
    for (int i = 0; i < 2000 && udp_payload(conn) <= 1232; ++i) co_await sleep_for(10ms);
    EXPECT_GT(udp_payload(conn), 1232u) << conn.stats_text();
    auto core = client->core();
    asio::post(core->strand, [core, refuse = GetParam().refused] {
      core->router->set_narrow_path(1232, refuse);
    });
    co_await s.send.write_all(std::span(data).subspan(kFirst));
    co_await s.send.finish();
    // The server ends its side once it has read everything.
    auto rest = co_await with_timeout(120s, read_to_end(s.recv));
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(udp_payload(conn), DatagramSize::kBase) << conn.stats_text();
    const auto path = conn.paths();
    EXPECT_TRUE(path.selected_path() && path.selected_path()->stats.black_holes >= 1)
        << conn.stats_text();
    conn.close(0, "done");
    co_return co_await served.join();
  };
  EXPECT_TRUE(run(body()) == data);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathNarrows,
                         ::testing::Values(Narrowing{"refused_here", true},
                                           Narrowing{"dropped_on_the_way", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korva::p2p::testing
