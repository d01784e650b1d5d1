// korva-rendezvous under load from one client while others are served: floods
// of idle and slow connections, code guessing and mass registration. Clients
// are told apart by their loopback source address.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/rendezvous_server.hpp"

namespace korva {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;
using korva::test::RendezvousServer;
using namespace std::chrono_literals;

struct Answer {
  unsigned status = 0;
  std::string body;
  std::string retry_after;
  std::string edit_token;
};

// A TCP connection to the server from the loopback address `source`.
tcp::socket connect_from(asio::io_context& io, const std::string& source, uint16_t port) {
  tcp::socket s(io);
  s.open(tcp::v4());
  s.bind(tcp::endpoint(asio::ip::make_address(source), 0));
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  timeval tv{10, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

// One request on a connection of its own.
Answer request_from(const std::string& source, uint16_t port, bhttp::verb method,
                    const std::string& target, const std::string& body = "",
                    const std::string& token = "") {
  asio::io_context io;
  auto s = connect_from(io, source, port);
  bhttp::request<bhttp::string_body> req{method, target, 11};
  req.set(bhttp::field::host, "127.0.0.1");
  if (!body.empty()) {
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body;
  }
  if (!token.empty()) req.set("X-Edit-Token", token);
  req.keep_alive(false);
  req.prepare_payload();
  bhttp::write(s, req);
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(s, buf, res);
  Answer a;
  a.status = res.result_int();
  a.body = res.body();
  if (auto it = res.find(bhttp::field::retry_after); it != res.end())
    a.retry_after = std::string(it->value());
  if (auto it = res.find("X-Edit-Token"); it != res.end()) a.edit_token = std::string(it->value());
  return a;
}

// True when the server ends the connection before `limit` runs out.
bool closed_by_server(tcp::socket& s, std::chrono::seconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char c;
  while (std::chrono::steady_clock::now() < end) {
    boost::system::error_code ec;
    s.read_some(asio::buffer(&c, 1), ec);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return true;
  }
  return false;
}

TEST(RendezvousLimits, FloodOfIdleAndSlowConnectionsLeavesOtherClientsServed) {
  RendezvousServer::Options o;
  o.extra_args = {"--max-connections",     "64", "--max-client-connections", "16",
                  "--header-timeout-secs", "2",  "--body-timeout-secs",      "2"};
  RendezvousServer server(o);
  const uint16_t port = server.port();

  // One client opens far more connections than the whole server allows:
  // half stay silent, half start a request head and never finish it.
  asio::io_context io;
  std::vector<tcp::socket> flood;
  for (int i = 0; i < 100; ++i) {
    flood.push_back(connect_from(io, "127.0.0.1", port));
    if (i % 2) {
      boost::system::error_code ec;
      asio::write(flood.back(), asio::buffer(std::string("GET /room/ABCDEF HTTP/1.1\r\nHost: x")),
                  ec);
    }
  }
  // Everyone else is still served meanwhile.
  for (int i = 0; i < 5; ++i) {
    auto created = request_from("127.0.0.2", port, bhttp::verb::post, "/room",
                                R"({"code":"SERVE)" + std::to_string(i) + R"("})");
    EXPECT_EQ(created.status, 201u) << created.body;
  }
  // Every flood connection is closed: at once beyond the client's share, at
  // the head deadline within it.
  size_t closed = 0;
  for (auto& s : flood) closed += closed_by_server(s);
  EXPECT_EQ(closed, flood.size());
  flood.clear();
  EXPECT_EQ(request_from("127.0.0.1", port, bhttp::verb::get, "/room/SERVE0").status, 200u);
}

TEST(RendezvousLimits, SlowSendersAreClosedAtTheirDeadline) {
  RendezvousServer::Options o;
  o.extra_args = {"--header-timeout-secs", "1", "--body-timeout-secs", "1"};
  RendezvousServer server(o);
  struct Case {
    const char* name;
    std::string head;     // sent at once
    std::string trickle;  // then one byte every 100 ms
  } cases[] = {
      {"slow head", "", "POST /room HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(400, 'a')},
      {"slow body",
       "POST /room HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
       "Content-Length: 400\r\n\r\n",
       R"({"code":"SLOWLY","pad":")" + std::string(400, 'a')},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto s = connect_from(io, "127.0.0.1", server.port());
    asio::write(s, asio::buffer(c.head));
    // 150 bytes at 100 ms each would take 15 s; the deadline ends it first.
    bool closed = false;
    for (size_t i = 0; i < 150 && !closed; ++i) {
      boost::system::error_code ec;
      asio::write(s, asio::buffer(&c.trickle[i], 1), ec);
      std::this_thread::sleep_for(100ms);
      char byte;
      s.non_blocking(true);
      s.read_some(asio::buffer(&byte, 1), ec);
      s.non_blocking(false);
      closed = ec && ec != asio::error::would_block && ec != asio::error::try_again;
    }
    EXPECT_TRUE(closed) << c.name;
  }
  // A request that arrives in time still works.
  EXPECT_EQ(
      request_from("127.0.0.1", server.port(), bhttp::verb::post, "/room", R"({"code":"INTIME"})")
          .status,
      201u);
}

TEST(RendezvousLimits, GuessingClientIsHeldToItsRateWhileALegitimateClaimWorks) {
  RendezvousServer::Options o;
  o.extra_args = {"--misses-per-min", "5"};
  RendezvousServer server(o);
  const uint16_t port = server.port();
  auto host = request_from("127.0.0.2", port, bhttp::verb::post, "/room", R"({"code":"REAL42"})");
  ASSERT_EQ(host.status, 201u);

  const auto start = std::chrono::steady_clock::now();
  size_t misses = 0, limited = 0;
  for (int i = 0; i < 40; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "GUESS%02d", i);
    auto a = request_from("127.0.0.1", port, i % 2 ? bhttp::verb::put : bhttp::verb::get,
                          std::string("/room/") + code, i % 2 ? R"({"ticket":"kv1.mine"})" : "");
    if (a.status == 404) ++misses;
    if (a.status == 429) {
      ++limited;
      EXPECT_GE(std::stoul(a.retry_after), 1u) << a.body;
      EXPECT_NE(a.body.find("too many unknown codes"), std::string::npos) << a.body;
    }
  }
  // Five at once, then one every 12 seconds.
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_LE(misses, 5u + static_cast<size_t>(secs / 12) + 1);
  EXPECT_EQ(misses + limited, 40u);
  // Even the right code is out of the guesser's reach now.
  EXPECT_EQ(
      request_from("127.0.0.1", port, bhttp::verb::put, "/room/REAL42", R"({"ticket":"kv1.thief"})")
          .status,
      429u);
  // The receiver who was given the code claims the room.
  auto claim = request_from("127.0.0.3", port, bhttp::verb::put, "/room/REAL42",
                            R"({"ticket":"kv1.receiver"})");
  EXPECT_EQ(claim.status, 200u) << claim.body;
  EXPECT_EQ(claim.edit_token.size(), 48u);
  auto seen = request_from("127.0.0.2", port, bhttp::verb::get, "/room/REAL42");
  EXPECT_EQ(seen.status, 200u);
  EXPECT_NE(seen.body.find("kv1.receiver"), std::string::npos) << seen.body;
}

TEST(RendezvousLimits, IdentityAndRoomCreationAreLimitedPerClient) {
  RendezvousServer::Options o;
  o.extra_args = {"--identities-per-hour", "3", "--rooms-per-hour", "4"};
  RendezvousServer server(o);
  const uint16_t port = server.port();
  auto identity = [&](const std::string& source, int n) {
    char code[11];
    std::snprintf(code, sizeof code, "MASSID%04d", n);
    return request_from(source, port, bhttp::verb::post, "/identity",
                        std::string(R"({"code":")") + code + R"(","name":"n","endpointId":")" +
                            std::string(64, 'a') + R"(","ticket":"kv1.t"})");
  };
  auto room = [&](const std::string& source, int n) {
    return request_from(source, port, bhttp::verb::post, "/room",
                        R"({"code":"MASS)" + std::to_string(1000 + n) + R"("})");
  };
  struct Case {
    const char* name;
    std::function<Answer(const std::string&, int)> create;
    unsigned allowed;
    unsigned min_wait_secs;  // one per hour / allowed
  } cases[] = {{"identity", identity, 3, 1000}, {"room", room, 4, 800}};
  int n = 0;
  for (const auto& c : cases) {
    for (unsigned i = 0; i < c.allowed; ++i) {
      EXPECT_EQ(c.create("127.0.0.1", n++).status, 201u) << c.name;
    }
    auto refused = c.create("127.0.0.1", n++);
    EXPECT_EQ(refused.status, 429u) << c.name;
    EXPECT_GE(std::stoul(refused.retry_after.empty() ? "0" : refused.retry_after), c.min_wait_secs)
        << c.name;
    // Another client is not held back by the first one's use.
    EXPECT_EQ(c.create("127.0.0.2", n++).status, 201u) << c.name;
  }
}

}  // namespace
}  // namespace korva
