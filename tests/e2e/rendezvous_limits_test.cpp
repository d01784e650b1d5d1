// korva-rendezvous under load from one client while others are served: floods
// of idle and slow connections, code guessing and mass registration. Clients
// are told apart by their loopback source address.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ended_sockets.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/rendezvous_server.hpp"
#include "support/scratch_dir.hpp"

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

// A TCP connection to the server from the loopback address `source` (an IPv6
// source reaches it at ::1).
tcp::socket connect_from(asio::io_context& io, const std::string& source, uint16_t port) {
  const auto from = asio::ip::make_address(source);
  tcp::socket s(io);
  s.open(from.is_v6() ? tcp::v6() : tcp::v4());
  s.bind(tcp::endpoint(from, 0));
  s.connect(tcp::endpoint(asio::ip::make_address(from.is_v6() ? "::1" : "127.0.0.1"), port));
  timeval tv{10, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

// One request on an open connection; `keep_alive` leaves it open afterwards.
Answer exchange(tcp::socket& s, bhttp::verb method, const std::string& target,
                const std::string& body = "", const std::string& token = "",
                bool keep_alive = false) {
  bhttp::request<bhttp::string_body> req{method, target, 11};
  req.set(bhttp::field::host, "127.0.0.1");
  if (!body.empty()) {
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body;
  }
  if (!token.empty()) req.set("X-Edit-Token", token);
  req.keep_alive(keep_alive);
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

// One request on a connection of its own.
Answer request_from(const std::string& source, uint16_t port, bhttp::verb method,
                    const std::string& target, const std::string& body = "",
                    const std::string& token = "") {
  asio::io_context io;
  auto s = connect_from(io, source, port);
  return exchange(s, method, target, body, token);
}

// Like exchange(), with status 0 when the server closed the connection instead.
Answer try_exchange(tcp::socket& s, bhttp::verb method, const std::string& target,
                    const std::string& body = "", bool keep_alive = false) {
  try {
    return exchange(s, method, target, body, "", keep_alive);
  } catch (const boost::system::system_error& e) {
    Answer a;
    a.body = e.code().message();
    return a;
  }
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
  // Five more rooms whose codes others behind the guesser's address were given.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(request_from("127.0.0.2", port, bhttp::verb::post, "/room",
                           R"({"code":"GIVEN)" + std::to_string(i) + R"("})")
                  .status,
              201u);
  }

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
  // A code that does not exist still only tells the guesser to wait, while
  // those behind its address who were given a right code are answered.
  EXPECT_EQ(request_from("127.0.0.1", port, bhttp::verb::get, "/room/GUESS99").status, 429u);
  for (int i = 0; i < 5; ++i) {
    const auto claim = request_from("127.0.0.1", port, bhttp::verb::put,
                                    "/room/GIVEN" + std::to_string(i), R"({"ticket":"kv1.mine"})");
    EXPECT_EQ(claim.status, 200u) << i << ": " << claim.body;
  }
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
  // While the server has room a client gets eight times its share.
  struct Case {
    const char* name;
    std::function<Answer(const std::string&, int)> create;
    unsigned allowed;
    unsigned min_wait_secs;  // one per hour / allowed
  } cases[] = {{"identity", identity, 3 * 8, 140}, {"room", room, 4 * 8, 100}};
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

TEST(RendezvousLimits, ManyAddressesHoldingEveryConnectionCannotLockOthersOut) {
  // Eight addresses with eight connections each fill the server; then eight
  // other clients are served and keep their connections while a holder
  // tries for more. Whether the holders' connections idle between requests
  // or never asked anything, they are the ones that make room.
  for (const bool holders_idle : {true, false}) {
    const char* name = holders_idle ? "idle keep-alive" : "silent";
    RendezvousServer::Options o;
    o.extra_args = {"--max-connections",     "64", "--max-client-connections", "16",
                    "--header-timeout-secs", "60"};
    RendezvousServer server(o);
    const uint16_t port = server.port();
    asio::io_context io;
    std::vector<tcp::socket> holders;
    for (int a = 1; a <= 8; ++a) {
      for (int i = 0; i < 8; ++i) {
        holders.push_back(connect_from(io, "127.0.1." + std::to_string(a), port));
        if (holders_idle) {
          EXPECT_EQ(exchange(holders.back(), bhttp::verb::get, "/", "", "", true).status, 404u);
        }
      }
    }
    std::vector<tcp::socket> others;
    for (int i = 1; i <= 8; ++i) {
      others.push_back(connect_from(io, "127.0.2." + std::to_string(i), port));
      const auto a = try_exchange(others.back(), bhttp::verb::get, "/", "", true);
      EXPECT_EQ(a.status, 404u) << name << " " << i << ": " << a.body;
    }
    for (int i = 0; i < 4; ++i) {
      auto s = connect_from(io, "127.0.1.1", port);
      const auto a = try_exchange(s, bhttp::verb::get, "/");
      EXPECT_EQ(a.status, 404u) << name << ": " << a.body;
    }
    // The others are still served on the connections they kept.
    for (size_t i = 0; i < others.size(); ++i) {
      auto created = try_exchange(others[i], bhttp::verb::post, "/room",
                                  R"({"code":"OTHER)" + std::to_string(i) + R"("})");
      EXPECT_EQ(created.status, 201u) << name << " " << i << ": " << created.body;
    }
  }
}

// How many of `sockets` the server has closed, waiting until at least
// `at_least` are or `limit` has passed.
size_t count_closed(std::vector<tcp::socket>& sockets, size_t at_least,
                    std::chrono::seconds limit = 60s) {
  std::vector<bool> closed(sockets.size());
  size_t n = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (closed[i]) continue;
      char c;
      boost::system::error_code ec;
      sockets[i].non_blocking(true);
      sockets[i].read_some(asio::buffer(&c, 1), ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        closed[i] = true;
        ++n;
      }
    }
    if (n >= at_least || std::chrono::steady_clock::now() >= end) return n;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(RendezvousLimits, SilentConnectionsFromManyAddressesMakeRoomOldestFirst) {
  RendezvousServer::Options o;
  o.extra_args = {"--max-connections", "64", "--header-timeout-secs", "600",
                  "--busy-header-timeout-secs", "600"};
  RendezvousServer server(o);
  const uint16_t port = server.port();
  // One silent connection from each of 64 addresses, each in a /24 of its own.
  asio::io_context io;
  std::vector<tcp::socket> silent;
  for (int i = 0; i < 64; ++i) {
    silent.push_back(connect_from(io, "127.1." + std::to_string(i) + ".1", port));
  }
  // Others are served all the same, each request on a connection of its own.
  for (int i = 0; i < 10; ++i) {
    const std::string code = "LEGIT" + std::to_string(i);
    const std::string from = "127.0.0." + std::to_string(10 + i);
    EXPECT_EQ(
        request_from(from, port, bhttp::verb::post, "/room", R"({"code":")" + code + R"("})")
            .status,
        201u)
        << i;
    EXPECT_EQ(request_from(from, port, bhttp::verb::get, "/room/" + code).status, 200u) << i;
  }
  // The oldest silent one made the room (each answer frees its own place).
  std::vector<tcp::socket> oldest;
  oldest.push_back(std::move(silent.front()));
  EXPECT_EQ(count_closed(oldest, 1), 1u);
  // The real receiver gets a room code all the same.
  korva::test::ScratchDir home;
  korva::test::ProcessOptions po;
  korva::test::use_own_folders(po, home.path());
  korva::test::ChildProcess recv(korva::test::korva_line_binary(),
                                 {"recv", "--room", "--no-relay", "--out", (home / "in").string(),
                                  "--rendezvous-url", server.base_url()},
                                 po);
  EXPECT_TRUE(recv.wait_for_stdout("room code: ", 60s)) << recv.stdout_text()
                                                        << recv.stderr_text();
}

TEST(RendezvousLimits, ANearlyFullServerWaitsLessForARequestHead) {
  RendezvousServer::Options o;
  o.extra_args = {"--max-connections", "8", "--header-timeout-secs", "600",
                  "--busy-header-timeout-secs", "1"};
  RendezvousServer server(o);
  asio::io_context io;
  std::vector<tcp::socket> early;
  for (int i = 0; i < 5; ++i) early.push_back(connect_from(io, "127.0.0.1", server.port()));
  // Six of eight taken: a connection that sends nothing is closed after the
  // short deadline rather than the long one.
  std::vector<tcp::socket> late;
  late.push_back(connect_from(io, "127.0.0.2", server.port()));
  EXPECT_EQ(count_closed(late, 1), 1u);
}

// User time plus system time the process has used, in clock ticks.
long cpu_ticks(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// The soft and hard "Max open files" of the process.
std::pair<std::string, std::string> open_file_limits(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream words(line.substr(14));
      std::string soft, hard;
      words >> soft >> hard;
      return {soft, hard};
    }
  }
  return {};
}

TEST(RendezvousLimits, TakesEveryDescriptorAllowedAndWaitsWhenOutOfThem) {
  // Started with a low soft limit under a higher hard one, it raises its own.
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  const bool lowered = mine.rlim_max == RLIM_INFINITY || mine.rlim_max > 256;
  if (lowered) {
    rlimit low = mine;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  RendezvousServer server;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  const auto [soft, hard] = open_file_limits(server.pid());
  EXPECT_EQ(soft, hard);
  if (lowered) {
    EXPECT_NE(soft, "256");
  }

  // Then, allowed only a few descriptors, more clients arrive than it can take.
  rlimit tight{24, 24};
  if (::prlimit(server.pid(), RLIMIT_NOFILE, &tight, nullptr) != 0) {
    GTEST_SKIP() << "cannot lower the server's descriptor limit here";
  }
  asio::io_context io;
  std::vector<tcp::socket> waiting;
  for (int i = 0; i < 40; ++i)
    waiting.push_back(connect_from(io, "127.0.5." + std::to_string(1 + i % 4), server.port()));
  // While connections wait that it cannot accept, it does not spin on them.
  const long before = cpu_ticks(server.pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LT(cpu_ticks(server.pid()) - before, 20) << "clock ticks used in 2 s";
  // Once they are gone, others are served again.
  waiting.clear();
  EXPECT_EQ(
      request_from("127.0.0.1", server.port(), bhttp::verb::post, "/room", R"({"code":"AFTER1"})")
          .status,
      201u);
}

// Adds `address`/128 to the loopback interface of this thread's own network
// namespace; false when that is not allowed here.
bool add_loopback_address(const std::string& address) {
  const std::string cmd = "ip -6 addr add " + address + "/128 dev lo nodad 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// One silent connection from each of `count` addresses, each in a /16 of
// its own: enough of them put a server under pressure.
std::vector<tcp::socket> fill_from_elsewhere(asio::io_context& io, uint16_t port, int count) {
  std::vector<tcp::socket> held;
  for (int i = 0; i < count; ++i) {
    held.push_back(connect_from(io, "127." + std::to_string(100 + i) + ".0.1", port));
  }
  return held;
}

TEST(RendezvousLimits, OneIPv6BlockHoldsOnlyItsShareOfConnections) {
  if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
  // 40 /64s of one /48, each in a /56 of its own; two connections a client
  // make 16 for the /48 once the server is three quarters full.
  std::vector<std::string> sources;
  for (int i = 1; i <= 40; ++i) sources.push_back("fd00:5:0:" + std::to_string(i) + "00::1");
  for (const auto& s : sources) {
    if (!add_loopback_address(s)) GTEST_SKIP() << "cannot add IPv6 addresses to the loopback here";
  }
  RendezvousServer::Options o;
  o.listen_host = "::";
  o.extra_args = {"--max-connections", "100", "--max-client-connections", "2",
                  "--header-timeout-secs", "600", "--busy-header-timeout-secs", "600"};
  RendezvousServer server(o);
  asio::io_context io;
  auto others = fill_from_elsewhere(io, server.port(), 75);
  std::vector<tcp::socket> held;
  for (const auto& s : sources) held.push_back(connect_from(io, s, server.port()));
  EXPECT_EQ(request_from("::1", server.port(), bhttp::verb::post, "/room", R"({"code":"V6FREE"})")
                .status,
            201u);
  EXPECT_GE(count_closed(held, 40 - 16), 40u - 16);
}

// Each of `sources` guesses codes until it is held back; the misses of all.
size_t guess_from_each(uint16_t port, const std::vector<std::string>& sources) {
  size_t misses = 0;
  int n = 0;
  for (const auto& source : sources) {
    for (int i = 0; i < 4; ++i) {
      const std::string code = "GS" + std::to_string(1000 + n++);
      const auto a = request_from(source, port, bhttp::verb::get, "/room/" + code);
      if (a.status != 404) {
        EXPECT_EQ(a.status, 429u) << a.body;
        break;
      }
      ++misses;
    }
  }
  return misses;
}

// Many addresses of one block guess together: the block's budget holds them
// all, `share` times one client's.
struct BlockCase {
  const char* name;
  std::function<std::string(int)> source;
  unsigned share;
};

void expect_block_budget_holds(const BlockCase& c, const std::string& listen_host) {
  RendezvousServer::Options o;
  o.listen_host = listen_host;
  o.extra_args = {"--misses-per-min", "2"};
  RendezvousServer server(o);
  std::vector<std::string> sources;
  for (int i = 0; i < 24; ++i) sources.push_back(c.source(i));
  const auto start = std::chrono::steady_clock::now();
  const size_t misses = guess_from_each(server.port(), sources);
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  // The block's whole budget at once, then its share of 2 a minute.
  const size_t budget = 2 * c.share;
  EXPECT_GE(misses, budget) << c.name;
  EXPECT_LE(misses, budget + static_cast<size_t>(secs) * budget / 60 + 1) << c.name;
}

TEST(RendezvousLimits, GuessingFromManyIPv4AddressesSharesTheBudgetOfTheir24) {
  expect_block_budget_holds(
      {"IPv4 /24", [](int i) { return "127.0.3." + std::to_string(1 + i); }, 4}, "127.0.0.1");
}

TEST(RendezvousLimits, GuessingFromManyIPv6PrefixesSharesTheBudgetOfTheir56And48) {
  if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
  auto hex = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%x", v);
    return std::string(b);
  };
  const BlockCase cases[] = {
      // /64s in one /56.
      {"IPv6 /56", [&](int i) { return "fd00:1:0:" + hex(1 + i) + "::1"; }, 4},
      // /64s each in a /56 of its own, all in one /48.
      {"IPv6 /48", [&](int i) { return "fd00:2:0:" + hex(1 + i) + "00::1"; }, 8},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 24; ++i) {
      if (!add_loopback_address(c.source(i)))
        GTEST_SKIP() << "cannot add IPv6 addresses to the loopback interface here";
    }
  }
  for (const auto& c : cases) expect_block_budget_holds(c, "::");
}

TEST(RendezvousLimits, GlobalBudgetHoldsBackOnlyClientsThatHaveMissed) {
  RendezvousServer::Options o;
  o.extra_args = {"--misses-per-min", "5", "--global-misses-per-min", "4"};
  RendezvousServer server(o);
  const uint16_t port = server.port();
  ASSERT_EQ(
      request_from("127.0.0.2", port, bhttp::verb::post, "/room", R"({"code":"RIGHT7"})").status,
      201u);
  auto get = [&](const std::string& source, const std::string& code) {
    return request_from(source, port, bhttp::verb::get, "/room/" + code);
  };
  // Eight clients, each in a block of its own, miss once each: the global
  // budget of four is spent, though each is far below its own five.
  std::vector<std::string> guessers;
  for (int i = 0; i < 8; ++i) guessers.push_back("127." + std::to_string(10 + i) + ".0.1");
  for (size_t i = 0; i < guessers.size(); ++i) {
    EXPECT_EQ(get(guessers[i], "MISS0" + std::to_string(i)).status, 404u) << i;
  }
  // Now those who have missed wait, whatever code they name.
  for (size_t i = 0; i < guessers.size(); ++i) {
    auto again = get(guessers[i], "MISS1" + std::to_string(i));
    EXPECT_EQ(again.status, 429u) << i << ": " << again.body;
    EXPECT_FALSE(again.retry_after.empty());
  }
  EXPECT_EQ(get(guessers[0], "RIGHT7").status, 429u);
  // A client that has not missed is not held back, and a new guesser gets
  // one try.
  EXPECT_EQ(get("127.30.0.1", "RIGHT7").status, 200u);
  EXPECT_EQ(get("127.31.0.1", "MISS20").status, 404u);
  EXPECT_EQ(get("127.31.0.1", "MISS21").status, 429u);
}

TEST(RendezvousLimits, StoresRefuseNewRecordsPastTheirCaps) {
  RendezvousServer::Options o;
  o.extra_args = {"--max-rooms", "3", "--max-identities", "2"};
  RendezvousServer server(o);
  const uint16_t port = server.port();
  int n = 0;
  // Each record from an address of its own, so only the overall caps count.
  auto source = [&] { return "127.0.40." + std::to_string(n); };
  auto room = [&] {
    ++n;
    return request_from(source(), port, bhttp::verb::post, "/room",
                        R"({"code":"CAP)" + std::to_string(1000 + n) + R"("})");
  };
  auto identity = [&] {
    ++n;
    const std::string code = "CAPID" + std::to_string(10000 + n);
    return request_from(source(), port, bhttp::verb::post, "/identity",
                        std::string(R"({"code":")") + code + R"(","name":"n","endpointId":")" +
                            std::string(64, 'b') + R"(","ticket":"kv1.t"})");
  };
  struct Case {
    const char* name;
    std::function<Answer()> create;
    unsigned cap;
  } cases[] = {{"rooms", room, 3}, {"identities", identity, 2}};
  for (const auto& c : cases) {
    for (unsigned i = 0; i < c.cap; ++i) EXPECT_EQ(c.create().status, 201u) << c.name;
    auto full = c.create();
    EXPECT_EQ(full.status, 503u) << c.name << ": " << full.body;
    EXPECT_FALSE(full.retry_after.empty()) << c.name;
  }
}

TEST(RendezvousLimits, ANewcomerFromAFreshBlockGetsARoomWhileOneBlockFillsTheStore) {
  RendezvousServer::Options o;
  o.extra_args = {"--max-rooms", "6", "--rooms-per-hour", "0"};
  RendezvousServer server(o);
  const uint16_t port = server.port();
  auto room = [&](const std::string& source, const std::string& code) {
    return request_from(source, port, bhttp::verb::post, "/room",
                        R"({"code":")" + code + R"("})");
  };
  // Six addresses of one /24 fill the store, one room each.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(room("127.0.41." + std::to_string(1 + i), "BLOCK" + std::to_string(i)).status,
              201u);
  }
  // Another address of that block is refused; one from elsewhere gets a room
  // in place of the block's oldest.
  const auto refused = room("127.0.41.7", "BLOCK6");
  EXPECT_EQ(refused.status, 503u) << refused.body;
  EXPECT_FALSE(refused.retry_after.empty());
  const auto fresh = room("127.0.42.1", "FRESH1");
  EXPECT_EQ(fresh.status, 201u) << fresh.body;
  EXPECT_EQ(request_from("127.0.42.1", port, bhttp::verb::get, "/room/FRESH1").status, 200u);
  EXPECT_EQ(request_from("127.0.42.1", port, bhttp::verb::get, "/room/BLOCK0").status, 404u);
  EXPECT_EQ(request_from("127.0.42.1", port, bhttp::verb::get, "/room/BLOCK1").status, 200u);
}

// Connections from `sources` that each finish one request and then trickle
// their next, a byte every 200 ms, for as long as `keep` runs.
class Tricklers {
 public:
  Tricklers(uint16_t port, const std::vector<std::string>& sources) {
    const std::string next = "POST /room HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(600, 'a');
    constexpr size_t kAtOnce = 20;
    for (const auto& from : sources) {
      sockets_.push_back(connect_from(io_, from, port));
      // The next request begins with the first, so it is under way the
      // moment the first is answered.
      const std::string first = "GET / HTTP/1.1\r\nHost: x\r\n\r\n" + next.substr(0, kAtOnce);
      asio::write(sockets_.back(), asio::buffer(first));
      beast::flat_buffer buf;
      bhttp::response<bhttp::string_body> res;
      bhttp::read(sockets_.back(), buf, res);
      EXPECT_EQ(res.result_int(), 404u) << from;
      sockets_.back().non_blocking(true);
    }
    thread_ = std::thread([this, next] {
      for (size_t i = kAtOnce; i < next.size() && !stop_; ++i) {
        for (auto& s : sockets_) {
          boost::system::error_code ec;
          asio::write(s, asio::buffer(&next[i], 1), ec);
        }
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  ~Tricklers() { stop(); }
  // How many the server has closed; they trickle no more.
  size_t closed() {
    stop();
    return count_closed(sockets_, 0, 0s);
  }

 private:
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  asio::io_context io_;
  std::vector<tcp::socket> sockets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(RendezvousLimits, ServedConnectionsTricklingTheirNextRequestMakeRoom) {
  // Sixteen addresses of one /24 fill the server with connections that
  // finished a request and trickle the next one far slower than the
  // deadlines would notice in time.
  RendezvousServer::Options o;
  o.extra_args = {"--max-connections", "16", "--header-timeout-secs", "600",
                  "--body-timeout-secs", "600", "--busy-header-timeout-secs", "600"};
  RendezvousServer server(o);
  std::vector<std::string> sources;
  for (int i = 1; i <= 16; ++i) sources.push_back("127.0.70." + std::to_string(i));
  Tricklers tricklers(server.port(), sources);
  // Others are served all the same.
  for (int i = 0; i < 8; ++i) {
    asio::io_context io;
    auto s = connect_from(io, "127.0.1." + std::to_string(10 + i), server.port());
    const auto made =
        try_exchange(s, bhttp::verb::post, "/room", R"({"code":"TRICK)" + std::to_string(i) + R"("})");
    EXPECT_EQ(made.status, 201u) << i << ": " << made.body;
  }
  EXPECT_GE(tricklers.closed(), 1u);
}

TEST(RendezvousLimits, ASlowFirstRequestKeepsItsPlaceWhileACrowdChurns) {
  RendezvousServer::Options o;
  o.extra_args = {"--max-connections", "16", "--header-timeout-secs", "600",
                  "--busy-header-timeout-secs", "600"};
  RendezvousServer server(o);
  asio::io_context io;
  // A real client connects first (TLS over a slow link, say) and takes its
  // time; then silent connections from one /24 fill the server and keep
  // arriving.
  auto slow = connect_from(io, "127.0.0.1", server.port());
  std::vector<tcp::socket> crowd;
  for (int i = 1; i <= 40; ++i) crowd.push_back(connect_from(io, "127.0.71." + std::to_string(i), server.port()));
  EXPECT_GE(count_closed(crowd, 25), 25u);
  // Its request arrives at last and is answered.
  const auto made = try_exchange(slow, bhttp::verb::post, "/room", R"({"code":"SLOWLY1"})");
  EXPECT_EQ(made.status, 201u) << made.body;
}

TEST(RendezvousLimits, ACrowdFromOneBlockThatReconnectsAtOnceLeavesOthersServed) {
  // A crowd of one /16 holds every place with connections that finished a
  // request and have the next under way, and comes back the moment one is
  // closed. Clients from elsewhere connect one by one, each taking a place
  // from the crowd, and send their request only after the crowd's comeback.
  constexpr int kPlaces = 64;
  RendezvousServer::Options o;
  o.extra_args = {"--max-connections",     std::to_string(kPlaces),
                  "--header-timeout-secs", "600",
                  "--body-timeout-secs",   "600",
                  "--busy-header-timeout-secs", "600"};
  RendezvousServer server(o);
  asio::io_context io;
  struct Member {
    std::string source;
    std::optional<tcp::socket> socket;
  };
  auto crowd_join = [&](Member& m) {
    m.socket.reset();
    try {
      auto s = connect_from(io, m.source, server.port());
      const std::string first = "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\n";
      asio::write(s, asio::buffer(first));
      beast::flat_buffer buf;
      bhttp::response<bhttp::string_body> res;
      bhttp::read(s, buf, res);
      m.socket = std::move(s);
    } catch (const boost::system::system_error&) {
      // refused
    }
  };
  std::vector<Member> crowd;
  for (int i = 0; i < kPlaces; ++i) {
    crowd.push_back({"127.1." + std::to_string(i % 8) + "." + std::to_string(1 + i / 8), {}});
    crowd_join(crowd.back());
    ASSERT_TRUE(crowd.back().socket) << i;
  }
  for (int i = 0; i < 3; ++i) {
    auto real = connect_from(io, "127.2.0.1", server.port());
    // Once the crowd has lost a place, the server has taken it in.
    std::vector<int> fds;
    for (auto& m : crowd) fds.push_back(m.socket ? m.socket->native_handle() : -1);
    const auto gone = test::ended_sockets(fds, 30s);
    ASSERT_FALSE(gone.empty()) << i;
    for (size_t k : gone) crowd[k].socket.reset();
    for (auto& m : crowd) {
      if (!m.socket) crowd_join(m);
    }
    const auto made = try_exchange(real, bhttp::verb::post, "/room",
                                   R"({"code":"CROWD)" + std::to_string(i) + R"("})");
    EXPECT_EQ(made.status, 201u) << i << ": " << made.body;
    // Its place is free again once the server has closed it: the crowd
    // takes it back.
    ASSERT_TRUE(closed_by_server(real)) << i;
    for (auto& m : crowd) {
      if (!m.socket) crowd_join(m);
    }
  }
}

TEST(RendezvousLimits, TwoHundredClientsBehindOneAddressAllPair) {
  // An office behind one IPv4 address: 200 senders hold a connection each
  // and make a room, 200 receivers claim them, each sender sees its claim
  // and closes its room. Far more than one client's share of connections,
  // rooms and requests, which the address may use while the server has room.
  RendezvousServer::Options o;
  o.extra_args = {"--header-timeout-secs", "120"};
  RendezvousServer server(o);
  const uint16_t port = server.port();
  asio::io_context io;
  constexpr int kPairs = 200;
  std::vector<tcp::socket> senders;
  std::vector<std::string> tokens;
  auto code = [](int i) { return "OFF" + std::to_string(1000 + i); };
  int paired = 0;
  for (int i = 0; i < kPairs; ++i) {
    senders.push_back(connect_from(io, "127.0.0.1", port));
    const auto made = try_exchange(senders.back(), bhttp::verb::post, "/room",
                                   R"({"code":")" + code(i) + R"("})", true);
    EXPECT_EQ(made.status, 201u) << i << ": " << made.body;
    tokens.push_back(made.edit_token);
  }
  for (int i = 0; i < kPairs; ++i) {
    const auto claim = request_from("127.0.0.1", port, bhttp::verb::put, "/room/" + code(i),
                                    R"({"ticket":"kv1.r)" + std::to_string(i) + R"("})");
    EXPECT_EQ(claim.status, 200u) << i << ": " << claim.body;
  }
  for (int i = 0; i < kPairs; ++i) {
    try {
      const auto seen = exchange(senders[static_cast<size_t>(i)], bhttp::verb::get,
                                 "/room/" + code(i), "", "", true);
      const auto gone = exchange(senders[static_cast<size_t>(i)], bhttp::verb::delete_,
                                 "/room/" + code(i), "", tokens[static_cast<size_t>(i)]);
      paired += seen.status == 200 && seen.body.find("kv1.r" + std::to_string(i)) != std::string::npos &&
                gone.status == 204;
    } catch (const std::exception& e) {
      ADD_FAILURE() << i << ": " << e.what();
    }
  }
  EXPECT_EQ(paired, kPairs);
}

TEST(RendezvousLimits, AnOperatorGivesAKnownSharedAddressALargerShare) {
  RendezvousServer::Options o;
  o.extra_args = {"--rooms-per-hour", "1", "--shared-address", "127.0.0.5=20"};
  RendezvousServer server(o);
  auto rooms_until_refused = [&](const std::string& from, int limit) {
    int made = 0;
    while (made < limit && request_from(from, server.port(), bhttp::verb::post, "/room",
                                        R"({"code":"S)" + from.substr(8) + "X" +
                                            std::to_string(1000 + made) + R"("})")
                                   .status == 201) {
      ++made;
    }
    return made;
  };
  // Eight rooms for an address while there is room; twenty times that for
  // the one the operator named, and its neighbours keep their own.
  EXPECT_EQ(rooms_until_refused("127.0.0.6", 50), 8);
  EXPECT_EQ(rooms_until_refused("127.0.0.5", 50), 50);
  EXPECT_EQ(rooms_until_refused("127.0.0.7", 50), 8);
}

}  // namespace
}  // namespace korva
