#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/client_limits.hpp"

namespace korva::relay_server {

struct ServerOptions {
  boost::asio::ip::tcp::endpoint listen;
  // Both set: every connection is HTTPS/WSS.
  std::optional<std::string> tls_cert_file;
  std::optional<std::string> tls_key_file;
  // 0 picks a free port.
  uint16_t stun_port = 3478;
  // Bytes of frames held for one client before its datagrams are dropped.
  size_t client_queue_bytes = 1024 * 1024;
  // Bytes of messages held for all clients together; past it the client
  // holding the most is dropped, so clients that never read cannot exhaust
  // the relay's memory.
  size_t max_queued_bytes = 64 * 1024 * 1024;
  // Open connections in all; when full, a newcomer takes one that has not
  // finished its handshake or has been quiet, else one of a client or block
  // holding more than the newcomer would (servers::ConnectionTable).
  size_t max_connections = 10000;
  // Open connections from one client address (the /64 for IPv6); a block of
  // addresses holds its share's worth (client_prefixes). While the relay is
  // below three quarters of max_connections, kRoomyFactor times that.
  size_t max_client_connections = 16;
  // A client that has forwarded nothing to another client for this long is
  // quiet: among the first to make room; one that has forwarded within it is
  // never closed for a newcomer.
  std::chrono::steady_clock::duration quiet_after = std::chrono::seconds(30);
  // Addresses shared by many users, each counting as that many clients.
  std::vector<servers::SharedBlock> shared_blocks;
};

// True for the Ed25519 public keys of small order (the all-zero key among
// them), in any of their encodings. A signature by such a key proves nothing:
// one made of zeros verifies for a good share of all messages.
bool has_small_order(const std::array<uint8_t, 32>& key);

// The relay: WebSocket clients that prove their endpoint id, datagrams
// forwarded by id, and a STUN responder. Runs on one io_context thread.
class Server {
 public:
  // Binds the TCP listener and the STUN socket; throws korva::Error (with the
  // socket's error code) when either cannot be bound.
  Server(boost::asio::io_context& io, const ServerOptions& options);
  ~Server();

  boost::asio::ip::tcp::endpoint local_endpoint() const;
  boost::asio::ip::udp::endpoint stun_endpoint() const;

  // Starts accepting; the work runs as the io_context runs.
  void start();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korva::relay_server
