#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/runtime.hpp"
#include "p2p/addr.hpp"
#include "p2p/key.hpp"

namespace korva::p2p::relay {

struct ClientOptions {
  // "http://host:port/" (loopback tests) or "https://host/"; ws and wss work too.
  RelayUrl url;
  SecretKey secret;
  // Bytes of outgoing frames held while the connection is slow or down;
  // datagrams beyond it are dropped.
  size_t queue_bytes = 1024 * 1024;
  std::chrono::milliseconds ping_interval{std::chrono::seconds(15)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds min_backoff{std::chrono::milliseconds(200)};
  std::chrono::milliseconds max_backoff{std::chrono::seconds(10)};
  // A PEM certificate trusted besides the system store (tests only).
  std::string extra_ca_pem;
};

struct ClientHandlers {
  std::function<void(const EndpointId& from, std::span<const uint8_t> datagram)> on_datagram;
  std::function<void(const EndpointId& peer)> on_peer_gone;
  // Called with true once authenticated, false when the connection is lost.
  std::function<void(bool online)> on_online;
};

// A connection to one relay server: proves our endpoint id, then carries
// datagrams to and from other endpoints by id. Reconnects with backoff until
// closed. Every member and handler runs on the executor given to create()
// (the endpoint's strand); nothing here is thread-safe on its own.
class Client {
 public:
  static std::shared_ptr<Client> create(boost::asio::any_io_executor ex, ClientOptions options,
                                        ClientHandlers handlers);
  ~Client();

  void start();
  // Stops reconnecting and drops the connection; handlers are not called after.
  void close();

  // Queues one datagram for `to`. False when it was dropped: the queue is
  // full, the datagram's size is outside 1..kMaxDatagramSize, or the client
  // is closed. Datagrams queued while connecting go out once connected.
  bool send(const EndpointId& to, std::span<const uint8_t> datagram);

  const RelayUrl& url() const;
  bool online() const;
  // True while authenticated to the relay; readable from any thread. Its
  // changed() turns false once the client is gone.
  WatchReceiver<bool> online_watch() const;
  // Completes once authenticated (at once when already); throws korva::Error
  // when the client is closed first.
  Task<void> wait_online() const;
  // Round trip of the last answered ping.
  std::optional<std::chrono::microseconds> latency() const;
  // Our address as the relay sees the connection.
  std::optional<UdpAddr> observed_address() const;
  // The relay's STUN port as told in its challenge; 0 before or when it has none.
  uint16_t stun_port() const;
  uint64_t dropped_datagrams() const;
  // Why the last connection attempt or connection ended; empty when none did.
  std::string last_error() const;

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace korva::p2p::relay
