/*
 * Dials one loopback endpoint from another, sends 4 MiB over a bidirectional stream and gets a
 * four-byte verdict back. The client then closes with a code and reason, which both ends must
 * report. The accepting half runs as a spawned task that returns its connection, so the close can
 * be checked from either side.
 */
#include <gtest/gtest.h>

#include "p2p/errors.hpp"
#include "p2p_fixture.hpp"

namespace korva::p2p::testing {
namespace {

using Endpoints = EndpointPair;

TEST_F(Endpoints, TransferOverOneStreamWithCloseCodeAndReason) {
  auto server = bind();
  auto client = bind();
  const auto data = pattern(4 << 20, 1);
  run([&]() -> Task<void> {
    auto serve = [&]() -> Task<Connection> {
      auto c = co_await server->accept();
      EXPECT_TRUE(c.has_value());
      auto [send, recv] = co_await c->accept_bi();
      auto got = co_await read_to_end(recv);
      EXPECT_EQ(got, data);
      const std::string ok = "OKAY";
      co_await send.write_all({reinterpret_cast<const uint8_t*>(ok.data()), ok.size()});
      co_await send.finish();
      co_return *c;
    };
    // Started before the dial so that the accept runs beside connect. The coroutine uses captures
    // held in the named lambda, which must therefore outlive the task.
    auto accepted = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    EXPECT_EQ(conn.remote_id(), server->id());
    EXPECT_EQ(conn.side(), Side::Client);
    EXPECT_EQ(conn.alpn(), kAlpn);
    EXPECT_FALSE(conn.close_reason().has_value());
    auto [send, recv] = co_await conn.open_bi();
    co_await send.write_all(data);
    // Ends the send side; without it read_to_end on the server would keep waiting and no verdict
    // would come.
    co_await send.finish();
    std::vector<uint8_t> verdict(4);
    co_await recv.read_exact(verdict);
    EXPECT_EQ(std::string(verdict.begin(), verdict.end()), "OKAY");
    auto sconn = co_await accepted.join();
    EXPECT_EQ(sconn.remote_id(), client->id());
    EXPECT_EQ(sconn.side(), Side::Server);
    EXPECT_NE(sconn.stable_id(), conn.stable_id());

    conn.close(7, "done");
    auto local = conn.close_reason();
    EXPECT_TRUE(local.has_value());
    EXPECT_EQ(local->kind, CloseReason::Kind::LocallyClosed);
    auto remote = co_await sconn.closed();
    EXPECT_EQ(remote.kind, CloseReason::Kind::ApplicationClosed);
    EXPECT_EQ(remote.code, 7u);
    EXPECT_EQ(remote.reason, "done");
    EXPECT_NE(remote.text().find("done"), std::string::npos);
    EXPECT_EQ(sconn.close_reason(), remote);
    // The closing end keeps LocallyClosed, while its peer saw ApplicationClosed with the same code
    // 7.
    auto after = co_await conn.closed();
    EXPECT_EQ(after.kind, CloseReason::Kind::LocallyClosed);
    EXPECT_EQ(after.code, 7u);
    EXPECT_NE(after.text().find("done"), std::string::npos);
    co_await client->close();
    co_await server->close();
  }());
}

}  // namespace
}  // namespace korva::p2p::testing
