#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korva::test {

using Bytes = std::vector<std::uint8_t>;

// A UDP server on 127.0.0.1 (any free port) answering each datagram from its
// own thread. Every request is recorded byte for byte.
class FakeUdpServer {
 public:
  // The answer to a request, or nothing for silence.
  using Handler = std::function<std::optional<Bytes>(const Bytes& request)>;
  // Replaces the normal answer of one request.
  using Script =
      std::function<std::optional<Bytes>(const Bytes& request, std::optional<Bytes> normal)>;

  explicit FakeUdpServer(Handler handler);
  ~FakeUdpServer();
  FakeUdpServer(const FakeUdpServer&) = delete;
  FakeUdpServer& operator=(const FakeUdpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<Bytes> requests() const;
  // Waits until at least `n` requests arrived.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The next request is answered by `script` instead (scripts queue up).
  void script(Script script);
  // The next request gets `reply` (nothing: silence) whatever it asks.
  void script_reply(std::optional<Bytes> reply);

 private:
  void loop();

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Bytes> requests_;
  std::deque<Script> scripts_;
  std::thread thread_;
};

// A NAT-PMP gateway: grants the suggested port (or the next free one) with a
// set lifetime and tells its public address.
class FakeNatPmpGateway {
 public:
  FakeNatPmpGateway();
  std::uint16_t port() const { return server_.port(); }
  FakeUdpServer& server() { return server_; }

  void set_public_ip(std::array<std::uint8_t, 4> ip);
  void set_lifetime(std::uint32_t seconds);
  void set_next_port(std::uint16_t port);

  static Bytes address_reply(std::array<std::uint8_t, 4> ip, std::uint16_t result = 0);
  static Bytes mapping_reply(std::uint8_t opcode, std::uint16_t result, std::uint16_t internal,
                             std::uint16_t external, std::uint32_t lifetime);

 private:
  std::optional<Bytes> answer(const Bytes& req);

  std::mutex mutex_;
  std::array<std::uint8_t, 4> public_ip_{203, 0, 113, 7};
  std::uint32_t lifetime_ = 7200;
  std::uint16_t next_port_ = 45000;
  FakeUdpServer server_;
};

// A PCP gateway: answers ANNOUNCE, and MAP with the request's nonce and the
// suggested port (or the next free one).
class FakePcpGateway {
 public:
  FakePcpGateway();
  std::uint16_t port() const { return server_.port(); }
  FakeUdpServer& server() { return server_; }

  void set_public_ip(std::array<std::uint8_t, 4> ip);
  void set_lifetime(std::uint32_t seconds);
  void set_next_port(std::uint16_t port);

 private:
  std::optional<Bytes> answer(const Bytes& req);

  std::mutex mutex_;
  std::array<std::uint8_t, 4> public_ip_{198, 51, 100, 4};
  std::uint32_t lifetime_ = 3600;
  std::uint16_t next_port_ = 46000;
  FakeUdpServer server_;
};

}  // namespace korva::test
