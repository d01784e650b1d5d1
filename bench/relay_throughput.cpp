// Datagrams between two relay clients in two processes through a local
// korva-relay, next to the same bytes forwarded by a bare TCP splice process
// (the same three-process shape without WebSocket, framing or queues),
// measured in the same run.
//
//   relay_throughput [MiB [CASE]]  runs every case, or those whose name holds
//                                  CASE (default 1024 MiB each)
//   relay_throughput recv URL   the receiving client, started by the above
//
// The sender keeps a window of unacknowledged bytes, as QUIC's congestion
// window would, so the figure is what the relay delivers, not what it drops.
// A case fails (exit 1) when the share that arrived is wrong: the TCP splice
// must deliver every byte; a relay case nothing more than was sent, and at
// least kMinRelayShare of it (a relay that drops most datagrams has no
// throughput worth printing).

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "p2p/relay/client.hpp"

namespace {

namespace asio = boost::asio;
using namespace korva::p2p;
using namespace korva::p2p::relay;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// In bytes. With an acknowledgement every 256 KiB, up to 16 of them fall within one 4 MiB window.
// kAckEvery must stay below kWindow: were it larger, the sender would fill its window before the
// receiver had anything to acknowledge.
constexpr uint64_t kWindow = 4 << 20;
constexpr uint64_t kAckEvery = 256 << 10;
constexpr uint8_t kData = 'D';
constexpr uint8_t kEnd = 'E';
constexpr uint8_t kAck = 'A';
constexpr uint8_t kDone = 'F';
constexpr double kMinRelayShare = 0.9;

// User plus system time of this whole process since it started, so callers in a long-lived process
// subtract an earlier reading.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads another process's CPU time from /proc, in whole clock ticks: at 100 ticks per second a
// reading is no finer than 10 ms. Returns 0 when the process is gone or the line is too short.
double cpu_seconds_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or ')', so only the last ')'
  // marks its end reliably.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the command: state is field 3; utime and stime are 14 and 15.
  std::vector<std::string> fields;
  // Skips ") " to land on the state field, which makes fields[0] field 3, and so fields[11] and
  // fields[12] fields 14 and 15.
  size_t at = close + 2;
  while (at < stat.size() && fields.size() < 13) {
    const auto sp = stat.find(' ', at);
    fields.push_back(stat.substr(at, sp - at));
    at = sp == std::string::npos ? stat.size() : sp + 1;
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double mib(uint64_t b) { return static_cast<double>(b) / (1024.0 * 1024.0); }

// The path is needed because the receiver is this same binary started again. readlink writes no
// terminating zero, so the string is built from the returned length.
std::string self_path() {
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) throw std::runtime_error("cannot find our own binary");
  return std::string(self, static_cast<size_t>(len));
}

// A child process whose stdout (or stderr) we read line by line.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;

  // Starts argv[0] as a path, without a PATH search, and redirects only the chosen stream into the
  // pipe; the other one stays the parent's.
  static Child spawn(const std::vector<std::string>& argv, bool read_stderr) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      dup2(p[1], read_stderr ? 2 : 1);
      close(p[0]);
      close(p[1]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      // Reached only when execv failed. _exit skips the parent's copied stdio buffers, which exit
      // would flush a second time; the parent notices the failure as end of file in line().
      _exit(127);
    }
    // The parent must drop its own write end, or line() would never see end of file after the
    // child dies.
    close(p[1]);
    Child c;
    c.pid = pid;
    c.out = fdopen(p[0], "r");
    return c;
  }

  // Blocks until a line arrives and keeps its newline. A line longer than 511 characters comes
  // back in pieces over several calls.
  std::string line() {
    char buf[512];
    if (!std::fgets(buf, sizeof buf, out)) throw std::runtime_error("child process ended early");
    return buf;
  }

  // Ends and reaps the child, then clears both fields, so a second call, or one on a Child that
  // was never spawned, does nothing.
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    if (out) fclose(out);
    out = nullptr;
  }
};

// Appends big-endian, highest byte first: 258 becomes six zero bytes, then 1, then 2.
void put_u64(std::vector<uint8_t>& d, uint64_t v) {
  for (int i = 0; i < 8; ++i) d.push_back(static_cast<uint8_t>(v >> (56 - 8 * i)));
}

// Reads the number put_u64 wrote behind the one-byte tag, hence the start at index 1. Bytes 1 and
// 2 at the end give (1 << 8) | 2 = 258. A short datagram yields a number from the bytes it has,
// without reading past its end.
uint64_t get_u64(std::span<const uint8_t> d) {
  uint64_t v = 0;
  for (size_t i = 1; i < 9 && i < d.size(); ++i) v = (v << 8) | d[i];
  return v;
}

// Each call generates a new key, so the sender and the receiver get different ids on the relay.
ClientOptions options_for(const std::string& url) {
  ClientOptions o{RelayUrl::parse(url), SecretKey::generate()};
  o.min_backoff = 50ms;
  return o;
}

// The receiving client: prints its id, acknowledges every kAckEvery bytes,
// answers the end marker with the total, then prints "<bytes> <cpu seconds>"
// (CPU counted from the first data datagram).
int receive(const std::string& url) {
  asio::io_context io(1);
  auto options = options_for(url);
  std::printf("%s\n", options.secret.public_key().to_hex().c_str());
  // stdout is a pipe here and therefore fully buffered; without the flush the parent would wait in
  // line() for an id that never leaves this process.
  std::fflush(stdout);
  uint64_t total = 0;
  uint64_t unacked = 0;
  double cpu_start = -1;
  bool reported = false;
  // Declared before the handlers because on_datagram captures it by reference to answer, while the
  // client itself can only be created once the handlers exist.
  std::shared_ptr<Client> client;
  std::vector<uint8_t> reply;
  ClientHandlers h;
  h.on_datagram = [&](const EndpointId& from, std::span<const uint8_t> d) {
    if (d[0] == kData) {
      if (cpu_start < 0) cpu_start = cpu_seconds();
      total += d.size();
      unacked += d.size();
      if (unacked < kAckEvery) return;
      unacked = 0;
      reply.assign(1, kAck);
    } else if (d[0] == kEnd) {
      reply.assign(1, kDone);
      // The sender repeats its end marker until an answer gets through. Every marker is answered,
      // but the report is printed once, since the parent reads a single line.
      if (!reported) {
        reported = true;
        std::printf("%llu %.3f\n", static_cast<unsigned long long>(total),
                    cpu_start < 0 ? 0.0 : cpu_seconds() - cpu_start);
        std::fflush(stdout);
      }
    } else {
      return;
    }
    // The running total is sent rather than the bytes since the last acknowledgement, so a lost
    // acknowledgement is made good by the next one.
    put_u64(reply, total);
    client->send(from, reply);
  };
  client = Client::create(io.get_executor(), options, h);
  client->start();
  // Keeps run() from returning when the client has nothing pending. The process does not end by
  // itself: relay_case stops it with SIGTERM.
  auto guard = asio::make_work_guard(io);
  io.run();
  return 0;
}

struct Figures {
  double seconds = 0;
  uint64_t sent = 0;
  uint64_t received = 0;
  double sender_cpu = 0;
  double receiver_cpu = 0;
  double middle_cpu = 0;  // the relay, or the TCP splice
};

// One case: `bytes` in datagrams of `size`, handed to the client `burst` at a
// time before the sender yields (a GSO batch is several datagrams at once).
Figures relay_case(const std::string& url, pid_t relay_pid, uint64_t bytes, size_t size,
                   size_t burst) {
  // The receiver prints its id before anything else, so reading that line both yields the address
  // to send to and shows that the process is running.
  Child receiver = Child::spawn({self_path(), "recv", url}, false);
  std::string id_line = receiver.line();
  while (!id_line.empty() && (id_line.back() == '\n' || id_line.back() == '\r')) id_line.pop_back();
  const auto to = EndpointId::parse(id_line);

  asio::io_context io(1);
  uint64_t acked = 0;
  bool finished = false;
  uint64_t delivered = 0;
  asio::steady_timer progress(io);
  std::shared_ptr<Client> client;
  ClientHandlers h;
  h.on_datagram = [&](const EndpointId&, std::span<const uint8_t> d) {
    if (d[0] == kAck) {
      // Totals may arrive late or lie below a value the sender has written off as lost, so acked
      // only moves up.
      acked = std::max(acked, get_u64(d));
    } else if (d[0] == kDone) {
      delivered = get_u64(d);
      finished = true;
    }
    // Wakes the sender from whichever wait it is in, so it reacts to an acknowledgement at once
    // instead of when its timer runs out.
    progress.cancel();
  };
  client = Client::create(io.get_executor(), options_for(url), h);
  client->start();
  const auto connect_by = Clock::now() + 10s;
  while (!client->online()) {
    if (Clock::now() > connect_by)
      throw std::runtime_error("relay client: " + client->last_error());
    // Nothing else drives the io_context yet, so this is what lets the client connect; the 100 ms
    // limit makes sure the deadline is checked again.
    io.run_one_for(100ms);
  }

  Figures f;
  // The relay serves all cases in turn, so its CPU time must be taken as a difference around this
  // one.
  const double relay_cpu_before = cpu_seconds_of(relay_pid);
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  // The coroutine uses the captures stored in this closure, so the closure has to be a named
  // variable that outlives it, not a temporary passed to co_spawn.
  auto sender = [&]() -> asio::awaitable<void> {
    std::vector<uint8_t> d(size, 0x5a);
    d[0] = kData;
    uint64_t sent = 0;
    auto last_progress = Clock::now();
    uint64_t last_acked = 0;
    while (sent < bytes) {
      if (sent - acked >= kWindow) {
        // What is never acknowledged in a while was lost at the relay.
        if (acked != last_acked) {
          last_acked = acked;
          last_progress = Clock::now();
        } else if (Clock::now() - last_progress > 200ms) {
          // Lost bytes never show up in the receiver's total, so the window would stay shut for
          // good. After 200 ms without a change the whole window is written off and sending
          // resumes; the next full window sees acked differ from last_acked and restarts the
          // clock.
          acked = sent;
          continue;
        }
        progress.expires_after(20ms);
        // as_tuple returns the cancellation from on_datagram as an error code; without it that
        // ordinary wake-up would throw and end the coroutine.
        co_await progress.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      bool full = false;
      for (size_t i = 0; i < burst && sent < bytes; ++i) {
        // The last datagram is cut to what is left: 1 MiB in datagrams of 1200 is 873 full ones
        // and one of 976 bytes. n is at least 1, so the tag byte is always included.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, bytes - sent));
        if (!client->send(to, std::span<const uint8_t>(d.data(), n))) {
          full = true;
          break;
        }
        sent += n;
      }
      // A refused datagram is not counted as sent and is tried again after a short pause.
      if (full) {
        progress.expires_after(200us);
        co_await progress.async_wait(asio::as_tuple(asio::use_awaitable));
      } else {
        // There is a single thread, so the sender must yield after each burst for the client to
        // write its data and take in acknowledgements.
        co_await asio::post(io, asio::use_awaitable);
      }
    }
    f.sent = sent;
    const std::vector<uint8_t> end{kEnd};
    // The marker or its answer may be dropped like any datagram, so it is repeated every 20 ms
    // until the total arrives.
    while (!finished) {
      client->send(to, end);
      progress.expires_after(20ms);
      co_await progress.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  };
  asio::co_spawn(io, sender(), asio::detached);
  // A receiver that died never answers: stop instead of waiting forever.
  while (!finished) {
    io.run_one_for(1s);
    if (!finished && waitpid(receiver.pid, nullptr, WNOHANG) == receiver.pid) {
      // waitpid has already reaped this pid and the system may reuse it, so it must not be
      // signalled later.
      receiver.pid = -1;
      throw std::runtime_error("the receiving process ended early");
    }
  }
  // The clock stops before the report is read and the processes are shut down; it does include the
  // round trip of the end marker.
  f.seconds = seconds_since(start);
  f.sender_cpu = cpu_seconds() - cpu_before;
  f.middle_cpu = cpu_seconds_of(relay_pid) - relay_cpu_before;
  f.received = delivered;
  unsigned long long got = 0;
  if (std::sscanf(receiver.line().c_str(), "%llu %lf", &got, &f.receiver_cpu) != 2) {
    throw std::runtime_error("bad receiver report");
  }
  // got was printed at the first end marker, while delivered comes from an answer that did arrive.
  // They differ if data still came in between, and then neither is a sound figure.
  if (got != delivered) {
    throw std::runtime_error("the receiver counted " + std::to_string(got) +
                             " bytes but answered " + std::to_string(delivered));
  }
  client->close();
  // Runs what is ready without blocking, which lets the sender coroutine see finished and return.
  io.poll();
  receiver.stop();
  return f;
}

// Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads back
// for the caller.
int listen_loopback(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) {
    throw std::runtime_error("listen");
  }
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

int connect_loopback(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("connect");
  }
  return s;
}

// Runs `body` in a child process that writes "<a> <b>" to the returned pipe.
template <class Body>
pid_t fork_reporting(int& report_fd, Body body) {
  int p[2];
  if (pipe(p) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // A forked child's CPU usage starts at zero, so the body can report cpu_seconds() without
    // subtracting an earlier reading.
    const auto [a, b] = body();
    char out[128];
    const int len = std::snprintf(out, sizeof out, "%llu %.3f", a, b);
    if (write(p[1], out, static_cast<size_t>(len)) < 0) _exit(1);
    // _exit keeps the child from flushing output that main has printed but not yet flushed, which
    // would then appear twice.
    _exit(0);
  }
  close(p[1]);
  report_fd = p[0];
  return pid;
}

// Blocks until the child writes its report or exits, then closes the descriptor. A child that
// ended without a report gives {0, 0}, which check_share rejects when it is the received count.
std::pair<unsigned long long, double> read_report(int fd) {
  char line[128] = {};
  unsigned long long a = 0;
  double b = 0;
  if (read(fd, line, sizeof line - 1) > 0) std::sscanf(line, "%llu %lf", &a, &b);
  close(fd);
  return {a, b};
}

// The baseline: sender -> splice process -> receiver over loopback TCP.
Figures tcp_splice(uint64_t bytes) {
  uint16_t rx_port = 0;
  uint16_t mid_port = 0;
  // Both sockets listen before the forks, so a connection made before the other side reaches
  // accept waits in the backlog instead of being refused.
  const int rx_listen = listen_loopback(rx_port);
  const int mid_listen = listen_loopback(mid_port);
  int rx_report = -1;
  int mid_report = -1;
  const pid_t rx_pid = fork_reporting(rx_report, [&] {
    const int s = ::accept(rx_listen, nullptr, nullptr);
    std::vector<char> buf(64 << 10);
    unsigned long long total = 0;
    for (;;) {
      const ssize_t n = ::read(s, buf.data(), buf.size());
      if (n <= 0) break;
      total += static_cast<unsigned long long>(n);
    }
    return std::pair{total, cpu_seconds()};
  });
  const pid_t mid_pid = fork_reporting(mid_report, [&] {
    const int in = ::accept(mid_listen, nullptr, nullptr);
    const int out = connect_loopback(rx_port);
    std::vector<char> buf(64 << 10);
    unsigned long long total = 0;
    for (;;) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n <= 0) break;
      // write may take only part of the buffer, so the rest is offered again until all n bytes are
      // through.
      for (ssize_t at = 0; at < n;) {
        const ssize_t w = ::write(out, buf.data() + at, static_cast<size_t>(n - at));
        if (w <= 0) _exit(1);
        at += w;
      }
      total += static_cast<unsigned long long>(n);
    }
    ::shutdown(out, SHUT_WR);
    return std::pair{total, cpu_seconds()};
  });
  close(rx_listen);
  close(mid_listen);
  Figures f;
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  const int s = connect_loopback(mid_port);
  std::vector<char> chunk(64 << 10, 0x5a);
  for (uint64_t sent = 0; sent < bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - sent));
    const ssize_t w = ::write(s, chunk.data(), n);
    if (w <= 0) throw std::runtime_error("write");
    sent += static_cast<uint64_t>(w);
  }
  f.sent = bytes;
  ::shutdown(s, SHUT_WR);
  // The sender's shutdown reaches the splice as end of file, which shuts down its output in turn
  // and ends the receiver's loop. Waiting for the receiver's report thus times the last byte's
  // arrival, not just the last write.
  const auto [got, rx_cpu] = read_report(rx_report);
  f.seconds = seconds_since(start);
  f.sender_cpu = cpu_seconds() - cpu_before;
  f.received = got;
  f.receiver_cpu = rx_cpu;
  f.middle_cpu = read_report(mid_report).second;
  close(s);
  waitpid(rx_pid, nullptr, 0);
  waitpid(mid_pid, nullptr, 0);
  return f;
}

void print(const std::string& name, const Figures& f, const char* middle) {
  std::printf("%s.received: %llu bytes (%.2f %% of %llu)\n", name.c_str(),
              static_cast<unsigned long long>(f.received),
              f.sent ? 100.0 * static_cast<double>(f.received) / static_cast<double>(f.sent) : 0.0,
              static_cast<unsigned long long>(f.sent));
  std::printf("%s.time: %.3f s\n", name.c_str(), f.seconds);
  std::printf("%s.throughput: %.1f MiB/s\n", name.c_str(), mib(f.received) / f.seconds);
  std::printf("%s.sender_cpu: %.3f s\n", name.c_str(), f.sender_cpu);
  std::printf("%s.receiver_cpu: %.3f s\n", name.c_str(), f.receiver_cpu);
  std::printf("%s.%s_cpu: %.3f s\n", name.c_str(), middle, f.middle_cpu);
  std::fflush(stdout);
}

// Throws when the share that arrived cannot be right for this case.
void check_share(const std::string& name, const Figures& f, double min_share) {
  const double share =
      f.sent ? static_cast<double>(f.received) / static_cast<double>(f.sent) : 0.0;
  // With min_share 1.0 the two comparisons together demand an exact match. With 0.9, 900 of 1000
  // bytes pass and 899 fail. A size of 0 MiB, or one that is not a number, fails here too.
  if (f.sent == 0 || f.received > f.sent || share < min_share) {
    throw std::runtime_error(name + ": " + std::to_string(f.received) + " of " +
                             std::to_string(f.sent) + " bytes arrived");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "recv") == 0) return receive(argv[2]);
  const uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t bytes = size_mib << 20;
  const char* only = argc > 2 ? argv[2] : nullptr;
  // A peer that goes away then shows up as a failed write instead of killing the process. Forked
  // and spawned children inherit the setting.
  signal(SIGPIPE, SIG_IGN);
  Child relay;
  try {
    // Port 0 lets the relay choose its port, so the URL has to be taken from its start line, which
    // it writes to stderr.
    relay = Child::spawn({KORVA_RELAY_BIN, "--listen", "127.0.0.1:0", "--stun-port", "0"}, true);
    static const std::regex start_line(R"(listening on (http://127\.0\.0\.1:\d+/))");
    std::smatch m;
    // Needs to be a named string: the match results point into it until url is copied out.
    const std::string line = relay.line();
    if (!std::regex_search(line, m, start_line)) {
      throw std::runtime_error("unexpected korva-relay start line: " + line);
    }
    const std::string url = m[1];
    // Its later lines (one per client) stay in the pipe: a few per case.
    std::printf("bytes: %llu bytes per case\n", static_cast<unsigned long long>(bytes));
    // Runs whatever CASE selects, because every ratio is computed against it. Its check comes
    // before base_rate is used, so a failed baseline never becomes a divisor.
    const auto base = tcp_splice(bytes);
    print("baseline_tcp_splice", base, "splice");
    check_share("baseline_tcp_splice", base, 1.0);
    const double base_rate = mib(base.received) / base.seconds;
    struct Case {
      const char* name;
      size_t size;
      size_t burst;
    } cases[] = {
        {"relay_1200", 1200, 1},
        {"relay_1452", 1452, 1},
        {"relay_gso_10x1452", 1452, 10},
    };
    for (const auto& c : cases) {
      if (only && !std::strstr(c.name, only)) continue;
      const auto f = relay_case(url, relay.pid, bytes, c.size, c.burst);
      print(c.name, f, "relay");
      check_share(c.name, f, kMinRelayShare);
      std::printf("ratio.%s_vs_tcp_splice: %.3f x\n", c.name,
                  (mib(f.received) / f.seconds) / base_rate);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay_throughput: %s\n", e.what());
    relay.stop();
    return 1;
  }
  relay.stop();
  return 0;
}
