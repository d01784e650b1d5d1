// Segmentation and receive offload: coalesced reads are split into the right
// datagrams, and a socket that refuses segmented sends still delivers.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "p2p/path_router.hpp"
#include "p2p/quic/engine.hpp"
#include "p2p/udp_batch.hpp"
#include "p2p_fixture.hpp"

namespace korva::p2p::testing {
namespace {

namespace asio = boost::asio;

std::vector<std::pair<size_t, size_t>> split_read(size_t len, size_t segment) {
  std::vector<std::pair<size_t, size_t>> out;
  udp_batch::for_each_datagram(len, segment, [&](size_t off, size_t n) { out.emplace_back(off, n); });
  return out;
}

TEST(UdpBatch, CoalescedReadIsSplitAtTheSegmentSize) {
  struct Case {
    size_t len, segment;
    std::vector<std::pair<size_t, size_t>> want;
  };
  const Case cases[] = {
      {1452, 1452, {{0, 1452}}},                                   // one datagram, GRO size given
      {1452, 0, {{0, 1452}}},                                      // no GRO message
      {3 * 1452, 1452, {{0, 1452}, {1452, 1452}, {2904, 1452}}},  // exact multiple
      {2 * 1452 + 100, 1452, {{0, 1452}, {1452, 1452}, {2904, 100}}},  // short last one
      {1452 + 1, 1452, {{0, 1452}, {1452, 1}}},                        // one byte left over
      {900, 1452, {{0, 900}}},                                         // shorter than the size
      {0, 0, {}},                                                      // empty read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_read(c.len, c.segment), c.want) << c.len << " at " << c.segment;
  }
  // A full 64 KiB read of 1200-byte datagrams: 54 whole ones and a 736-byte rest.
  const auto big = split_read(65536, 1200);
  ASSERT_EQ(big.size(), 55u);
  EXPECT_EQ(big.back(), std::make_pair(size_t{64800}, size_t{736}));
}

// A msghdr carrying one control message of the given level and type.
struct GroControl {
  alignas(cmsghdr) char buf[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  GroControl(int level, int type, int value) {
    msg.msg_control = buf;
    msg.msg_controllen = sizeof buf;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = level;
    cm->cmsg_type = type;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &value, sizeof value);
  }
};

TEST(UdpBatch, SegmentSizeComesFromTheGroMessageOnly) {
  EXPECT_EQ(udp_batch::gro_segment(GroControl(SOL_UDP, UDP_GRO, 1452).msg, 4000), 1452u);
  // Another message, a zero size or none at all: the read is one datagram.
  EXPECT_EQ(udp_batch::gro_segment(GroControl(SOL_SOCKET, SO_TIMESTAMP, 1452).msg, 4000), 4000u);
  EXPECT_EQ(udp_batch::gro_segment(GroControl(SOL_UDP, UDP_GRO, 0).msg, 4000), 4000u);
  msghdr none{};
  EXPECT_EQ(udp_batch::gro_segment(none, 4000), 4000u);
}

// Datagrams queued before the router reads are read several to a call: each
// is handed on from its own place in the batch, whole.
TEST(UdpBatch, EachDatagramOfABatchIsHandedOnFromItsOwnPlace) {
  Runtime rt{1};
  const PathRouter::Strand strand(rt.executor());
  std::mutex mutex;
  std::condition_variable arrived;
  std::multiset<std::string> got;
  auto router = std::make_shared<PathRouter>(
      strand, loopback_config(),
      [&](std::span<const uint8_t> datagram, const PathSource&, const Arrival&) {
        const std::lock_guard lock(mutex);
        got.emplace(datagram.begin(), datagram.end());
        arrived.notify_all();
      },
      [] {});
  asio::io_context io;
  asio::ip::udp::socket sender(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(), router->local_v4()->port());
  std::multiset<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    // Sizes of their own, so that no receive offload joins two.
    const std::string datagram(100 + i, static_cast<char>('a' + i));
    sender.send_to(asio::buffer(datagram), to);
    sent.insert(datagram);
  }
  asio::post(strand, [router] { router->start(router); });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return got.size() >= sent.size(); }));
    EXPECT_EQ(got, sent);
  }
  asio::post(strand, asio::use_future([router] { router->close(); })).get();
}

// The kernel stamps a read on the wall clock, which may step; what comes
// out is on the monotonic clock, never after the read nor before the
// socket's previous one.
TEST(UdpBatch, ArrivalIsTheKernelsStampOnTheMonotonicClock) {
  using std::chrono::steady_clock;
  using namespace std::chrono_literals;
  const steady_clock::time_point now(std::chrono::hours(50));
  const timespec wall{1'700'000'000, 500'000'000};
  const udp_batch::ReadClocks clocks{now, wall, now - 5s};
  auto before = [&](std::chrono::nanoseconds age) {
    const auto ns = wall.tv_sec * 1'000'000'000LL + wall.tv_nsec - age.count();
    return timespec{ns / 1'000'000'000, ns % 1'000'000'000};
  };
  struct Case {
    const char* name;
    std::optional<timespec> stamp;
    steady_clock::time_point want;
  };
  const Case cases[] = {
      {"no stamp: the read", std::nullopt, now},
      {"stamped before the read", before(10ms), now - 10ms},
      {"stamped in the second before", before(1300ms), now - 1300ms},
      {"the wall clock stepped back since", before(-3s), now},
      {"the wall clock stepped forward since", before(1h), now - 5s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(udp_batch::arrival_time(c.stamp, clocks), c.want) << c.name;
  }
  // The stamp is read from its control message, and from no other.
  alignas(cmsghdr) char buf[CMSG_SPACE(sizeof(timespec))] = {};
  msghdr msg{};
  msg.msg_control = buf;
  msg.msg_controllen = sizeof buf;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_TIMESTAMPNS;
  cm->cmsg_len = CMSG_LEN(sizeof(timespec));
  std::memcpy(CMSG_DATA(cm), &wall, sizeof wall);
  const auto stamp = udp_batch::wall_stamp(msg);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->tv_sec, wall.tv_sec);
  EXPECT_EQ(stamp->tv_nsec, wall.tv_nsec);
  EXPECT_FALSE(udp_batch::wall_stamp(GroControl(SOL_UDP, UDP_GRO, 1452).msg));
}

using UdpOffload = EndpointPair;

// The sender's socket refuses segmented sends, as a route without checksum
// offload (EIO) or segments the route cannot take (EINVAL) do: the bytes still
// arrive. EIO stops segmenting at once; EINVAL only when it repeats, so a
// one-off refusal leaves segmentation on.
TEST_F(UdpOffload, RefusedSegmentationFallsBackToSingleDatagrams) {
  struct Case {
    int refusal;
    int sends;  // refused segmented sends; 0 is every one
    bool segmenting_after;
  };
  const Case cases[] = {
      {EIO, 0, false},
      {EINVAL, 0, false},
      {EIO, 1, false},
      {EINVAL, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "errno " << c.refusal << ", sends " << c.sends);
    auto server = bind();
    auto sender_cfg = loopback_config();
    sender_cfg.test.refuse_gso = c.refusal;
    sender_cfg.test.refuse_gso_sends = c.sends;
    auto client = bind(sender_cfg);
    const auto data = pattern(4 << 20, 9);
    auto body = [&]() -> Task<std::vector<uint8_t>> {
      auto served = spawn(serve_one_stream(server));
      auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
      auto s = co_await conn.open_bi();
      co_await s.send.write_all(data);
      co_await s.send.finish();
      auto rest = co_await read_to_end(s.recv);
      EXPECT_TRUE(rest.empty());
      conn.close(0, "done");
      co_return co_await served.join();
    };
    EXPECT_EQ(run(body()), data);
    auto core = client->core();
    auto gso = asio::post(core->strand, asio::use_future([core] { return core->router->gso_enabled(); }));
    EXPECT_EQ(gso.get(), c.segmenting_after);
  }
}

}  // namespace
}  // namespace korva::p2p::testing
