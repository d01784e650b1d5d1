// A bare endpoint for the two-process tests, driven by its arguments; it
// reports what happened as lines on standard output.
//
//   p2p_peer accept
//     prints "ADDR <id> <port>", accepts one connection ("CONNECTED <id>"),
//     answers every stream with "<length> <fnv-1a hex>" and its end, and
//     prints "CLOSED <kind> <code> <reason>" when the connection ends.
//   p2p_peer dial <id> <port> <streams> <bytes> <code> <reason>
//     opens <streams> streams at once, sends <bytes> on each ("STREAM <i> OK"
//     when the answer matches), then closes with <code> and <reason> and
//     prints "LOCAL <kind> <code> <reason>". A failed dial prints
//     "CONNECT-FAILED <error>" and exits with 2.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "p2p/endpoint.hpp"
#include "support/byte_pattern.hpp"

namespace {

using korva::Task;
using namespace korva::p2p;

// One binary plays both ends, and main picks the role from the arguments. Each role starts a
// runtime and binds a loopback endpoint. The accepting side spawns one task per incoming stream,
// which digests the bytes and replies with the digest as text. The dialling side computes the same
// digest from what it sends and compares the two strings, so a match covers both length and
// content. The printed lines and the exit code are all the parent process has to go on.
constexpr const char* kAlpn = "korva-line/0";

// Standard output is fully buffered when it is a pipe. Without the flush a parent waiting for the
// ADDR line would not see it while this process sits waiting for a connection.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

const char* kind_name(CloseReason::Kind k) {
  switch (k) {
    case CloseReason::Kind::ApplicationClosed:
      return "ApplicationClosed";
    case CloseReason::Kind::LocallyClosed:
      return "LocallyClosed";
    case CloseReason::Kind::TransportError:
      return "TransportError";
    case CloseReason::Kind::LocalError:
      return "LocalError";
    case CloseReason::Kind::TimedOut:
      return "TimedOut";
    case CloseReason::Kind::EndpointClosed:
      return "EndpointClosed";
  }
  return "?";
}

std::string reason_line(const char* tag, const CloseReason& r) {
  return std::string(tag) + " " + kind_name(r.kind) + " " + std::to_string(r.code) + " " + r.reason;
}

// The hash advances byte by byte, so the result does not depend on how the data was cut up: the
// dialler adds a stream's data in one call, the acceptor in whatever pieces its reads return. With
// nothing added, text() gives "0 cbf29ce484222325".
struct Digest {
  uint64_t length = 0;
  uint64_t hash = 0xcbf29ce484222325ull;
  void add(const uint8_t* p, size_t n) {
    length += n;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  }
  std::string text() const {
    // Needs at most 38 bytes: 20 digits, a space, 16 hex digits and the terminator.
    char b[64];
    std::snprintf(b, sizeof b, "%llu %016llx", static_cast<unsigned long long>(length),
                  static_cast<unsigned long long>(hash));
    return b;
  }
};

using korva::test::pattern;

// Port 0 lets the system choose a free one, so peers running side by side do not collide;
// accept_mode then has to print the port it got. Both roles use this configuration and so offer
// the same ALPN.
EndpointConfig loopback_config() {
  EndpointConfig c;
  c.alpns = {kAlpn};
  c.relay_mode = RelayMode::disabled();
  c.bind_addr_v4 = UdpAddr(boost::asio::ip::address_v4::loopback(), 0);
  c.bind_ipv6 = false;
  c.port_mapping = false;
  return c;
}

// Replies only once the sender has ended its side, since the digest covers the whole stream.
Task<void> answer(BiStream s) {
  Digest d;
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = co_await s.recv.read(buf);
    if (!n) break;
    d.add(buf.data(), *n);
  }
  const std::string reply = d.text();
  co_await s.send.write_all(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
  co_await s.send.finish();
}

// Parameters rather than lambda captures: the tasks outlive the code that starts them.
Task<void> serve_streams(Connection conn, boost::asio::any_io_executor ex) {
  // The loop has no exit of its own; only an exception from accept_bi leaves it. Each stream gets
  // its own task, so a slow one does not hold up accepting the next.
  for (;;) {
    auto s = co_await conn.accept_bi();
    boost::asio::co_spawn(ex, answer(std::move(s)), boost::asio::detached);
  }
}

Task<bool> one_stream(Connection conn, size_t bytes, int i) {
  const auto data = pattern(bytes, static_cast<uint32_t>(i));
  Digest want;
  want.add(data.data(), data.size());
  auto s = co_await conn.open_bi();
  co_await s.send.write_all(data);
  // Must come before the reads below: answer() sends nothing until it sees the end of the stream,
  // so without this both sides would wait for each other.
  co_await s.send.finish();
  std::string got;
  std::vector<uint8_t> buf(256);
  for (;;) {
    auto n = co_await s.recv.read(buf);
    if (!n) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  co_return got == want.text();
}

int accept_mode() {
  korva::Runtime rt(2);
  auto ep = Endpoint::bind(rt.executor(), loopback_config());
  say("ADDR " + ep->id().to_hex() + " " + std::to_string(ep->local_addr_v4()->port()));
  auto body = [&]() -> Task<void> {
    auto conn = co_await ep->accept();
    if (!conn) co_return;
    say("CONNECTED " + conn->remote_id().to_hex());
    auto ex = rt.executor();
    boost::asio::co_spawn(ex, serve_streams(*conn, ex), boost::asio::detached);
    // Streams are served by the task spawned above while this one only waits for the connection to
    // end.
    auto reason = co_await conn->closed();
    say(reason_line("CLOSED", reason));
    co_await ep->close();
  };
  rt.block_on(body());
  return 0;
}

// argv starts at ID here, the first two words being stripped by main. Returns 0 when every stream
// matched, 1 when at least one did not, and 2 when the connection was never made.
int dial_mode(char** argv) {
  EndpointAddr addr(EndpointId::parse(argv[0]));
  addr.addrs.insert(
      UdpAddr(boost::asio::ip::address_v4::loopback(), static_cast<uint16_t>(std::atoi(argv[1]))));
  const int streams = std::atoi(argv[2]);
  const size_t bytes = std::strtoull(argv[3], nullptr, 10);
  const uint64_t code = std::strtoull(argv[4], nullptr, 10);
  const std::string why = argv[5];

  korva::Runtime rt(2);
  auto ep = Endpoint::bind(rt.executor(), loopback_config());
  auto dial = [&]() -> Task<Connection> { co_return co_await ep->connect(addr, kAlpn); };
  Connection conn;
  try {
    conn = rt.block_on(dial());
  } catch (const korva::Error& e) {
    say("CONNECT-FAILED " + e.full_text());
    return 2;
  }
  say("CONNECTED " + conn.remote_id().to_hex());
  // All streams are started before the first result is awaited, so they overlap on the connection.
  std::vector<std::future<bool>> results;
  for (int i = 0; i < streams; ++i) {
    results.push_back(
        boost::asio::co_spawn(rt.executor(), one_stream(conn, bytes, i), boost::asio::use_future));
  }
  int failed = 0;
  for (int i = 0; i < streams; ++i) {
    bool ok = false;
    try {
      // get() rethrows what the stream's task threw. `ok` stays false then, so such a stream
      // prints an ERROR line followed by a BAD line and counts as failed once.
      ok = results[static_cast<size_t>(i)].get();
    } catch (const korva::Error& e) {
      say("STREAM " + std::to_string(i) + " ERROR " + e.full_text());
    }
    say("STREAM " + std::to_string(i) + (ok ? " OK" : " BAD"));
    if (!ok) ++failed;
  }
  // Closed only after every result is in, so the close cannot cut off a stream still waiting for
  // its answer.
  conn.close(code, why);
  if (auto r = conn.close_reason()) say(reason_line("LOCAL", *r));
  auto finish = [&]() -> Task<void> {
    auto ended = co_await conn.closed();
    (void)ended;
    co_await ep->close();
  };
  rt.block_on(finish());
  return failed ? 1 : 0;
}

}  // namespace

// For "dial", argc is 8: the program, the word itself and six values, so argv + 2 puts the id at
// index 0 and the reason at index 5. An exception that reaches this point gives 1, and wrong usage
// gives 64.
int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "accept") return accept_mode();
    if (argc == 8 && std::string(argv[1]) == "dial") return dial_mode(argv + 2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "p2p_peer: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: p2p_peer accept | dial ID PORT STREAMS BYTES CODE REASON\n");
  return 64;
}
