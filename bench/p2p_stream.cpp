// 1 GiB over one QUIC stream between two processes on loopback, directly and
// through a local korva-relay with direct datagrams blocked, next to a plain
// UDP blast of the same bytes measured in the same run. The blast batches as
// the endpoint does (GSO sends of up to 64 KiB, GRO reads), so the baseline is
// no weaker than what it is compared with. Throughput counts bytes received;
// a run that delivers fewer bytes than it sent fails (exit 1).
//
//   p2p_stream [MiB]          runs every measurement (default 1024 MiB)
//   p2p_stream [MiB] direct   only the direct QUIC run (for bench/transfer)
//   p2p_stream [MiB] direct shared
//                             the same, the sender handing its buffer to the
//                             stream (write_shared) instead of having it copied
//   p2p_stream serve [RELAY]  the accepting side, started by the above

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "p2p/endpoint.hpp"

namespace {

using korva::Task;
using namespace korva::p2p;
using Clock = std::chrono::steady_clock;

constexpr const char* kAlpn = "korva-line/0";
constexpr size_t kDatagram = 1452;  // what QUIC puts in one datagram on loopback
// Datagrams per GSO send: as many as fit in one 64 KiB UDP payload.
constexpr size_t kGsoSegments = 65000 / kDatagram;
// The blast baseline must deliver at least this share to mean anything.
constexpr double kMinUdpShare = 0.5;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// With a relay URL: only that relay, and every direct datagram dropped.
EndpointConfig loopback_config(const std::string& relay = {}) {
  EndpointConfig c;
  c.alpns = {kAlpn};
  c.relay_mode = RelayMode::disabled();
  if (!relay.empty()) {
    c.relay_mode = RelayMode::custom({RelayUrl::parse(relay)});
    c.test.block_direct = true;
  }
  c.bind_addr_v4 = UdpAddr(boost::asio::ip::address_v4::loopback(), 0);
  c.bind_ipv6 = false;
  c.port_mapping = false;
  return c;
}

// The accepting side: prints "<id> <port>" (once online at the relay, if
// any), reads the stream to its end, answers with its end, then prints
// "<bytes> <cpu seconds>".
int serve(const std::string& relay) {
  korva::Runtime rt(2);
  auto ep = Endpoint::bind(rt.executor(), loopback_config(relay));
  if (!relay.empty()) {
    auto wait = [&]() -> Task<void> { co_await ep->online(); };
    rt.block_on(korva::with_timeout(std::chrono::seconds(10), wait()));
  }
  std::printf("%s %u\n", ep->id().to_hex().c_str(), ep->local_addr_v4()->port());
  std::fflush(stdout);
  auto body = [&]() -> Task<uint64_t> {
    auto conn = co_await ep->accept();
    if (!conn) co_return 0;
    auto s = co_await conn->accept_bi();
    std::vector<uint8_t> buf(1 << 20);
    uint64_t total = 0;
    for (;;) {
      auto n = co_await s.recv.read(buf);
      if (!n) break;
      total += *n;
    }
    co_await s.send.finish();
    auto ended = co_await conn->closed();
    (void)ended;
    co_await ep->close();
    co_return total;
  };
  const uint64_t total = rt.block_on(body());
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(total), cpu_seconds());
  return 0;
}

struct QuicResult {
  double seconds = 0;
  double client_cpu = 0;
  double server_cpu = 0;
  uint64_t received = 0;
};

QuicResult quic_run(uint64_t bytes, const std::string& relay = {}, bool shared = false) {
  // popen runs a shell, so name our own binary rather than /proc/self/exe.
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) throw std::runtime_error("cannot find our own binary");
  self[len] = 0;
  const std::string cmd = "'" + std::string(self) + "' serve " + relay;
  FILE* child = popen(cmd.c_str(), "r");
  if (!child) throw std::runtime_error("cannot start the serving process");
  char line[256];
  if (!std::fgets(line, sizeof line, child)) throw std::runtime_error("serving process died");
  char id_hex[80];
  unsigned port = 0;
  if (std::sscanf(line, "%79s %u", id_hex, &port) != 2) throw std::runtime_error("bad address");
  EndpointAddr addr(EndpointId::parse(id_hex));
  addr.addrs.insert(UdpAddr(boost::asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)));
  if (!relay.empty()) addr.addrs.insert(RelayUrl::parse(relay));

  QuicResult r;
  const double cpu_before = cpu_seconds();
  {
    korva::Runtime rt(2);
    auto ep = Endpoint::bind(rt.executor(), loopback_config(relay));
    auto body = [&]() -> Task<double> {
      auto conn = co_await ep->connect(addr, kAlpn);
      auto s = co_await conn.open_bi();
      const auto chunk = std::make_shared<const std::vector<uint8_t>>(1 << 20, 0x5a);
      const auto start = Clock::now();
      for (uint64_t sent = 0; sent < bytes; sent += chunk->size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk->size(), bytes - sent));
        const std::span<const uint8_t> part(chunk->data(), n);
        if (shared) {
          SharedBytes handed{chunk, part};
          co_await s.send.write_shared(std::move(handed));
        } else {
          co_await s.send.write_all(part);
        }
      }
      co_await s.send.finish();
      // The peer ends its half once it has read everything.
      std::vector<uint8_t> buf(4096);
      while (co_await s.recv.read(buf)) {
      }
      const double took = seconds_since(start);
      conn.close(0, "done");
      co_await ep->close();
      co_return took;
    };
    r.seconds = rt.block_on(body());
  }
  r.client_cpu = cpu_seconds() - cpu_before;
  unsigned long long got = 0;
  double server_cpu = 0;
  if (std::fgets(line, sizeof line, child) &&
      std::sscanf(line, "%llu %lf", &got, &server_cpu) == 2) {
    r.received = got;
    r.server_cpu = server_cpu;
  }
  pclose(child);
  return r;
}

struct UdpResult {
  double seconds = 0;
  double sender_cpu = 0;
  double receiver_cpu = 0;
  uint64_t received = 0;
};

// The same bytes as plain datagrams from one socket to another in a child
// process, no crypto, no acknowledgements, no congestion control.
UdpResult udp_blast(uint64_t bytes) {
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int big = 8 << 20;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t alen = sizeof a;
  getsockname(rx, reinterpret_cast<sockaddr*>(&a), &alen);
  int report[2];
  if (pipe(report) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    int one = 1;
    setsockopt(rx, SOL_UDP, UDP_GRO, &one, sizeof one);
    std::vector<uint8_t> buf(65536);
    uint64_t total = 0;
    pollfd p{rx, POLLIN, 0};
    // Ends on the one-byte end marker, or after a second of silence. With GRO
    // one read holds a run of datagrams.
    while (::poll(&p, 1, 1000) > 0) {
      ssize_t n;
      while ((n = ::recv(rx, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) {
        if (n == 1) break;
        total += static_cast<uint64_t>(n);
      }
      if (n == 1) break;
    }
    char out[128];
    const int len = std::snprintf(out, sizeof out, "%llu %.3f",
                                  static_cast<unsigned long long>(total), cpu_seconds());
    if (write(report[1], out, static_cast<size_t>(len)) < 0) _exit(1);
    _exit(0);
  }
  close(report[1]);
  close(rx);
  int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  setsockopt(tx, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
  ::connect(tx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<uint8_t> d(kDatagram * kGsoSegments, 0x5a);
  UdpResult r;
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  bool gso = true;
  for (uint64_t sent = 0; sent < bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(d.size(), bytes - sent));
    iovec iov{d.data(), n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(uint16_t))] = {};
    if (gso && n > kDatagram) {
      msg.msg_control = cbuf;
      msg.msg_controllen = sizeof cbuf;
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_UDP;
      cm->cmsg_type = UDP_SEGMENT;
      cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const auto seg = static_cast<uint16_t>(kDatagram);
      std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
    } else if (n > kDatagram) {
      iov.iov_len = kDatagram;  // no GSO on this route: one datagram per call
    }
    const ssize_t w = ::sendmsg(tx, &msg, 0);
    if (w > 0) {
      sent += static_cast<uint64_t>(w);
    } else if (w < 0 && errno == EIO && gso) {
      gso = false;
    }
  }
  for (int i = 0; i < 20; ++i) {
    ::send(tx, "E", 1, 0);
    usleep(1000);
  }
  char line[128] = {};
  const ssize_t got = read(report[0], line, sizeof line - 1);
  r.seconds = seconds_since(start);
  r.sender_cpu = cpu_seconds() - cpu_before;
  if (got > 0) {
    unsigned long long total = 0;
    std::sscanf(line, "%llu %lf", &total, &r.receiver_cpu);
    r.received = total;
  }
  waitpid(pid, nullptr, 0);
  close(report[0]);
  close(tx);
  return r;
}

double mib(uint64_t b) { return static_cast<double>(b) / (1024.0 * 1024.0); }

#ifdef KORVA_RELAY_BIN
// A korva-relay on 127.0.0.1 for the relayed run.
struct RelayChild {
  pid_t pid = -1;
  FILE* err = nullptr;
  std::string url;

  RelayChild() {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      dup2(p[1], 2);
      close(p[0]);
      close(p[1]);
      execl(KORVA_RELAY_BIN, KORVA_RELAY_BIN, "--listen", "127.0.0.1:0", "--stun-port", "0",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[1]);
    err = fdopen(p[0], "r");
    char line[512];
    std::smatch m;
    static const std::regex start(R"(listening on (http://127\.0\.0\.1:\d+/))");
    std::string text;
    if (std::fgets(line, sizeof line, err)) text = line;
    if (!std::regex_search(text, m, start)) {
      throw std::runtime_error("unexpected korva-relay start line: " + text);
    }
    url = m[1];
  }
  ~RelayChild() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (err) fclose(err);
  }

  double cpu() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // After the command come the state (field 3) and so on; utime and stime are 14 and 15.
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
};
#endif

// A run whose bytes did not all arrive has no figure to show.
void require_all(const char* name, uint64_t received, uint64_t bytes) {
  if (received != bytes) {
    throw std::runtime_error(std::string(name) + ": " + std::to_string(received) + " of " +
                             std::to_string(bytes) + " bytes arrived");
  }
}

void print_quic(const char* name, const QuicResult& q) {
  std::printf("%s.received: %llu bytes\n", name, static_cast<unsigned long long>(q.received));
  std::printf("%s.time: %.3f s\n", name, q.seconds);
  std::printf("%s.throughput: %.1f MiB/s\n", name, mib(q.received) / q.seconds);
  std::printf("%s.sender_cpu: %.3f s\n", name, q.client_cpu);
  std::printf("%s.receiver_cpu: %.3f s\n", name, q.server_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) return serve(argc > 2 ? argv[2] : "");
  const uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const bool direct_only = argc > 2 && std::strcmp(argv[2], "direct") == 0;
  const bool shared = direct_only && argc > 3 && std::strcmp(argv[3], "shared") == 0;
  const uint64_t bytes = size_mib << 20;
  if (bytes == 0) {
    std::fprintf(stderr, "usage: p2p_stream [MiB [direct [shared]]] | serve [RELAY]\n");
    return 2;
  }
  try {
    std::printf("p2p_stream.bytes: %llu bytes\n", static_cast<unsigned long long>(bytes));
    const auto quic = quic_run(bytes, {}, shared);
    print_quic("p2p_stream", quic);
    std::fflush(stdout);
    require_all("p2p_stream", quic.received, bytes);
    if (direct_only) return 0;
    const double quic_rate = mib(quic.received) / quic.seconds;
    const auto udp = udp_blast(bytes);
    const double udp_share = static_cast<double>(udp.received) / static_cast<double>(bytes);
    const double udp_rate = mib(udp.received) / udp.seconds;
    std::printf("baseline_udp_blast.time: %.3f s\n", udp.seconds);
    std::printf("baseline_udp_blast.delivered: %.1f %%\n", 100.0 * udp_share);
    std::printf("baseline_udp_blast.throughput: %.1f MiB/s\n", udp_rate);
    std::printf("baseline_udp_blast.sender_cpu: %.3f s\n", udp.sender_cpu);
    std::printf("baseline_udp_blast.receiver_cpu: %.3f s\n", udp.receiver_cpu);
    std::fflush(stdout);
    if (udp_share < kMinUdpShare) {
      throw std::runtime_error("baseline_udp_blast: too little arrived to compare with");
    }
    std::printf("ratio.throughput_vs_udp_blast: %.3f x\n", quic_rate / udp_rate);
    std::fflush(stdout);
#ifdef KORVA_RELAY_BIN
    RelayChild relay;
    const double relay_cpu_before = relay.cpu();
    const auto relayed = quic_run(bytes, relay.url);
    const double relay_cpu = relay.cpu() - relay_cpu_before;
    print_quic("p2p_stream_relayed", relayed);
    std::printf("p2p_stream_relayed.relay_cpu: %.3f s\n", relay_cpu);
    std::fflush(stdout);
    require_all("p2p_stream_relayed", relayed.received, bytes);
    const double relayed_rate = mib(relayed.received) / relayed.seconds;
    std::printf("ratio.relayed_vs_direct: %.3f x\n", relayed_rate / quic_rate);
    std::printf("ratio.relayed_vs_udp_blast: %.3f x\n", relayed_rate / udp_rate);
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "p2p_stream: %s\n", e.what());
    return 1;
  }
  return 0;
}
