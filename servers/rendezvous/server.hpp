#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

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
  // addresses holds its share's worth (client_prefixes).
  size_t max_client_connections = 32;
  // A request's head must arrive within this (counted from when the server
  // starts waiting for it, keep-alive idling included), and its body within
  // the second deadline after that; slower senders are closed. While the
  // connections are three quarters of the cap or more, the head gets the
  // shorter of the first and the third.
  std::chrono::seconds header_timeout{10};
  std::chrono::seconds body_timeout{10};
  std::chrono::seconds busy_header_timeout{3};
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
