// Bytes posted from another thread without waiting (the receiver's progress
// frames): each post arrives whole, in posting order, and never inside a
// write that is waiting for room.
#include <gtest/gtest.h>

#include <thread>

#include "p2p_fixture.hpp"

namespace korva::p2p::testing {
namespace {

using PostedWrite = EndpointPair;

std::vector<uint8_t> marker(uint32_t n) {
  std::vector<uint8_t> m = {0xFE, 'P', 'O', 'S', 'T', 0, 0, 0};
  m[5] = static_cast<uint8_t>(n);
  m[6] = static_cast<uint8_t>(n >> 8);
  m[7] = 0xEF;
  return m;
}

void post_from_thread(SendStream& s, uint32_t from, uint32_t count) {
  std::thread poster([&] {
    for (uint32_t i = from; i < from + count; ++i) s.post(marker(i));
  });
  poster.join();
}

TEST_F(PostedWrite, PostsKeepTheirOrderAndStayOutOfAWaitingWrite) {
  auto server = bind();
  auto client = bind();
  // Far more than the send buffer: the write waits for room until the peer
  // reads, and the posts made meanwhile must follow all of it.
  constexpr size_t kBig = 40 << 20;
  const auto big = pattern(kBig, 3);
  auto body = [&]() -> Task<void> {
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    post_from_thread(s.send, 0, 5);
    auto writing = spawn([&]() -> Task<void> { co_await s.send.write_all(big); }());
    auto peer = co_await server->accept();
    auto in = co_await peer->accept_bi();
    co_await sleep_for(std::chrono::milliseconds(300));
    post_from_thread(s.send, 5, 200);
    auto reading = spawn(read_to_end(in.recv));
    co_await writing.join();
    co_await s.send.finish();
    auto got = co_await reading.join();
    auto markers = [](uint32_t from, uint32_t to) {
      std::vector<uint8_t> out;
      for (uint32_t i = from; i < to; ++i) {
        const auto m = marker(i);
        out.insert(out.end(), m.begin(), m.end());
      }
      return out;
    };
    // The later posts follow the write that waits for room; on a machine too
    // busy to start the write within the pause they precede it. Either way
    // they are whole, in order, and never inside it.
    std::vector<uint8_t> after = markers(0, 5);
    after.insert(after.end(), big.begin(), big.end());
    const auto later = markers(5, 205);
    after.insert(after.end(), later.begin(), later.end());
    std::vector<uint8_t> before = markers(0, 205);
    before.insert(before.end(), big.begin(), big.end());
    EXPECT_EQ(got.size(), after.size());
    EXPECT_TRUE(got == after || got == before);
    conn.close(0, "done");
  };
  run(body());
}

TEST_F(PostedWrite, APostAfterTheStreamEndedIsDropped) {
  auto server = bind();
  auto client = bind();
  auto body = [&]() -> Task<void> {
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    post_from_thread(s.send, 0, 1);
    co_await s.send.finish();
    post_from_thread(s.send, 1, 3);
    auto peer = co_await server->accept();
    auto in = co_await peer->accept_bi();
    auto got = co_await read_to_end(in.recv);
    EXPECT_EQ(got, marker(0));
    conn.close(0, "done");
  };
  run(body());
}

}  // namespace
}  // namespace korva::p2p::testing
