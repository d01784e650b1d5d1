// Attacks the real servers from many addresses on this namespace's loopback
// while legitimate clients (and the real korva-line) try to be served, and
// prints how many of their tries succeeded. Takes minutes at full scale, so
// it is run by hand, never by ctest:
//
//   build/tests/attack/server_attack [--small] [CASE ...]
//
// Cases (all when none is named): rendezvous-v4, rendezvous-v6,
// rendezvous-trickle, rendezvous-slow, relay-v6, relay-shared, relay-madeup,
// relay-churn, office, room-store, identity-store. It enters a network
// namespace of its own (only a loopback interface), so nothing it sends
// leaves the machine.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "p2p/addr.hpp"
#include "p2p/key.hpp"
#include "p2p/relay/client.hpp"
#include "p2p/relay/protocol.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/relay_process.hpp"
#include "support/rendezvous_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace korva;

bool g_small = false;

std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// Routes the IPv6 block `prefix` onto the loopback as local addresses:
// sockets bound there (free binding) reach the servers as from so many
// addresses, and korva-line, which lists the interfaces' addresses in its
// tickets, does not see them.
void route_v6_locally(const std::string& prefix) {
  const std::string cmd = "ip -6 route add local " + prefix + " dev lo 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot route " + prefix);
}

template <class Socket>
void bind_from(Socket& s, const asio::ip::address& from) {
  s.open(from.is_v6() ? tcp::v6() : tcp::v4());
  int one = 1;
  ::setsockopt(s.native_handle(), SOL_IP, IP_FREEBIND, &one, sizeof one);
  s.bind(tcp::endpoint(from, 0));
}

long fd_count(int pid) {
  long n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

long rss_mib(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

tcp::endpoint server_at(const std::string& source, uint16_t port) {
  const bool v6 = asio::ip::make_address(source).is_v6();
  return {asio::ip::make_address(v6 ? "::1" : "127.0.0.1"), port};
}

// The attackers run on a thread of their own; the legitimate clients in the
// caller's.
struct Crowd {
  asio::io_context io{1};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> connects{0};
  std::atomic<uint64_t> in{0};  // relay clients authenticated
  std::atomic<long> holding{0};
  std::thread thread;

  void run() {
    thread = std::thread([this] {
      auto guard = asio::make_work_guard(io);
      io.run();
    });
  }
  ~Crowd() {
    stop = true;
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
}

// One silent connection from `source`, opened again whenever it is closed.
awaitable<void> hold_silent(Crowd& crowd, std::string source, uint16_t port) {
  const auto from = asio::ip::make_address(source);
  while (!crowd.stop) {
    tcp::socket s(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    try {
      bind_from(s, from);
    } catch (const boost::system::system_error& e) {
      ec = e.code();
    }
    if (!ec) co_await s.async_connect(server_at(source, port), asio::redirect_error(use_awaitable, ec));
    if (!ec) {
      ++crowd.connects;
      ++crowd.holding;
      char c;
      co_await s.async_read_some(asio::buffer(&c, 1), asio::redirect_error(use_awaitable, ec));
      --crowd.holding;
    }
    co_await pause_for(10ms);
  }
}

// A connection from `source` that finishes one request and then trickles
// its next, a byte a second, opened again whenever it is closed.
awaitable<void> hold_trickling(Crowd& crowd, std::string source, uint16_t port) {
  const auto from = asio::ip::make_address(source);
  const std::string first = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string next = "POST /room HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(4000, 'a');
  while (!crowd.stop) {
    try {
      beast::tcp_stream stream(co_await asio::this_coro::executor);
      bind_from(stream.socket(), from);
      co_await stream.async_connect(server_at(source, port), use_awaitable);
      ++crowd.connects;
      co_await asio::async_write(stream, asio::buffer(first), use_awaitable);
      beast::flat_buffer buf;
      bhttp::response<bhttp::string_body> res;
      co_await bhttp::async_read(stream, buf, res, use_awaitable);
      ++crowd.holding;
      try {
        for (size_t i = 0; i < next.size() && !crowd.stop; ++i) {
          co_await asio::async_write(stream, asio::buffer(&next[i], 1), use_awaitable);
          co_await pause_for(1000ms);
        }
      } catch (...) {
      }
      --crowd.holding;
    } catch (...) {
    }
    co_await pause_for(10ms);
  }
}

// One authenticated relay client from `source` that answers pings and
// forwards nothing (with `made_up`, once in, it sends one datagram to an id
// nobody holds); it joins again whenever it is closed, a while later or
// (`at_once`) straight away.
awaitable<void> hold_relay_client(Crowd& crowd, std::string source, uint16_t port,
                                  bool made_up = false, bool at_once = false) {
  using namespace p2p::relay;
  const auto key = p2p::SecretKey::generate();
  const auto id = key.public_key();
  const auto from = asio::ip::make_address(source);
  while (!crowd.stop) {
    try {
      websocket::stream<tcp::socket> ws(co_await asio::this_coro::executor);
      bind_from(ws.next_layer(), from);
      co_await ws.next_layer().async_connect(server_at(source, port), use_awaitable);
      ++crowd.connects;
      ws.binary(true);
      ws.read_message_max(1 << 20);
      co_await ws.async_handshake("relay", std::string(kWebSocketPath), use_awaitable);
      std::vector<uint8_t> out;
      write_client_hello(out, id);
      co_await ws.async_write(asio::buffer(out), use_awaitable);
      beast::flat_buffer buf;
      std::vector<FrameView> frames;
      co_await ws.async_read(buf, use_awaitable);
      split_message({static_cast<const uint8_t*>(buf.data().data()), buf.data().size()}, frames);
      if (frames.size() != 1 || frames[0].type != FrameType::ServerChallenge)
        throw std::runtime_error("no challenge");
      const auto challenge = read_server_challenge(frames[0]);
      out.clear();
      write_client_auth(out, key.sign(auth_message(challenge.nonce, id)));
      co_await ws.async_write(asio::buffer(out), use_awaitable);
      buf.clear();
      co_await ws.async_read(buf, use_awaitable);
      ++crowd.in;
      ++crowd.holding;
      if (made_up) {
        out.clear();
        const std::vector<uint8_t> hello{'h', 'i'};
        write_send_to(out, p2p::SecretKey::generate().public_key(), hello);
        co_await ws.async_write(asio::buffer(out), use_awaitable);
      }
      try {
        for (;;) {  // beast answers the relay's pings while it reads
          buf.clear();
          co_await ws.async_read(buf, use_awaitable);
        }
      } catch (...) {
      }
      --crowd.holding;
    } catch (...) {
    }
    // Turned away or closed: back after a while, as a patient attacker would.
    co_await pause_for(at_once ? 10ms : std::chrono::milliseconds(1000 + std::rand() % 2000));
  }
}

// One HTTP exchange on a connection of its own from `source`, within 10 s;
// status 0 when it failed.
struct Answer {
  unsigned status = 0;
  std::string body;
  std::string token;
};

Answer http_call(const std::string& source, uint16_t port, bhttp::verb method,
                 const std::string& target, const std::string& body = "",
                 std::chrono::milliseconds first_byte_after = 0ms) {
  asio::io_context io;
  Answer answer;
  auto call = [&]() -> awaitable<void> {
    const auto from = asio::ip::make_address(source);
    beast::tcp_stream stream(io);
    bind_from(stream.socket(), from);
    stream.expires_after(10s);
    co_await stream.async_connect(server_at(source, port), use_awaitable);
    if (first_byte_after.count() > 0) co_await pause_for(first_byte_after);
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.set(bhttp::field::host, "rendezvous");
    if (!body.empty()) {
      req.set(bhttp::field::content_type, "application/json");
      req.body() = body;
    }
    req.prepare_payload();
    co_await bhttp::async_write(stream, req, use_awaitable);
    beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    co_await bhttp::async_read(stream, buf, res, use_awaitable);
    answer.status = res.result_int();
    answer.body = res.body();
  };
  asio::co_spawn(io, call(), [&](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      answer.body = x.what();
    }
  });
  io.run();
  return answer;
}

int g_code = 0;
std::string fresh_code() { return "LG" + std::to_string(100000 + g_code++); }

// Room created and read back, `tries` times from `sources` in turn; the
// creating request's first byte comes `slow` after its connection.
int legit_rooms(uint16_t port, const std::vector<std::string>& sources, int tries,
                std::string* last_failure, std::chrono::milliseconds slow = 0ms) {
  int ok = 0;
  for (int i = 0; i < tries; ++i) {
    const auto& from = sources[static_cast<size_t>(i) % sources.size()];
    const std::string code = fresh_code();
    const auto made = http_call(from, port, bhttp::verb::post, "/room",
                                R"({"code":")" + code + "\"}", slow);
    const auto got = made.status == 201 ? http_call(from, port, bhttp::verb::get, "/room/" + code)
                                        : Answer{};
    if (made.status == 201 && got.status == 200) {
      ++ok;
    } else if (last_failure) {
      *last_failure = std::to_string(made.status) + " " + made.body + " / " +
                      std::to_string(got.status) + " " + got.body;
    }
  }
  return ok;
}

// `korva-line recv --room` against the rendezvous: it prints a room code.
int legit_recv_rooms(const std::string& url, int tries, std::string* last_failure) {
  int ok = 0;
  for (int i = 0; i < tries; ++i) {
    const fs::path home = fs::temp_directory_path() / ("attack-home-" + std::to_string(getpid()) +
                                                       "-" + std::to_string(i));
    test::ProcessOptions o;
    test::use_own_folders(o, home);
    o.env["KORVA_RENDEZVOUS_URL"] = url;
    {
      test::ChildProcess recv(test::korva_line_binary(),
                              {"recv", "--out", (home / "in").string(), "--room"}, o);
      if (recv.wait_for_stdout("room code: ", 60s)) {
        ++ok;
      } else if (last_failure) {
        *last_failure = recv.stdout_text() + recv.stderr_text();
      }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  return ok;
}

void report(const char* name, const char* what, int ok, int tries, const std::string& failure) {
  std::printf("%s: %s %d/%d\n", name, what, ok, tries);
  if (ok < tries && !failure.empty()) {
    std::printf("  last failure: %s\n", failure.substr(failure.size() > 1500 ? failure.size() - 1500 : 0).c_str());
  }
  std::fflush(stdout);
}

// Waits until the crowd holds `count` connections or `limit` passes.
void wait_holding(const Crowd& crowd, long count, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (crowd.holding < count && Clock::now() < end) std::this_thread::sleep_for(100ms);
}

using Hold = awaitable<void> (*)(Crowd&, std::string, uint16_t);

// `hold` from every attacker address while legitimate clients from
// `legit_source` make rooms (their first byte `slow` after connecting) and
// korva-line makes a receiver's room.
void rendezvous_crowd(const char* name, const std::vector<std::string>& attackers, Hold hold,
                      const std::string& listen_host, const std::string& legit_source,
                      const std::vector<std::string>& extra, std::chrono::milliseconds slow = 0ms) {
  test::RendezvousServer::Options o;
  o.listen_host = listen_host;
  o.extra_args = extra;
  test::RendezvousServer server(o);
  Crowd crowd;
  for (const auto& a : attackers) {
    asio::co_spawn(crowd.io, hold(crowd, a, server.port()), asio::detached);
  }
  crowd.run();
  wait_holding(crowd, static_cast<long>(std::min<size_t>(attackers.size(), 1024)) / 2, 30s);
  std::this_thread::sleep_for(2s);
  const auto start = Clock::now();
  const uint64_t connects_before = crowd.connects;
  const int tries = g_small ? 10 : 30;
  std::string failure;
  const int ok = legit_rooms(server.port(), {legit_source}, tries, &failure, slow);
  report(name, slow.count() > 0 ? "legitimate create+get, first byte 1 s late" : "legitimate create+get",
         ok, tries, failure);
  const int recv_tries = 3;
  failure.clear();
  const std::string url = "http://" + std::string(listen_host == "::" ? "[::1]" : "127.0.0.1") +
                          ":" + std::to_string(server.port());
  const int recv_ok = legit_recv_rooms(url, recv_tries, &failure);
  report(name, "korva-line recv --room", recv_ok, recv_tries, failure);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s: attacker connections held %ld of %zu, %.0f reconnects/s; server %ld fds, %ld MiB\n",
              name, crowd.holding.load(), attackers.size(),
              static_cast<double>(crowd.connects - connects_before) / secs,
              fd_count(server.pid()), rss_mib(server.pid()));
}

void case_rendezvous_v4() {
  // One address in each of 1,024 /24s, so that no block's share helps.
  std::vector<std::string> attackers;
  const int n = g_small ? 128 : 1024;
  for (int i = 0; i < n; ++i) {
    attackers.push_back("127." + std::to_string(10 + i / 250) + "." + std::to_string(i % 250) + ".1");
  }
  const std::string cap = std::to_string(n);
  rendezvous_crowd("rendezvous-v4", attackers, hold_silent, "127.0.0.1", "127.0.0.1",
                   {"--max-connections", cap});
}

void case_rendezvous_v6() {
  std::vector<std::string> attackers;
  const int n = g_small ? 128 : 1024;
  for (int i = 0; i < n; ++i) attackers.push_back("fd00:a:0:" + hex4(static_cast<unsigned>(i)) + "::1");
  route_v6_locally("fd00:a::/48");
  const std::string cap = std::to_string(n);
  rendezvous_crowd("rendezvous-v6", attackers, hold_silent, "::", "::1", {"--max-connections", cap});
}

// One address in each of `n` /24s, 250 to a /16.
std::vector<std::string> one_per_24(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    out.push_back("127." + std::to_string(10 + i / 250) + "." + std::to_string(i % 250) + ".1");
  }
  return out;
}

void case_rendezvous_trickle() {
  // Each of 1,024 addresses finishes a request and trickles its next.
  const int n = g_small ? 128 : 1024;
  rendezvous_crowd("rendezvous-trickle", one_per_24(n), hold_trickling, "127.0.0.1", "127.0.0.1",
                   {"--max-connections", std::to_string(n)});
}

void case_rendezvous_slow() {
  // 4,096 silent addresses against 1,024 places; the real clients send
  // their first byte a second after connecting (TLS over a slow link).
  const int n = g_small ? 512 : 4096;
  rendezvous_crowd("rendezvous-slow", one_per_24(n), hold_silent, "127.0.0.1", "127.0.0.1",
                   {"--max-connections", std::to_string(n / 4)}, 1000ms);
}

// Two legitimate relay clients from 127.0.0.1; their datagrams must arrive.
struct LegitRelay {
  struct Peer {
    p2p::SecretKey key = p2p::SecretKey::generate();
    std::shared_ptr<p2p::relay::Client> client;
    std::vector<std::vector<uint8_t>> got;
    int offline = 0;
    bool online = false;
  };
  asio::io_context io;
  std::vector<std::unique_ptr<Peer>> peers;

  explicit LegitRelay(const std::string& url, int count) {
    for (int i = 0; i < count; ++i) {
      auto p = std::make_unique<Peer>();
      p2p::relay::ClientOptions o{p2p::RelayUrl::parse(url), p->key};
      o.min_backoff = 100ms;
      o.max_backoff = 1s;
      p2p::relay::ClientHandlers h;
      Peer* raw = p.get();
      h.on_datagram = [raw](const p2p::EndpointId&, std::span<const uint8_t> d) {
        raw->got.emplace_back(d.begin(), d.end());
      };
      h.on_online = [raw](bool up) {
        raw->online = up;
        if (!up) ++raw->offline;
      };
      p->client = p2p::relay::Client::create(io.get_executor(), o, h);
      p->client->start();
      peers.push_back(std::move(p));
    }
  }
  ~LegitRelay() {
    for (auto& p : peers) p->client->close();
    io.run_for(1s);
  }
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > end) return false;
      if (io.stopped()) io.restart();
      io.run_for(5ms);
    }
    return true;
  }
  void wait_all_online(std::chrono::milliseconds limit) {
    run_until(
        [&] {
          for (auto& p : peers)
            if (!p->online) return false;
          return true;
        },
        limit);
  }
  // One datagram from peer a to peer b, within 3 s.
  bool check(size_t a, size_t b, int n) {
    const std::string text = "check " + std::to_string(n);
    const std::vector<uint8_t> d(text.begin(), text.end());
    Peer& to = *peers[b];
    if (!peers[a]->client->send(to.key.public_key(), d)) {
      run_until([] { return false; }, 100ms);
      return false;
    }
    return run_until(
        [&] {
          for (const auto& g : to.got)
            if (g == d) return true;
          return false;
        },
        3s);
  }
};

void case_relay_v6() {
  // One authenticated client from each of 10,020 /64s of one /48.
  std::vector<std::string> attackers;
  const int n = g_small ? 400 : 10020;
  for (int i = 0; i < n; ++i) attackers.push_back("fd00:b:0:" + hex4(static_cast<unsigned>(i)) + "::1");
  route_v6_locally("fd00:b::/48");
  // On every address, so that the /64s reach it; the legitimate clients come
  // from 127.0.0.1.
  test::ChildProcess relay(test::korva_relay_binary(),
                           {"--listen", "[::]:0", "--stun-port", "0"});
  if (!relay.wait_for_stderr("listening on", 10s)) throw std::runtime_error("relay did not start");
  std::smatch m;
  const std::string said = relay.stderr_text();
  if (!std::regex_search(said, m, std::regex(R"(listening on http://\[::\]:(\d+)/)")))
    throw std::runtime_error("relay said: " + said);
  const uint16_t port = static_cast<uint16_t>(std::stoul(m[1]));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  Crowd crowd;
  for (const auto& a : attackers) {
    asio::co_spawn(crowd.io, hold_relay_client(crowd, a, port), asio::detached);
  }
  crowd.run();
  std::this_thread::sleep_for(g_small ? 5s : 30s);
  LegitRelay legit(url, 2);
  legit.run_until([&] { return legit.peers[0]->online && legit.peers[1]->online; }, 30s);
  const int tries = 40;
  int ok = 0;
  for (int i = 0; i < tries; ++i) ok += legit.check(static_cast<size_t>(i % 2), static_cast<size_t>(1 - i % 2), i);
  report("relay-v6", "legitimate forwarding", ok, tries, "");
  std::printf("relay-v6: attacker clients in %ld of %d (%llu joins, %llu connects); relay %ld fds, %ld MiB\n",
              crowd.holding.load(), n, static_cast<unsigned long long>(crowd.in.load()),
              static_cast<unsigned long long>(crowd.connects.load()), fd_count(relay.pid()), rss_mib(relay.pid()));
}

void case_relay_shared() {
  // Three clients behind one address forward to each other while a crowd
  // fills a relay of 200 connections.
  test::RelayProcess relay({"--max-connections", "200"});
  LegitRelay legit(relay.url(), 3);
  legit.wait_all_online(30s);
  Crowd crowd;
  const int n = g_small ? 250 : 1000;
  for (int i = 0; i < n; ++i) {
    const std::string a = "127." + std::to_string(20 + i / 250) + "." + std::to_string(i % 250) + ".1";
    asio::co_spawn(crowd.io, hold_relay_client(crowd, a, relay.port()), asio::detached);
  }
  crowd.run();
  const auto end = Clock::now() + (g_small ? 10s : 40s);
  int tries = 0, ok = 0;
  while (Clock::now() < end) {
    const size_t a = static_cast<size_t>(tries % 3);
    ok += legit.check(a, (a + 1) % 3, tries);
    ++tries;
    legit.run_until([] { return false; }, 200ms);
  }
  report("relay-shared", "legitimate forwarding", ok, tries, "");
  int dropped = 0;
  for (auto& p : legit.peers) dropped += p->offline;
  std::printf("relay-shared: legitimate clients lost their connection %d times; attackers in %ld of %d\n",
              dropped, crowd.holding.load(), n);
}

void case_relay_madeup() {
  // 40 addresses in each /24 of one /16, each logging in and sending one
  // datagram to an id nobody holds; then fresh pairs from elsewhere.
  const int n = g_small ? 1024 : 10240;
  std::vector<std::string> extra = {"--max-connections", g_small ? "200" : "10000"};
  test::RelayProcess relay(extra);
  Crowd crowd;
  for (int i = 0; i < n; ++i) {
    const std::string a = "127.30." + std::to_string(i / 40) + "." + std::to_string(1 + i % 40);
    asio::co_spawn(crowd.io, hold_relay_client(crowd, a, relay.port(), true), asio::detached);
  }
  crowd.run();
  wait_holding(crowd, std::min(n, g_small ? 150 : 2000), 120s);
  std::this_thread::sleep_for(2s);
  const int tries = g_small ? 6 : 10;
  int ok = 0;
  for (int i = 0; i < tries; ++i) {
    LegitRelay pair(relay.url(), 2);
    pair.run_until([&] { return pair.peers[0]->online && pair.peers[1]->online; }, 10s);
    ok += pair.check(0, 1, i);
  }
  report("relay-madeup", "fresh pairs in and forwarding", ok, tries, "");
  std::printf("relay-madeup: attacker clients in %ld of %d (%llu joins); relay %ld fds, %ld MiB\n",
              crowd.holding.load(), n, static_cast<unsigned long long>(crowd.in.load()),
              fd_count(relay.process().pid()), rss_mib(relay.process().pid()));
}

void case_relay_churn() {
  // 1,024 addresses of one /16 (half of them also sending a datagram to an
  // id nobody holds) fill a relay of 200 connections and come back the
  // moment they are closed; three clients from elsewhere log in and forward
  // to each other, and a fresh pair comes every 10 s.
  test::RelayProcess relay({"--max-connections", "200"});
  Crowd crowd;
  const int n = g_small ? 256 : 1024;
  for (int i = 0; i < n; ++i) {
    const std::string a = "127.40." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    asio::co_spawn(crowd.io, hold_relay_client(crowd, a, relay.port(), i % 2 == 1, true),
                   asio::detached);
  }
  crowd.run();
  wait_holding(crowd, 150, 120s);
  const uint64_t connects_before = crowd.connects;
  const auto start = Clock::now();
  LegitRelay three(relay.url(), 3);
  three.wait_all_online(30s);
  int in = 0;
  for (auto& p : three.peers) in += p->online;
  report("relay-churn", "logins", in, 3, "");
  const int tries = g_small ? 3 : 6;
  int ok = 0, forwarded = 0;
  for (int i = 0; i < tries; ++i) {
    // The three forward to each other (so they are not quiet) and answer pings.
    for (size_t a = 0; a < 3; ++a) forwarded += three.check(a, (a + 1) % 3, i);
    three.run_until([] { return false; }, 10s);
    LegitRelay pair(relay.url(), 2);
    pair.run_until([&] { return pair.peers[0]->online && pair.peers[1]->online; }, 10s);
    ok += pair.check(0, 1, i);
  }
  report("relay-churn", "fresh pairs in and forwarding", ok, tries, "");
  report("relay-churn", "forwarding among the three", forwarded, 3 * tries, "");
  int still = 0;
  for (auto& p : three.peers) still += p->online && p->offline == 0;
  report("relay-churn", "of the three, in all along", still, 3, "");
  // Every handshake of the legitimate clients the relay began, as it logged them.
  const std::string log = relay.process().stderr_text();
  int connected = 0, refused = 0;
  std::string failure;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" from 127.0.0.1:") == std::string::npos) continue;
    connected += line.rfind("client connected: ", 0) == 0;
    if (line.rfind("client refused: ", 0) == 0) {
      ++refused;
      failure = line;
    }
  }
  report("relay-churn", "handshakes of legitimate clients finished", connected,
         connected + refused, failure);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("relay-churn: attacker clients in %ld of %d, %.0f reconnects/s; relay %ld fds, %ld MiB\n",
              crowd.holding.load(), n, static_cast<double>(crowd.connects - connects_before) / secs,
              fd_count(relay.process().pid()), rss_mib(relay.process().pid()));
}

// One HTTP exchange on a kept-alive stream.
awaitable<Answer> exchange_on(beast::tcp_stream& stream, bhttp::verb method, std::string target,
                              std::string body = "", std::string token = "") {
  bhttp::request<bhttp::string_body> req{method, target, 11};
  req.set(bhttp::field::host, "rendezvous");
  if (!token.empty()) req.set("X-Edit-Token", token);
  if (!body.empty()) {
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body;
  }
  req.keep_alive(true);
  req.prepare_payload();
  stream.expires_after(30s);
  co_await bhttp::async_write(stream, req, use_awaitable);
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  co_await bhttp::async_read(stream, buf, res, use_awaitable);
  Answer a;
  a.status = res.result_int();
  a.body = res.body();
  if (auto it = res.find("X-Edit-Token"); it != res.end()) a.token = std::string(it->value());
  co_return a;
}

// A sender and a receiver behind `source` pair through a room, each on a
// connection of its own, as korva-line would: create, claim, poll every
// 2 s until claimed, delete.
awaitable<void> pair_through_room(std::string source, uint16_t port, int n, std::atomic<int>& paired,
                                  std::string* failure) {
  const std::string code = "OF" + std::to_string(100000 + n);
  try {
    auto ex = co_await asio::this_coro::executor;
    beast::tcp_stream sender(ex), receiver(ex);
    bind_from(sender.socket(), asio::ip::make_address(source));
    bind_from(receiver.socket(), asio::ip::make_address(source));
    co_await sender.async_connect(server_at(source, port), use_awaitable);
    const auto made = co_await exchange_on(sender, bhttp::verb::post, "/room", R"({"code":")" + code + "\"}");
    if (made.status != 201) throw std::runtime_error("create " + std::to_string(made.status));
    const std::string token = made.token;
    co_await receiver.async_connect(server_at(source, port), use_awaitable);
    const auto claim = co_await exchange_on(receiver, bhttp::verb::put, "/room/" + code, R"({"ticket":"kv1.r"})");
    if (claim.status != 200) throw std::runtime_error("claim " + std::to_string(claim.status));
    for (int i = 0;; ++i) {
      const auto poll = co_await exchange_on(sender, bhttp::verb::get, "/room/" + code);
      if (poll.status == 200 && poll.body.find("kv1.r") != std::string::npos) break;
      if (i == 10) throw std::runtime_error("poll " + std::to_string(poll.status));
      co_await pause_for(2000ms);
    }
    co_await exchange_on(sender, bhttp::verb::delete_, "/room/" + code, "", token);
    ++paired;
  } catch (const std::exception& e) {
    if (failure) *failure = code + ": " + e.what();
  }
}

void case_office() {
  // Many real users behind one IPv4 address, no attack: 200 pairings at
  // once through the rendezvous, 50 clients of the relay.
  const int pairs = g_small ? 60 : 200;
  test::RendezvousServer server;
  asio::io_context io;
  std::atomic<int> paired{0};
  std::string failure;
  for (int i = 0; i < pairs; ++i) {
    asio::co_spawn(io, pair_through_room("127.0.0.1", server.port(), i, paired, &failure),
                   asio::detached);
  }
  io.run();
  report("office", "pairings behind one address", paired, pairs, failure);
  const int clients = g_small ? 20 : 50;
  test::RelayProcess relay;
  LegitRelay office(relay.url(), clients);
  office.wait_all_online(30s);
  int online = 0;
  for (auto& p : office.peers) online += p->online;
  report("office", "relay clients behind one address in", online, clients, "");
}

// 96 addresses across 12 /48s, each /48 in a /32 of its own and each address
// in a /56 of its own, as many as their budgets allow.
std::vector<std::string> store_attackers() {
  std::vector<std::string> out;
  for (unsigned b = 1; b <= 12; ++b) {
    for (unsigned j = 1; j <= 8; ++j) out.push_back("fd00:" + hex4(0xc00 + b) + ":0:" + hex4(j) + "00::1");
  }
  return out;
}

// Each attacker sends `make(n)` until refused `refusals` times in a row.
int flood_store(uint16_t port, const std::vector<std::string>& attackers, const std::string& path,
                const std::function<std::string(int)>& make, int workers_per_address) {
  std::atomic<int> created{0};
  std::atomic<int> n{0};
  std::vector<std::thread> threads;
  for (const auto& a : attackers) {
    for (int w = 0; w < workers_per_address; ++w) {
      threads.emplace_back([&, a] {
        int refused = 0;
        while (refused < 3) {
          const auto r = http_call(a, port, bhttp::verb::post, path, make(n++));
          if (r.status == 201) {
            ++created;
            refused = 0;
          } else {
            ++refused;
          }
        }
      });
    }
  }
  for (auto& t : threads) t.join();
  return created;
}

void case_store(bool identities) {
  const char* name = identities ? "identity-store" : "room-store";
  const auto attackers = store_attackers();
  for (unsigned b = 1; b <= 12; ++b) route_v6_locally("fd00:" + hex4(0xc00 + b) + "::/48");
  const fs::path dir = fs::temp_directory_path() / ("attack-db-" + std::to_string(getpid()));
  fs::create_directories(dir);
  test::RendezvousServer::Options o;
  o.listen_host = "::";
  o.db = (dir / "rendezvous.db").string();
  // The default identity store takes 100,000; 96 addresses fill a smaller one.
  const std::string cap = g_small ? "300" : (identities ? "900" : "10000");
  o.extra_args = {identities ? "--max-identities" : "--max-rooms", cap, "--requests-per-min", "0"};
  test::RendezvousServer server(o);
  const std::string ticket(8000, 'k');
  const auto start = Clock::now();
  int created;
  if (identities) {
    created = flood_store(server.port(), attackers, "/identity", [&](int k) {
      return R"({"code":"ATK)" + std::to_string(1000000 + k) + R"(","name":"x","endpointId":")" +
             std::string(64, 'a') + R"(","ticket":"kv1.)" + ticket + "\"}";
    }, 1);
  } else {
    created = flood_store(server.port(), attackers, "/room",
                          [&](int) { return R"({"ticket":"kv1.)" + ticket + "\"}"; }, 2);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::error_code ec;
  std::printf("%s: %d records created by 96 addresses in %.0f s (store of %s); database %ju MB\n",
              name, created, secs, cap.c_str(),
              static_cast<uintmax_t>(fs::file_size(dir / "rendezvous.db", ec) >> 20));
  // Newcomers, each from a fresh block.
  const int tries = g_small ? 10 : 30;
  int ok = 0;
  std::string failure;
  for (int i = 0; i < tries; ++i) {
    const std::string from = "127.200." + std::to_string(i) + ".1";
    if (identities) {
      const auto r = http_call(from, server.port(), bhttp::verb::post, "/identity",
                               R"({"code":"LEGIT)" + std::to_string(10000 + i) +
                                   R"(","name":"me","endpointId":")" + std::string(64, 'b') +
                                   R"(","ticket":"kv1.mine"})");
      if (r.status == 201) {
        ++ok;
      } else {
        failure = std::to_string(r.status) + " " + r.body;
      }
    } else {
      ok += legit_rooms(server.port(), {from}, 1, &failure);
    }
  }
  report(name, "newcomer from a fresh block served", ok, tries, failure);
  if (!identities) {
    failure.clear();
    const int recv_ok = legit_recv_rooms("http://127.0.0.1:" + std::to_string(server.port()), 3, &failure);
    report(name, "korva-line recv --room", recv_ok, 3, failure);
  }
  server.stop();
  fs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cases;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--small") {
      g_small = true;
    } else if (a == "-h" || a == "--help") {
      std::puts("usage: server_attack [--small] [rendezvous-v4 rendezvous-v6 rendezvous-trickle "
                "rendezvous-slow relay-v6 relay-shared relay-madeup relay-churn office room-store "
                "identity-store]");
      return 0;
    } else {
      cases.push_back(a);
    }
  }
  if (cases.empty()) {
    cases = {"rendezvous-v4",  "rendezvous-v6",   "rendezvous-trickle", "rendezvous-slow",
             "relay-v6",       "relay-shared",    "relay-madeup",       "relay-churn",
             "office",         "room-store",      "identity-store"};
  }
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  const std::map<std::string, std::function<void()>> known = {
      {"rendezvous-v4", case_rendezvous_v4}, {"rendezvous-v6", case_rendezvous_v6},
      {"relay-v6", case_relay_v6},           {"relay-shared", case_relay_shared},
      {"relay-madeup", case_relay_madeup},   {"relay-churn", case_relay_churn},
      {"rendezvous-trickle", case_rendezvous_trickle},
      {"rendezvous-slow", case_rendezvous_slow}, {"office", case_office},
      {"room-store", [] { case_store(false); }},
      {"identity-store", [] { case_store(true); }}};
  for (const auto& c : cases) {
    auto it = known.find(c);
    if (it == known.end()) {
      std::fprintf(stderr, "server_attack: unknown case %s\n", c.c_str());
      return 2;
    }
    // Each case in a network namespace of its own, with only a loopback.
    if (!test::enter_private_network()) {
      std::fputs("server_attack: cannot make a network namespace of its own\n", stderr);
      return 1;
    }
    try {
      it->second();
    } catch (const std::exception& e) {
      std::printf("%s: failed to run: %s\n", c.c_str(), e.what());
      return 1;
    }
  }
  return 0;
}
