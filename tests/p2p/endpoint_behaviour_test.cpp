// Behaviour of connections between two endpoints in one process, on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "core/runtime_hop.hpp"
#include "p2p/errors.hpp"
#include "p2p/quic/engine.hpp"
#include "p2p/ticket.hpp"
#include "p2p_fixture.hpp"

namespace korva::p2p::testing {
namespace {

namespace asio = boost::asio;
using Behaviour = EndpointPair;

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void set_drop(Endpoint& ep, double p) {
  auto core = ep.core();
  asio::post(core->strand, [core, p] { core->router->set_drop_probability(p); });
}

// An error's root code, or none when the task succeeded.
template <class F>
Task<std::error_code> error_of(F f) {
  try {
    co_await f();
  } catch (const Error& e) {
    co_return e.code();
  }
  co_return std::error_code();
}

TEST_F(Behaviour, ManyConcurrentStreamsArriveIntact) {
  auto server = bind();
  auto client = bind();
  constexpr int kStreams = 16;
  constexpr size_t kSize = 512 * 1024;
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    std::vector<Spawned<void>> echoes;
    auto echo = [](BiStream s) -> Task<void> {
      std::vector<uint8_t> got;
      std::vector<uint8_t> buf(64 * 1024);
      try {
        for (;;) {
          auto n = co_await s.recv.read(buf);
          if (!n) break;
          got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
        }
      } catch (const Error& e) {
        ADD_FAILURE() << e.full_text() << " after " << got.size() << " bytes";
      }
      co_await s.send.write_all(got);
      co_await s.send.finish();
    };
    for (int i = 0; i < kStreams; ++i) {
      auto bi = co_await c->accept_bi();
      echoes.push_back(spawn(echo(std::move(bi))));
    }
    for (auto& e : echoes) co_await e.join();
    auto ended = co_await c->closed();
    (void)ended;
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto one = [](Connection c, uint32_t seed) -> Task<bool> {
      auto s = co_await c.open_bi();
      const auto data = pattern(kSize, seed);
      co_await s.send.write_all(data);
      co_await s.send.finish();
      auto back = co_await read_to_end(s.recv);
      co_return back == data;
    };
    std::vector<Spawned<bool>> streams;
    for (int i = 0; i < kStreams; ++i) {
      streams.push_back(spawn(one(conn, static_cast<uint32_t>(i))));
    }
    for (auto& s : streams) {
      auto r1 = co_await s.join();
      EXPECT_TRUE(r1);
    }
    conn.close(0, "done");
    co_await served.join();
  };
  run(body());
}

TEST_F(Behaviour, WrongPinnedIdIsRefusedOnBothSides) {
  auto server = bind();
  auto client = bind();
  auto body = [&]() -> Task<void> {
    auto addr = loopback_addr(*server);
    addr.id = SecretKey::generate().public_key();
    auto dial = [&]() -> Task<void> {
      auto c = co_await client->connect(addr, kAlpn);
      (void)c;
    };
    auto code = co_await error_of(dial);
    EXPECT_EQ(code, errc::handshake_failed);
    // The acceptor never hands out the refused connection.
    auto accept = [&]() -> Task<void> {
      auto c = co_await server->accept();
      (void)c;
    };
    auto timed_out =
        co_await error_of([&] { return with_timeout(std::chrono::milliseconds(500), accept()); });
    EXPECT_EQ(timed_out, std::errc::timed_out);
  };
  run(body());
}

TEST_F(Behaviour, UnknownProtocolIsRefused) {
  auto server = bind();
  auto client = bind();
  auto body = [&]() -> Task<void> {
    auto dial = [&]() -> Task<void> {
      auto c = co_await client->connect(loopback_addr(*server), "other/1");
      (void)c;
    };
    auto r2 = co_await error_of(dial);
    EXPECT_EQ(r2, errc::handshake_failed);
  };
  run(body());
}

TEST_F(Behaviour, DataFinishedBeforeCloseIsDeliveredFirst) {
  auto server = bind();
  auto client = bind();
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    auto s = co_await c->accept_bi();
    std::vector<uint8_t> hdr(4);
    co_await s.recv.read_exact(hdr);
    // Answer, finish and close at once, as a declining receiver does.
    const auto big = pattern(1 << 20, 9);
    co_await s.send.write_all(bytes_of("DECL"));
    co_await s.send.write_all(big);
    co_await s.send.finish();
    c->close(0, "receiver-declined");
    EXPECT_EQ(c->close_reason()->reason, "receiver-declined");
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(bytes_of("KRVL"));
    co_await served.join();
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(64 * 1024);
    try {
      for (;;) {
        auto n = co_await s.recv.read(buf);
        if (!n) break;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
      }
    } catch (const Error& e) {
      ADD_FAILURE() << e.full_text() << " after " << got.size() << " bytes";
    }
    EXPECT_EQ(got.size(), 4u + (1 << 20));
    if (got.size() < 4) co_return;
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "DECL");
    auto reason = co_await conn.closed();
    EXPECT_EQ(reason.kind, CloseReason::Kind::ApplicationClosed);
    EXPECT_NE(reason.text().find("receiver-declined"), std::string::npos);
  };
  run(body());
}

// How a reader learns why its stream ended early.
struct EndCase {
  const char* name;
  std::error_code expected;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class StreamEnds : public EndpointPair, public ::testing::WithParamInterface<EndCase> {
 protected:
  // Only a silent peer needs a short idle timeout; the other ends must not
  // meet one on a slow machine.
  static EndpointConfig ends_config(const std::string& how) {
    auto cfg = loopback_config();
    if (how == "lost") {
      cfg.idle_timeout = std::chrono::milliseconds(800);
      cfg.keep_alive_interval = std::chrono::milliseconds(200);
    }
    return cfg;
  }
};

TEST_P(StreamEnds, ReadExactTellsEndFromResetFromLostConnection) {
  const std::string how = GetParam().name;
  auto server = bind();
  auto client = bind(ends_config(how));
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    auto s = co_await c->accept_bi();
    co_await s.send.write_all(bytes_of("ab"));
    if (how == "end") co_await s.send.finish();
    if (how == "reset") s.send.reset(9);
    if (how == "lost") set_drop(*server, 1.0);  // the peer falls silent
    if (how == "closed") c->close(3, "bye");
    auto ended = co_await c->closed();
    (void)ended;
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(bytes_of("x"));
    std::vector<uint8_t> buf(4);
    auto read = [&]() -> Task<void> { co_await s.recv.read_exact(buf); };
    auto r3 = co_await error_of(read);
    EXPECT_EQ(r3, GetParam().expected);
    if (how == "lost") {
      EXPECT_EQ(conn.close_reason()->kind, CloseReason::Kind::TimedOut);
      co_await server->close();
    }
    conn.close(0, "done");
    co_await served.join();
  };
  run(body());
}

// A fill is short only at the end; every other end fails it as a read.
TEST_P(StreamEnds, FillIsShortOnlyAtTheEnd) {
  const std::string how = GetParam().name;
  auto server = bind();
  auto client = bind(ends_config(how));
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    auto s = co_await c->accept_bi();
    co_await s.send.write_all(bytes_of("ab"));
    if (how == "end") co_await s.send.finish();
    if (how == "reset") s.send.reset(9);
    if (how == "lost") set_drop(*server, 1.0);
    if (how == "closed") c->close(3, "bye");
    auto ended = co_await c->closed();
    (void)ended;
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(bytes_of("x"));
    std::vector<uint8_t> buf(4);
    size_t got = 0;
    auto fill = [&]() -> Task<void> { got = co_await s.recv.fill(buf); };
    const auto error = co_await error_of(fill);
    if (how == "end") {
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(got, 2u);
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "ab");
    } else {
      EXPECT_EQ(error, GetParam().expected);
    }
    if (how == "lost") co_await server->close();
    conn.close(0, "done");
    co_await served.join();
  };
  run(body());
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamEnds,
                         ::testing::Values(EndCase{"end", errc::stream_finished_early},
                                           EndCase{"reset", errc::stream_reset},
                                           EndCase{"closed", errc::connection_lost},
                                           EndCase{"lost", errc::connection_lost}),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that stops reading a stream and ends its own side closes the
// stream before the writer writes again: the writer hears that the stream
// was stopped, not that the connection was lost, and the connection goes on.
TEST_F(Behaviour, WritesAfterThePeerStoppedAndEndedAStreamSayStopped) {
  auto server = bind();
  auto client = bind();
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    {
      auto s = co_await c->accept_bi();
      std::array<uint8_t, 1> first{};
      co_await s.recv.read_exact(first);
      s.recv.stop(7);  // one byte unread
      co_await s.send.finish();
    }
    auto next = co_await c->accept_bi();
    co_await next.send.write_all(bytes_of("ok"));
    co_await next.send.finish();
    auto ended = co_await c->closed();
    (void)ended;
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(bytes_of("xy"));
    const auto answer = co_await read_to_end(s.recv);
    EXPECT_TRUE(answer.empty());
    // Writes are taken before they go out; one of them finds the stream
    // stopped, whether it is still open or closed already.
    std::error_code on_write;
    for (int i = 0; i < 500 && !on_write; ++i) {
      co_await sleep_for(std::chrono::milliseconds(10));
      on_write = co_await error_of([&]() -> Task<void> { co_await s.send.write_all(bytes_of("z")); });
    }
    EXPECT_EQ(on_write, errc::stream_stopped) << on_write.message();
    const auto on_finish = co_await error_of([&]() -> Task<void> { co_await s.send.finish(); });
    EXPECT_EQ(on_finish, errc::stream_stopped) << on_finish.message();
    auto other = co_await conn.open_bi();
    co_await other.send.write_all(bytes_of("?"));
    const auto back = co_await read_to_end(other.recv);
    EXPECT_EQ(std::string(back.begin(), back.end()), "ok");
    conn.close(0, "done");
    co_await served.join();
  };
  run(body());
}

// A side that has closed but is still sending what it wrote (here held
// back by a peer that reads nothing) drops its reader: the peer must not hear
// "stop sending" before the close, or a verdict written just before reads as
// a stopped stream.
TEST_F(Behaviour, AReaderDroppedWhileClosingStopsNothing) {
  auto server = bind();
  auto client = bind();
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    auto s = co_await c->accept_bi();
    std::error_code on_write;
    for (int i = 0; i < 1000 && !on_write; ++i) {
      co_await sleep_for(std::chrono::milliseconds(10));
      on_write = co_await error_of([&]() -> Task<void> { co_await s.send.write_all(bytes_of("x")); });
    }
    EXPECT_NE(on_write, errc::stream_stopped) << on_write.message();
    const auto reason = co_await c->closed();
    EXPECT_EQ(reason.kind, CloseReason::Kind::ApplicationClosed);
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    {
      auto s = co_await conn.open_bi();
      co_await s.send.write_all(pattern(2 << 20, 3));  // more than the peer's window
      conn.close(0, "done");
    }
    co_await served.join();
  };
  run(body());
}

// Bytes already buffered and bytes arriving while the fill waits (more than
// the stream's window, so credit must go back as they land) come in order.
TEST_F(Behaviour, FillTakesBufferedAndArrivingBytesInOrder) {
  auto server = bind();
  auto client = bind();
  constexpr size_t kSize = (3 << 20) + 777;
  std::vector<uint8_t> sent(kSize);
  std::mt19937 rng(7);
  for (auto& b : sent) b = static_cast<uint8_t>(rng());
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    auto s = co_await c->accept_bi();
    for (size_t at = 0; at < kSize; at += 100000) {
      const size_t n = std::min<size_t>(100000, kSize - at);
      co_await s.send.write_all(std::span<const uint8_t>(sent).subspan(at, n));
      if (at % 1000000 == 0) co_await sleep_for(std::chrono::milliseconds(20));
    }
    co_await s.send.finish();
    auto ended = co_await c->closed();
    (void)ended;
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(bytes_of("x"));
    co_await sleep_for(std::chrono::milliseconds(100));  // a window's worth is buffered
    std::vector<uint8_t> got(kSize + 10);
    size_t counted = 0;
    const size_t n = co_await s.recv.fill(got, [&](size_t k) { counted += k; });
    EXPECT_EQ(n, kSize);
    EXPECT_EQ(counted, kSize);
    got.resize(n);
    EXPECT_TRUE(got == sent) << "the bytes differ";
    conn.close(0, "done");
    co_await served.join();
  };
  run(body());
}

TEST_F(Behaviour, SlowReaderHoldsTheWriterBack) {
  auto server = bind();
  auto client = bind();
  constexpr size_t kTotal = 48 << 20;
  std::atomic<size_t> written{0};
  auto body = [&]() -> Task<void> {
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    auto write = [&](SendStream send) -> Task<void> {
      const auto chunk = pattern(1 << 20, 3);
      for (size_t off = 0; off < kTotal; off += chunk.size()) {
        co_await send.write_all(chunk);
        written += chunk.size();
      }
      co_await send.finish();
    };
    auto writer = spawn(write(s.send));
    auto peer = co_await server->accept();
    auto in = co_await peer->accept_bi();
    co_await sleep_for(std::chrono::milliseconds(500));
    // Nothing read yet: the peer's window plus our send buffer bound the writer.
    EXPECT_LT(written.load(), size_t{24} << 20);
    const auto chunk = pattern(1 << 20, 3);
    size_t total = 0;
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
      co_await in.recv.read_exact(std::span(buf).first(chunk.size()));
      EXPECT_EQ(buf, chunk);
      total += chunk.size();
      if (total == kTotal) break;
      if (total % (8 << 20) == 0) co_await sleep_for(std::chrono::milliseconds(20));
    }
    auto r4 = co_await in.recv.read(buf);
    EXPECT_FALSE(r4.has_value());
    co_await writer.join();
    conn.close(0, "done");
  };
  run(body());
}

class Loss : public EndpointPair, public ::testing::WithParamInterface<double> {};

TEST_P(Loss, DataArrivesIntact) {
  auto cfg = loopback_config();
  cfg.test.drop_probability = GetParam();
  auto server = bind(cfg);
  auto client = bind(cfg);
  const auto data = pattern(4 << 20, 5);
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    auto s = co_await c->accept_bi();
    auto r5 = co_await read_to_end(s.recv);
    EXPECT_EQ(r5, data);
    co_await s.send.write_all(bytes_of("OKAY"));
    // The client may read OKAY and close before this runs: not this test's subject.
    try {
      co_await s.send.finish();
    } catch (const Error&) {
    }
    auto ended = co_await c->closed();
    (void)ended;
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(data);
    co_await s.send.finish();
    std::vector<uint8_t> ok(4);
    co_await s.recv.read_exact(ok);
    EXPECT_EQ(std::string(ok.begin(), ok.end()), "OKAY");
    EXPECT_GT(server->core()->router->dropped_by_test_hook() +
                  client->core()->router->dropped_by_test_hook(),
              0u);
    conn.close(0, "done");
    co_await served.join();
  };
  run(body());
}

INSTANTIATE_TEST_SUITE_P(Shares, Loss, ::testing::Values(0.01, 0.05), [](const auto& info) {
  return std::to_string(static_cast<int>(info.param * 100)) + "pct";
});

TEST_F(Behaviour, GarbageDatagramsAreIgnored) {
  auto server = bind();
  auto client = bind();
  asio::io_context io;
  asio::ip::udp::socket junk(io, UdpAddr(asio::ip::address_v4::loopback(), 0));
  std::mt19937 rng(42);
  auto spray = [&](const UdpAddr& to) {
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> d(1 + rng() % 1400);
      for (auto& b : d) b = static_cast<uint8_t>(rng());
      if (i % 4 == 0) d[0] = 0x40;  // short header
      if (i % 4 == 1 && d.size() > 6) {
        d.resize(1200);  // looks like a client Initial of QUIC v1
        d[0] = 0xc0;
        d[1] = d[2] = d[3] = 0;
        d[4] = 1;
        d[5] = 8;
      }
      junk.send_to(asio::buffer(d), to);
    }
  };
  spray(*server->local_addr_v4());
  const auto data = pattern(1 << 20, 11);
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    auto s = co_await c->accept_bi();
    auto r6 = co_await read_to_end(s.recv);
    EXPECT_EQ(r6, data);
    co_await s.send.finish();
    auto ended = co_await c->closed();
    (void)ended;
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    spray(*server->local_addr_v4());
    spray(*client->local_addr_v4());
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(data);
    co_await s.send.finish();
    auto r7 = co_await read_to_end(s.recv);
    EXPECT_FALSE(r7.size());
    EXPECT_FALSE(conn.close_reason().has_value());
    conn.close(0, "done");
    co_await served.join();
  };
  run(body());
}

// The destination addresses of what arrives at one UDP port on every IPv4
// address (all of 127.0.0.0/8 is this machine), as the kernel notes them.
class DestinationsSeen {
 public:
  DestinationsSeen() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    const int on = 1;
    EXPECT_EQ(::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on), 0);
    const int room = 8 << 20;  // as much as the system lets us have
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~DestinationsSeen() {
    if (fd_ >= 0) ::close(fd_);
  }
  DestinationsSeen(const DestinationsSeen&) = delete;
  DestinationsSeen& operator=(const DestinationsSeen&) = delete;

  uint16_t port() const noexcept { return port_; }

  // Reads whatever is waiting; the distinct destinations so far.
  size_t count() {
    for (;;) {
      std::array<char, 2048> data;
      alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control;
      iovec iov{data.data(), data.size()};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      if (::recvmsg(fd_, &msg, 0) < 0) break;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        seen_.insert(info.ipi_addr.s_addr);
      }
    }
    return seen_.size();
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::set<uint32_t> seen_;
};

// A ticket is text anyone can write: one that lists thousands of made-up
// addresses gets the handshake sent to a few of them, not to each.
TEST_F(Behaviour, ADialTriesAFewOfAThousandsLongTicketsAddresses) {
  DestinationsSeen seen;
  EndpointAddr ticket(SecretKey::generate().public_key());
  const uint32_t first = asio::ip::make_address_v4("127.0.1.1").to_uint();
  for (uint32_t i = 0; i < 2500; ++i) {
    ticket.addrs.insert(UdpAddr(asio::ip::address_v4(first + i), seen.port()));
  }
  auto cfg = loopback_config();
  cfg.handshake_timeout = std::chrono::milliseconds(500);  // nobody answers
  auto client = bind(cfg);
  auto body = [&]() -> Task<void> {
    auto dial = [&]() -> Task<void> { co_await client->connect(ticket, kAlpn); };
    const auto failed = co_await error_of(dial);
    EXPECT_EQ(failed, errc::handshake_failed);
  };
  run(body());
  EXPECT_EQ(seen.count(), kMaxDialAddrs);
}

// A ticket of addresses no peer answers from (groups, a broadcast, the
// unspecified address) and no relay: the dial fails at once and says why,
// rather than spraying handshakes at strangers until it times out.
TEST_F(Behaviour, ADialOfOnlyUndialableAddressesFailsAtOnce) {
  EndpointAddr ticket(SecretKey::generate().public_key());
  for (const char* text : {"224.0.0.1:4000", "239.255.255.250:1900", "255.255.255.255:4000",
                           "0.0.0.0:4000", "127.0.0.1:0", "[ff02::1]:4000", "[::]:4000",
                           "[::ffff:224.0.0.2]:4000"}) {
    ticket.addrs.insert(*parse_socket_addr(text));
  }
  auto cfg = loopback_config();
  cfg.handshake_timeout = std::chrono::milliseconds(60'000);  // a spray would wait this long
  auto client = bind(cfg);
  auto body = [&]() -> Task<void> {
    auto dial = [&]() -> Task<void> { co_await client->connect(ticket, kAlpn); };
    EXPECT_EQ(co_await error_of(dial), errc::no_route);
  };
  run(body());
}

TEST_F(Behaviour, KeepAliveHoldsAnIdleConnectionOpen) {
  // Idle timeout and keep-alive shortened 600-fold: 3 s stand for 30 minutes.
  auto cfg = loopback_config();
  cfg.idle_timeout = std::chrono::milliseconds(1000);
  cfg.keep_alive_interval = std::chrono::milliseconds(250);
  auto server = bind(cfg);
  auto client = bind(cfg);
  auto quiet = cfg;
  quiet.keep_alive_interval = std::chrono::milliseconds(0);
  auto quiet_server = bind(quiet);
  auto quiet_client = bind(quiet);
  auto body = [&]() -> Task<void> {
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto silent = co_await quiet_client->connect(loopback_addr(*quiet_server), kAlpn);
    auto peer = co_await server->accept();
    co_await sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(conn.close_reason().has_value());
    EXPECT_FALSE(peer->close_reason().has_value());
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(bytes_of("ping"));
    co_await s.send.finish();
    auto in = co_await peer->accept_bi();
    auto r8 = co_await read_to_end(in.recv);
    EXPECT_EQ(r8.size(), 4u);
    // Without keep-alive the same silence ends the connection.
    auto reason = silent.close_reason();
    EXPECT_TRUE(reason.has_value());
    EXPECT_EQ(reason.value_or(CloseReason{}).kind, CloseReason::Kind::TimedOut);
    conn.close(0, "done");
  };
  run(body());
}

// An endpoint held still for longer than its idle timeout (what a suspend
// does to a process) reads the acknowledgements queued meanwhile as one round
// trip as long as the hold. Its peer idled out and left in silence; the
// connection must still end within the idle timeout once it runs again, not
// after three probe timeouts stretched by that round trip.
TEST_F(Behaviour, AnEndpointHeldStillPastItsIdleTimeoutEndsSoonAfter) {
  using std::chrono::steady_clock;
  auto cfg = loopback_config();
  cfg.idle_timeout = std::chrono::milliseconds(1000);
  cfg.keep_alive_interval = std::chrono::milliseconds(250);
  auto server = bind(cfg);
  auto client = bind(cfg);
  std::atomic<uint64_t> received{0};
  auto body = [&]() -> Task<void> {
    auto served = spawn(count_incoming(server, received));
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto s = co_await conn.open_bi();
    // Data always in flight, so acknowledgements arrive during the hold.
    auto write = [&]() -> Task<void> {
      const auto chunk = pattern(64 * 1024, 7);
      for (;;) co_await s.send.write_all(chunk);
    };
    auto writer = spawn(error_of(write));
    while (received < 1024 * 1024) co_await sleep_for(std::chrono::milliseconds(10));
    std::atomic<bool> held{false};
    std::atomic<steady_clock::rep> resumed{0};
    auto core = client->core();
    asio::post(core->strand, [&] {
      held = true;
      std::this_thread::sleep_for(std::chrono::seconds(12));
      resumed = steady_clock::now().time_since_epoch().count();
    });
    while (!held) co_await sleep_for(std::chrono::milliseconds(10));
    auto reason = co_await conn.closed();
    const auto ended = steady_clock::now();
    EXPECT_EQ(reason.kind, CloseReason::Kind::TimedOut) << reason.reason;
    // Stretched by the hold it would take over 30 s; 10 leaves a busy
    // machine room.
    const auto after = ended - steady_clock::time_point(steady_clock::duration(resumed.load()));
    EXPECT_LT(after, std::chrono::seconds(10));
    EXPECT_TRUE(co_await writer.join());
    co_await served.join();
  };
  run(body());
}

// An endpoint held still (what a stopped process or a held strand does)
// reads at once what queued meanwhile. Those datagrams are old news: the
// peer's silence counts from when they arrived, and a hold longer than the
// idle timeout, through which the peer heard nothing from us, outlasted the
// peer's patience. Either way the connection ends with the idle error soon
// after the hold, not one idle timeout later.
TEST_F(Behaviour, AHeldEndpointEndsWhenItsPeerIsGoneNotAnIdleTimeoutLater) {
  using std::chrono::steady_clock;
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* name;
    ms hold;
    bool peer_vanishes;  // goes silent for good as the hold starts
    ms ends_within;      // of the hold's end
  };
  constexpr ms kIdle{4000};
  const Case cases[] = {
      // At once: the peer idled out during the hold.
      {"held past the idle timeout while the peer sends", ms(5000), false, kIdle / 4},
      // One idle timeout after the peer's last datagram arrived: about 1 s
      // after the hold; reading them as heard makes it 4 s.
      {"held briefly while the peer vanished", ms(3000), true, kIdle * 3 / 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = loopback_config();
    cfg.idle_timeout = kIdle;
    cfg.keep_alive_interval = ms(250);
    auto server = bind(cfg);
    auto client = bind(cfg);
    std::atomic<uint64_t> received{0};
    auto body = [&]() -> Task<void> {
      auto served = spawn(count_incoming(server, received));
      auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
      auto s = co_await conn.open_bi();
      auto write = [&]() -> Task<void> {
        const auto chunk = pattern(64 * 1024, 7);
        for (;;) co_await s.send.write_all(chunk);
      };
      auto writer = spawn(error_of(write));
      while (received < 1024 * 1024) co_await sleep_for(ms(10));
      std::atomic<bool> held{false};
      std::atomic<steady_clock::rep> released{0};
      asio::post(client->core()->strand, [&] {
        held = true;
        std::this_thread::sleep_for(c.hold);
        released = steady_clock::now().time_since_epoch().count();
      });
      while (!held) co_await sleep_for(ms(1));
      if (c.peer_vanishes) {
        auto core = server->core();
        asio::post(core->strand, [core] { core->router->set_block_direct(true); });
      }
      auto reason = co_await conn.closed();
      const auto ended = steady_clock::now();
      EXPECT_EQ(reason.kind, CloseReason::Kind::TimedOut) << c.name << ": " << reason.reason;
      const auto after = ended - steady_clock::time_point(steady_clock::duration(released.load()));
      EXPECT_LT(after, c.ends_within)
          << c.name << ": " << std::chrono::duration_cast<ms>(after).count() << " ms";
      EXPECT_TRUE(co_await writer.join());
      co_await served.join();
    };
    run(body());
  }
}

TEST_F(Behaviour, PathListShowsTheSelectedDirectPath) {
  auto server = bind();
  auto client = bind();
  auto body = [&]() -> Task<void> {
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    auto updates = conn.path_updates();
    auto r9 = co_await updates.changed();
    EXPECT_TRUE(r9);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(pattern(256 * 1024, 1));
    co_await s.send.finish();
    auto peer = co_await server->accept();
    auto in = co_await peer->accept_bi();
    auto drained = co_await read_to_end(in.recv);
    (void)drained;
    co_await sleep_for(std::chrono::milliseconds(100));  // snapshot refresh
    const auto list = conn.paths();
    EXPECT_EQ(list.paths.size(), 1u);
    const auto* sel = list.selected_path();
    EXPECT_NE(sel, nullptr);
    if (!sel) co_return;
    EXPECT_TRUE(sel->is_direct());
    EXPECT_EQ(std::get<UdpAddr>(sel->remote), *server->local_addr_v4());
    EXPECT_EQ(sel->local, format_socket_addr(*client->local_addr_v4()));
    EXPECT_GT(sel->stats.sent_packets, 0u);
    EXPECT_GT(sel->stats.tx_udp_bytes, 256u * 1024);
    EXPECT_GT(sel->stats.rx_udp_bytes, 0u);
    EXPECT_GT(sel->stats.cwnd, 0u);
    EXPECT_GT(sel->stats.stream_frames, 0u);
    EXPECT_GT(sel->stats.rtt.count(), 0);
    EXPECT_NE(conn.stats_text().find("rtt="), std::string::npos);
    EXPECT_EQ(path_id_text(sel->id), "PathId(" + std::to_string(sel->id) + ")");
    // The stream of path lists ends once the connection has closed.
    conn.close(0, "done");
    auto ended = co_await conn.closed();
    (void)ended;
    for (int i = 0; i < 200 && !updates.is_closed(); ++i) {
      co_await sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(updates.is_closed());
    EXPECT_TRUE(conn.paths().paths.empty());
  };
  run(body());
}

TEST_F(Behaviour, AddressRecordNamesTheBoundSocket) {
  auto ep = bind();
  auto addr = ep->addr();
  EXPECT_EQ(addr.id, ep->id());
  ASSERT_EQ(addr.addrs.size(), 1u);
  EXPECT_EQ(std::get<UdpAddr>(*addr.addrs.begin()), *ep->local_addr_v4());
  EXPECT_NE(ep->addr_text().find(ep->id().to_hex()), std::string::npos);
  EXPECT_FALSE(ep->net_report().has_value());
  auto body = [&]() -> Task<void> {
    auto updates = ep->addr_updates();
    co_await ep->close();
    EXPECT_TRUE(updates.is_closed());
    // Accepting on a closed endpoint yields nothing.
    auto r10 = co_await ep->accept();
    EXPECT_FALSE(r10.has_value());
  };
  run(body());
}

TEST_F(Behaviour, OnlineNeverCompletesWithoutRelays) {
  auto ep = bind();
  auto body = [&]() -> Task<void> {
    auto wait = [&]() -> Task<void> {
      co_await with_timeout(std::chrono::milliseconds(200), ep->online());
    };
    auto r11 = co_await error_of(wait);
    EXPECT_EQ(r11, std::errc::timed_out);
  };
  run(body());
}

TEST_F(Behaviour, BusyFixedPortIsAnAddressInUseError) {
  auto first = bind();
  auto cfg = loopback_config();
  cfg.set_bind_addr_v4(*first->local_addr_v4());
  try {
    bind(cfg);
    FAIL() << "second bind succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::errc::address_in_use);
  }
  EXPECT_THROW(cfg.set_bind_addr_v4(UdpAddr(asio::ip::address_v6::loopback(), 1)), Error);
}

// Hangs here: the IPv6 path does not complete a handshake yet.
TEST_F(Behaviour, TransferOverIpv6LoopbackWhereAvailable) {
  asio::io_context io;
  boost::system::error_code ec;
  asio::ip::udp::socket probe(io);
  probe.open(asio::ip::udp::v6(), ec);
  if (!ec) probe.bind(UdpAddr(asio::ip::address_v6::loopback(), 0), ec);
  // Binding is not enough: the datagram must come back.
  if (!ec) probe.send_to(asio::buffer("x", 1), probe.local_endpoint(), 0, ec);
  if (!ec) probe.non_blocking(true, ec);
  char echo[1];
  for (int i = 0; !ec && i < 100; ++i) {
    UdpAddr from;
    probe.receive_from(asio::buffer(echo), from, 0, ec);
    if (ec == asio::error::would_block) {
      ec.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    break;
  }
  if (ec) GTEST_SKIP() << "no IPv6 loopback here";
  auto cfg = loopback_config();
  cfg.bind_addr_v6 = UdpAddr(asio::ip::address_v6::loopback(), 0);
  auto server = bind(cfg);
  auto client = bind(cfg);
  EndpointAddr addr(server->id());
  addr.addrs.insert(*server->local_addr_v6());
  const auto data = pattern(1 << 20, 6);
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    auto s = co_await c->accept_bi();
    auto r12 = co_await read_to_end(s.recv);
    EXPECT_EQ(r12, data);
    co_await s.send.finish();
    auto ended = co_await c->closed();
    (void)ended;
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(addr, kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(data);
    co_await s.send.finish();
    auto r13 = co_await read_to_end(s.recv);
    EXPECT_FALSE(r13.size());
    EXPECT_TRUE(conn.paths().selected_path()->is_direct());
    conn.close(0, "done");
    co_await served.join();
  };
  run(body());
}

TEST_F(Behaviour, AnIpv4AddressWrittenInIpv6FormIsDialledOverIpv4) {
  auto cfg = loopback_config();
  cfg.bind_ipv6 = true;  // the IPv6 socket, where there is one, is v6-only
  auto server = bind(cfg);
  auto client = bind(cfg);
  const auto v4 = *server->local_addr_v4();
  EndpointAddr addr(server->id());
  addr.addrs.insert(
      UdpAddr(asio::ip::make_address_v6(asio::ip::v4_mapped, v4.address().to_v4()), v4.port()));
  const auto data = pattern(64 << 10, 7);
  auto serve = [&]() -> Task<void> {
    auto c = co_await server->accept();
    auto s = co_await c->accept_bi();
    auto r14 = co_await read_to_end(s.recv);
    EXPECT_EQ(r14, data);
    co_await s.send.finish();
    auto ended = co_await c->closed();
    (void)ended;
  };
  auto body = [&]() -> Task<void> {
    auto served = spawn(serve());
    auto conn = co_await client->connect(addr, kAlpn);
    auto s = co_await conn.open_bi();
    co_await s.send.write_all(data);
    co_await s.send.finish();
    auto r15 = co_await read_to_end(s.recv);
    EXPECT_FALSE(r15.size());
    conn.close(0, "done");
    co_await served.join();
  };
  run(body());
}

// ---- an endpoint whose last handle has gone is freed, with its sockets and
// connections, however its close ended.

struct RuntimeEndCase {
  const char* name;
  bool connection_ends_first;  // else it is still open when the runtime ends
  bool waiting = false;  // a stream read and a wait for the close are waiting then
};

void PrintTo(const RuntimeEndCase& c, std::ostream* os) { *os << c.name; }

class EndpointFreedAfterRuntimeEnds : public ::testing::TestWithParam<RuntimeEndCase> {};

// Until the endpoint has no connection left that has not ended.
Task<void> until_all_ended(std::shared_ptr<quic::EndpointCore> core) {
  auto count = [core]() -> Task<size_t> { co_return core->live_connections(); };
  for (int i = 0; i < 500; ++i) {
    if (co_await run_on(core->strand, count()) == 0) co_return;
    co_await sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the server's side of the connection never ended";
}

// The server never accepts: its side of the connection waits in the accept
// queue, and holds the endpoint, until the endpoint lets it go.
TEST_P(EndpointFreedAfterRuntimeEnds, WithAnUnacceptedConnection) {
  auto cfg = loopback_config();
  cfg.idle_timeout = std::chrono::milliseconds(300);
  cfg.keep_alive_interval = std::chrono::milliseconds(0);
  std::weak_ptr<quic::EndpointCore> server_core, client_core;
  {
    Runtime rt{2};
    auto server = Endpoint::bind(rt.executor(), cfg);
    auto client = Endpoint::bind(rt.executor(), cfg);
    server_core = server->core();
    client_core = client->core();
    rt.block_on([&]() -> Task<void> {
      auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
      if (GetParam().waiting) {
        // Nothing ever arrives and nothing closes: both wait inside the endpoint.
        auto s = co_await conn.open_bi();
        auto read = [](RecvStream recv) -> Task<void> {
          std::vector<uint8_t> buf(16);
          (void)co_await recv.read(buf);
        };
        auto until_closed = [](Connection c) -> Task<void> { (void)co_await c.closed(); };
        auto reading = spawn_with_context(rt.executor(), read(std::move(s.recv)));
        auto closing = spawn_with_context(rt.executor(), until_closed(conn));
        co_await sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(reading.is_finished());
        EXPECT_FALSE(closing.is_finished());
      }
      if (!GetParam().connection_ends_first) co_return;
      auto reason = co_await conn.closed();
      EXPECT_EQ(reason.kind, CloseReason::Kind::TimedOut);
      co_await until_all_ended(server->core());
    }());
    // Stopped first, so the close that each dropped handle starts never runs.
    rt.shutdown();
    server.reset();
    client.reset();
  }
  EXPECT_TRUE(server_core.expired());
  EXPECT_TRUE(client_core.expired());
}

INSTANTIATE_TEST_SUITE_P(Cases, EndpointFreedAfterRuntimeEnds,
                         ::testing::Values(RuntimeEndCase{"ended", true},
                                           RuntimeEndCase{"open", false},
                                           RuntimeEndCase{"open_with_waits", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Behaviour, CloseGivenUpHalfWayIsFinishedWhenTheLastHandleGoes) {
  auto server = bind();
  auto client = bind();
  std::weak_ptr<quic::EndpointCore> core = server->core();
  auto body = [&]() -> Task<void> {
    auto conn = co_await client->connect(loopback_addr(*server), kAlpn);
    {
      auto peer = co_await server->accept();
      auto s = co_await peer->open_bi();
      // Nothing the server sends arrives: its close waits for the data
      // to be acknowledged, longer than the caller waits for the close.
      set_drop(*server, 1.0);
      co_await s.send.write_all(pattern(64 * 1024, 3));
      auto given_up = co_await error_of(
          [&] { return with_timeout(std::chrono::milliseconds(100), server->close()); });
      EXPECT_EQ(given_up, std::errc::timed_out);
    }
    server.reset();
    for (int i = 0; i < 1000 && !core.expired(); ++i) {
      co_await sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(core.expired());
  };
  run(body());
}

}  // namespace
}  // namespace korva::p2p::testing
