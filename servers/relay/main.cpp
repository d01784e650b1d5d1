// korva-relay: forwards datagrams between endpoints that cannot reach each
// other directly, and answers STUN binding requests.

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/descriptor_limit.hpp"
#include "core/error.hpp"
#include "p2p/addr.hpp"
#include "relay_server.hpp"

namespace {

// Printed by main after a UsageError. The defaults quoted here are plain text: parse_args starts
// from a default ServerOptions and overwrites what the command line names, so a changed default
// has to be changed in both places.
constexpr const char* kUsage =
    "usage: korva-relay --listen ADDR:PORT [--tls-cert FILE --tls-key FILE] [--stun-port PORT]\n"
    "                   [--max-connections N] [--max-client-connections N]\n"
    "                   [--quiet-after-secs N] [--client-queue-bytes N] [--max-queued-bytes N]\n"
    "                   [--shared-address ADDR[/BITS]=N ...]\n"
    "  --listen     address and port for HTTP(S) and WebSocket clients, e.g. 0.0.0.0:443\n"
    "  --tls-cert   PEM certificate chain; with --tls-key, clients connect over HTTPS\n"
    "  --tls-key    PEM private key\n"
    "  --stun-port  UDP port for STUN binding requests on the listen address (default 3478,\n"
    "               0 picks a free port)\n"
    "  --max-connections         open connections in all (default 10000); when full, a\n"
    "                            newcomer takes one not yet in or a quiet one of those\n"
    "                            holding as much as it would or more, else one of the\n"
    "                            address or block holding the most\n"
    "  --max-client-connections  open connections from one address (default 16); an\n"
    "                            address block holds a few times that; below three\n"
    "                            quarters of --max-connections, 8 times all that\n"
    "  --quiet-after-secs        a client that has forwarded nothing to another for this\n"
    "                            long is among the first to make room (default 30)\n"
    "  --shared-address          an address or block shared by many users (an office, a\n"
    "                            carrier's NAT): each of its addresses counts as N\n"
    "                            clients; may be given more than once\n"
    "  --client-queue-bytes      bytes held for one client; beyond it its datagrams are\n"
    "                            dropped (default 1048576)\n"
    "  --max-queued-bytes        bytes held for all clients; beyond it the client holding\n"
    "                            the most is disconnected (default 67108864)\n";

// Thrown by the parsing code and caught by type in main. It does not derive from std::exception,
// so the handler around the server's run would not catch it. An empty message means help was asked
// for.
struct UsageError {
  std::string message;
};

// Accepts plain decimal digits that fill the whole string: "3478" passes, "80x" leaves the end
// pointer short, and "65536" overflows uint16_t and comes back as an error code. 0 is a valid
// result, since --stun-port uses it to ask for a free port.
std::optional<uint16_t> parse_port(std::string_view s) {
  uint16_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Takes whole decimal numbers from 1 to 2^40: 1099511627776 passes and one more is refused. Zero
// is refused too. The flag name serves the error message.
size_t parse_count(std::string_view flag, std::string_view s) {
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v == 0 || v > (1ull << 40)) {
    throw UsageError{fmt::format("invalid {}: {}", flag, s)};
  }
  return static_cast<size_t>(v);
}

// Options may come in any order, because the checks that involve more than one of them run after
// the loop. A repeated option overwrites its earlier value, except --shared-address, which adds a
// block each time.
korva::relay_server::ServerOptions parse_args(int argc, char** argv) {
  korva::relay_server::ServerOptions o;
  bool have_listen = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Moves i forward, so the loop's own increment then skips the value. In calls such as
    // parse_count(arg, value()) this does not disturb arg, which already views the option's own
    // string.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError{fmt::format("{} needs a value", arg)};
      return argv[++i];
    };
    if (arg == "--listen") {
      auto v = value();
      auto addr = korva::p2p::parse_socket_addr(v);
      if (!addr) throw UsageError{fmt::format("invalid --listen address: {}", v)};
      o.listen = {addr->address(), addr->port()};
      have_listen = true;
    } else if (arg == "--tls-cert") {
      o.tls_cert_file = std::string(value());
    } else if (arg == "--tls-key") {
      o.tls_key_file = std::string(value());
    } else if (arg == "--stun-port") {
      auto v = value();
      auto p = parse_port(v);
      if (!p) throw UsageError{fmt::format("invalid --stun-port: {}", v)};
      o.stun_port = *p;
    } else if (arg == "--max-connections") {
      o.max_connections = parse_count(arg, value());
    } else if (arg == "--max-client-connections") {
      o.max_client_connections = parse_count(arg, value());
    } else if (arg == "--quiet-after-secs") {
      o.quiet_after = std::chrono::seconds(parse_count(arg, value()));
    } else if (arg == "--shared-address") {
      auto v = value();
      auto block = korva::servers::parse_shared_block(v);
      if (!block) throw UsageError{fmt::format("invalid --shared-address (ADDR[/BITS]=N): {}", v)};
      o.shared_blocks.push_back(*block);
    } else if (arg == "--client-queue-bytes") {
      o.client_queue_bytes = parse_count(arg, value());
    } else if (arg == "--max-queued-bytes") {
      // The relay adds a whole kMaxMessageSize to its total before comparing it with this cap, so
      // a cap smaller than one message would let no frame be queued.
      o.max_queued_bytes = parse_count(arg, value());
      // Room for a few whole messages at least.
      if (o.max_queued_bytes < (1u << 20))
        throw UsageError{"--max-queued-bytes must be at least 1048576"};
    } else if (arg == "-h" || arg == "--help") {
      // With no message, main prints the usage text without an error line and still returns 2.
      throw UsageError{};
    } else {
      throw UsageError{fmt::format("unknown argument: {}", arg)};
    }
  }
  if (!have_listen) throw UsageError{"--listen is required"};
  // One file without the other cannot serve TLS. With neither given, the server speaks plain HTTP.
  if (o.tls_cert_file.has_value() != o.tls_key_file.has_value()) {
    throw UsageError{"--tls-cert and --tls-key go together"};
  }
  return o;
}

}  // namespace

// Returns 2 for a bad command line, 1 when starting or running the server throws, and 0 after
// SIGINT or SIGTERM stops the loop.
int main(int argc, char** argv) {
  korva::relay_server::ServerOptions options;
  try {
    options = parse_args(argc, argv);
  } catch (const UsageError& e) {
    if (!e.message.empty()) std::fprintf(stderr, "korva-relay: %s\n", e.message.c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Done before the server opens its sockets. A cap of 10000 asks for 10064 descriptors; falling
  // short prints a message and startup goes on.
  korva::servers::raise_descriptor_limit("korva-relay", options.max_connections + korva::servers::kOwnDescriptors);
  try {
    // One thread runs this context. The server's shared state has no locks and relies on that.
    boost::asio::io_context io(1);
    // The constructor binds both sockets and loads the TLS files, so a busy port or an unreadable
    // key ends up in the handler below before anything is announced.
    korva::relay_server::Server server(io, options);
    server.start();
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // stop() makes io.run() return without waiting for open connections. The server is then
    // destroyed before io, which its state refers to.
    signals.async_wait([&](auto, int) { io.stop(); });
    // Read back from the sockets, because a configured port of 0 is replaced by the one the system
    // picked.
    const auto tcp = server.local_endpoint();
    const auto stun = server.stun_endpoint();
    std::fprintf(stderr, "korva-relay listening on %s://%s/ (STUN on udp %s)\n",
                 options.tls_cert_file ? "https" : "http",
                 korva::p2p::format_socket_addr({tcp.address(), tcp.port()}).c_str(),
                 korva::p2p::format_socket_addr(stun).c_str());
    std::fflush(stderr);
    io.run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", korva::Error::from(e).full_text().c_str());
    return 1;
  }
}
