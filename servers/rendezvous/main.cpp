// korva-rendezvous: the rendezvous and identity service (rooms under pairing
// codes, identity records), HTTP or HTTPS, stored in SQLite.
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/descriptor_limit.hpp"
#include "core/error.hpp"
#include "server.hpp"

namespace {

constexpr const char* kUsage =
    "usage: korva-rendezvous --listen ADDR:PORT --db FILE|:memory: [--tls-cert FILE --tls-key "
    "FILE]\n"
    "         [--room-ttl-secs N] [--min-poll-interval-ms N] [--online-window-secs N]\n"
    "         [--identity-ttl-secs N] [--max-connections N] [--max-client-connections N]\n"
    "         [--header-timeout-secs N] [--busy-header-timeout-secs N] [--body-timeout-secs N]\n"
    "         [--requests-per-min N]"
    " [--misses-per-min N] [--rooms-per-hour N] [--identities-per-hour N]\n"
    "         [--global-misses-per-min N] [--max-rooms N] [--max-identities N]\n"
    "         [--shared-address ADDR[/BITS]=N ...]\n";

// Takes digits only, so signs and spaces are refused. The cap of 12 characters keeps the value at
// 999999999999 or less, which std::stoull can hold; its own exceptions would pass by main's first
// handler, which catches only korva::Error.
unsigned long long number(const std::string& flag, const std::string& text) {
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw korva::Error(flag + " needs a whole number, got " + text);
  }
  return std::stoull(text);
}

// For options where 0 will not do: a timeout of 0 would be over at once, and a max_connections of
// 0 stands for "not given" in main and in the server.
unsigned long long positive(const std::string& flag, const std::string& text) {
  auto n = number(flag, text);
  if (n == 0) throw korva::Error(flag + " must be at least 1");
  return n;
}

// The bound makes the cast to unsigned lossless: 1000000 passes, 1000001 throws. 0 passes too, as
// the rate limits read it as no limit.
unsigned limit(const std::string& flag, const std::string& text) {
  auto n = number(flag, text);
  if (n > 1000000) throw korva::Error(flag + " must be at most 1000000");
  return static_cast<unsigned>(n);
}

// Walks argv in pairs of flag and value. A repeated option overwrites the earlier value, except
// --shared-address, which adds one block each time. Whether the listen address parses and both TLS
// options were given is checked later, by the Server constructor.
korva::rendezvous::ServerConfig parse_args(int argc, char** argv) {
  korva::rendezvous::ServerConfig cfg;
  bool have_listen = false, have_db = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // Help is the one option without a value, so it is handled before this check.
    if (i + 1 >= argc) throw korva::Error(flag + " needs a value");
    std::string value = argv[++i];
    if (flag == "--listen") {
      cfg.listen = value;
      have_listen = true;
    } else if (flag == "--db") {
      cfg.db = value;
      have_db = true;
    } else if (flag == "--tls-cert") {
      cfg.tls_cert = value;
    } else if (flag == "--tls-key") {
      cfg.tls_key = value;
    } else if (flag == "--room-ttl-secs") {
      cfg.api.room_ttl = std::chrono::seconds(number(flag, value));
    } else if (flag == "--min-poll-interval-ms") {
      cfg.api.min_poll_interval = std::chrono::milliseconds(number(flag, value));
    } else if (flag == "--online-window-secs") {
      cfg.api.online_window = std::chrono::seconds(number(flag, value));
    } else if (flag == "--identity-ttl-secs") {
      cfg.api.identity_ttl = std::chrono::seconds(number(flag, value));
    } else if (flag == "--max-connections") {
      cfg.max_connections = positive(flag, value);
    } else if (flag == "--max-client-connections") {
      cfg.max_client_connections = positive(flag, value);
    } else if (flag == "--header-timeout-secs") {
      cfg.header_timeout = std::chrono::seconds(positive(flag, value));
    } else if (flag == "--busy-header-timeout-secs") {
      cfg.busy_header_timeout = std::chrono::seconds(positive(flag, value));
    } else if (flag == "--body-timeout-secs") {
      cfg.body_timeout = std::chrono::seconds(positive(flag, value));
    } else if (flag == "--requests-per-min") {
      cfg.api.requests_per_min = limit(flag, value);
    } else if (flag == "--misses-per-min") {
      cfg.api.misses_per_min = limit(flag, value);
    } else if (flag == "--rooms-per-hour") {
      cfg.api.rooms_per_hour = limit(flag, value);
    } else if (flag == "--identities-per-hour") {
      cfg.api.identities_per_hour = limit(flag, value);
    } else if (flag == "--global-misses-per-min") {
      cfg.api.global_misses_per_min = limit(flag, value);
    } else if (flag == "--max-rooms") {
      cfg.api.max_rooms = positive(flag, value);
    } else if (flag == "--max-identities") {
      cfg.api.max_identities = positive(flag, value);
    } else if (flag == "--shared-address") {
      auto block = korva::servers::parse_shared_block(value);
      if (!block) throw korva::Error(flag + " needs ADDR[/BITS]=N, got " + value);
      cfg.shared_blocks.push_back(*block);
    } else {
      throw korva::Error("unknown option " + flag);
    }
  }
  if (!have_listen || !have_db) throw korva::Error("--listen and --db are required");
  return cfg;
}

}  // namespace

// Returns 2 for a bad command line, along with the usage text, 1 when the server cannot start or
// fails while running, and 0 after a stop by signal.
int main(int argc, char** argv) {
  korva::rendezvous::ServerConfig cfg;
  try {
    cfg = parse_args(argc, argv);
  } catch (const korva::Error& e) {
    std::fprintf(stderr, "korva-rendezvous: %s\n%s", e.full_text().c_str(), kUsage);
    return 2;
  }
  // Without --max-connections the server takes what the raised limit allows.
  const size_t wanted =
      cfg.max_connections ? cfg.max_connections + korva::servers::kOwnDescriptors : 0;
  // Has to come before the Server is built: with max_connections at 0, its constructor sizes the
  // connection table from what the descriptors allow at that moment.
  korva::servers::raise_descriptor_limit("korva-rendezvous", wanted);
  try {
    // Only this thread runs the io_context, which the Api relies on, as it is not thread-safe.
    boost::asio::io_context io(1);
    korva::rendezvous::Server server(io, cfg);
    server.start();
    auto ep = server.local_endpoint();
    std::string addr = ep.address().to_string();
    // Brackets keep the port apart from the colons of an IPv6 address: ::1 and 8080 print as
    // [::1]:8080.
    if (ep.address().is_v6()) addr = "[" + addr + "]";
    std::printf("listening on %s:%u\n", addr.c_str(), static_cast<unsigned>(ep.port()));
    // Stdout is usually fully buffered when it is a pipe or a file, so without the flush a process
    // waiting for this line would not see it.
    std::fflush(stdout);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // Makes io.run() return without waiting for open sessions; their suspended coroutines are
    // destroyed together with io.
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korva-rendezvous: %s\n", korva::Error::from(e).full_text().c_str());
    return 1;
  }
  return 0;
}
