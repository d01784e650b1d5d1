#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva::test {

// A real korva-rendezvous process on 127.0.0.1, stopped when this goes away.
class RendezvousServer {
 public:
  struct Options {
    // 0: an ephemeral port.
    uint16_t port = 0;
    // Where it listens; "::" also takes IPv4 (as mapped addresses), so
    // base_url() stays right.
    std::string listen_host = "127.0.0.1";
    std::string db = ":memory:";
    // Both or neither: serve HTTPS with these PEM files.
    std::string tls_cert;
    std::string tls_key;
    // Further flags, e.g. {"--room-ttl-secs", "2"}.
    std::vector<std::string> extra_args;

    // Clients may poll a waiting room as often as they like.
    static Options without_poll_limit() {
      Options o;
      o.extra_args = {"--min-poll-interval-ms", "0"};
      return o;
    }
  };

  RendezvousServer();
  explicit RendezvousServer(Options options);
  ~RendezvousServer();
  RendezvousServer(const RendezvousServer&) = delete;
  RendezvousServer& operator=(const RendezvousServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https).
  std::string base_url() const;
  int pid() const { return pid_; }
  // Ends the process (SIGTERM) and waits for it.
  void stop();

 private:
  Options options_;
  int pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace korva::test
