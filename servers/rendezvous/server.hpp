#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api.hpp"

namespace korva::rendezvous {

struct ServerConfig {
  std::string listen = "127.0.0.1:8443";
  std::string db = ":memory:";
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  ApiConfig api;
  size_t max_body_bytes = 64 * 1024;
  // Open connections in all (0: what the descriptor limit allows).
  size_t max_connections = 0;
  // Open connections from one client address (the /64 for IPv6); a block of
  // addresses holds its share's worth (client_prefixes). Below three
  // quarters of max_connections, kRoomyFactor times that.
  size_t max_client_connections = 32;
  // A request's first byte must arrive within the first deadline (counted
  // from when the server starts waiting for it, keep-alive idling
  // included); from its first byte, its head and body within the first and
  // second deadlines together; its answer must be taken within the second.
  // Slower clients are closed. While the connections are three quarters of
  // the cap or more, the first is the shorter of the first and the third,
  // and a connection that has not finished a request for that long is
  // among the first to make room.
  std::chrono::seconds header_timeout{10};
  std::chrono::seconds body_timeout{10};
  std::chrono::seconds busy_header_timeout{3};
  // Addresses shared by many users, each counting as that many clients.
  std::vector<servers::SharedBlock> shared_blocks;
};

// "HOST:PORT" or "[V6]:PORT". Throws korva::Error.
boost::asio::ip::tcp::endpoint parse_listen_address(const std::string& text);

// The HTTP(S) front of the Api. Everything runs on the io_context's one thread.
class Server {
 public:
  // Opens the store and binds; throws korva::Error.
  Server(boost::asio::io_context& io, ServerConfig config);
  ~Server();
  boost::asio::ip::tcp::endpoint local_endpoint() const;
  void start();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace korva::rendezvous
