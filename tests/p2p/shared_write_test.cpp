// Writes that hand the caller's buffer to the stream instead of copying it:
// the bytes arrive as written, and the stream holds the buffer exactly as
// long as it may still send from it.
#include <gtest/gtest.h>

#include "p2p/errors.hpp"
#include "p2p_fixture.hpp"

namespace korva::p2p::testing {
namespace {

using SharedWrite = EndpointPair;
using Buffer = std::shared_ptr<const std::vector<uint8_t>>;

Buffer shared_pattern(size_t n, uint32_t seed) {
  return std::make_shared<const std::vector<uint8_t>>(pattern(n, seed));
}

// Polls until the stream has let go of every reference but the caller's;
// a stream that never does leaves the test to the runner's time limit.
Task<void> wait_released(const std::weak_ptr<const std::vector<uint8_t>>& buffer) {
  while (!buffer.expired()) co_await sleep_for(std::chrono::milliseconds(2));
}

TEST_F(SharedWrite, HandedAndCopiedWritesArriveInOrder) {
  auto server = bind();
  auto client = bind();
  // Larger than one send chunk, with an odd tail, between two copied writes.
  Buffer big = shared_pattern((3 << 20) + 123, 5);
  std::weak_ptr<const std::vector<uint8_t>> watched = big;
  const auto head = pattern(1000, 6);
  const auto tail = pattern(70000, 7);
  auto body = [&]() -> Task<void> {
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(head);  // the peer sees the stream with its first bytes
    auto peer = co_await server->accept();
    auto in = co_await peer->accept_bi();
    auto reading = spawn(read_to_end(in.recv));
    SharedBytes handed{big, std::span<const uint8_t>(*big).subspan(1)};
    co_await s.send.write_shared(std::move(handed));
    big.reset();
    co_await s.send.write_all(tail);
    co_await s.send.finish();
    auto got = co_await reading.join();
    std::vector<uint8_t> want = head;
    const auto big_bytes = pattern((3 << 20) + 123, 5);
    want.insert(want.end(), big_bytes.begin() + 1, big_bytes.end());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    // Everything arrived, so everything is acknowledged (or soon will be).
    co_await wait_released(watched);
    conn.close(0, "done");
  };
  run(body());
}

// The peer takes nothing, so most of the buffer stays unacknowledged; the
// stream must still let go of it when it or its connection ends, although
// the writer keeps its handle.
struct ReleaseCase {
  const char* name;
};

class SharedWriteEnds : public EndpointPair, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(SharedWriteEnds, UnacknowledgedBufferIsReleasedWhenTheStreamEnds) {
  const std::string how = GetParam().name;
  auto server = bind();
  auto client = bind();
  Buffer buf = shared_pattern(6 << 20, 8);
  std::weak_ptr<const std::vector<uint8_t>> watched = buf;
  auto body = [&]() -> Task<void> {
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    SharedBytes handed{buf, *buf};
    co_await s.send.write_shared(std::move(handed));
    buf.reset();
    auto peer = co_await server->accept();
    auto in = co_await peer->accept_bi();
    // Beyond the peer's window: not all of it can have been acknowledged.
    EXPECT_FALSE(watched.expired());
    if (how == "stream_stopped") {
      in.recv.stop(4);
      co_await in.send.finish();
    } else {
      peer->close(0, "bye");
    }
    co_await wait_released(watched);
    EXPECT_TRUE(s.send);  // the writer's handle is still here
    conn.close(0, "done");
  };
  run(body());
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedWriteEnds,
                         ::testing::Values(ReleaseCase{"stream_stopped"},
                                           ReleaseCase{"connection_closed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write cancelled while it waits for room keeps what it had queued, and
// with it the buffer, even after the caller has dropped its own reference.
TEST_F(SharedWrite, CancelledWriteKeepsTheQueuedBytesAlive) {
  auto server = bind();
  auto client = bind();
  constexpr size_t kSize = 40 << 20;  // more than the send buffer and the peer's window
  Buffer buf = shared_pattern(kSize, 9);
  std::weak_ptr<const std::vector<uint8_t>> watched = buf;
  auto body = [&]() -> Task<void> {
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    auto write = [&]() -> Task<void> {
      SharedBytes handed{buf, *buf};
      co_await with_timeout(std::chrono::milliseconds(200), s.send.write_shared(std::move(handed)));
    };
    std::error_code cancelled;
    try {
      co_await write();
    } catch (const Error& e) {
      cancelled = e.code();
    }
    EXPECT_EQ(cancelled, std::make_error_code(std::errc::timed_out));
    buf.reset();
    auto peer = co_await server->accept();
    auto in = co_await peer->accept_bi();
    co_await s.send.finish();
    auto got = co_await read_to_end(in.recv);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), kSize);
    const auto want = pattern(kSize, 9);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    co_await wait_released(watched);
    conn.close(0, "done");
  };
  run(body());
}

}  // namespace
}  // namespace korva::p2p::testing
