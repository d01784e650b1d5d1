#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/base/lan/datagrams.hpp"

namespace korva::desktop {

// A blocking IPv4 UDP socket; closed when it goes away.
class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) : fd_(fd) {}
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;

  // A socket bound to `address`:`port`; none when any step fails.
  static std::optional<UdpSocket> bind(boost::asio::ip::address_v4 address, uint16_t port,
                                       bool reuse_address = false);

  int fd() const { return fd_; }
  uint16_t local_port() const;
  bool set_broadcast(bool on);
  bool set_multicast_ttl(int ttl);
  bool set_read_timeout(std::chrono::milliseconds timeout);
  bool join_group(boost::asio::ip::address_v4 group, boost::asio::ip::address_v4 interface);

  bool send_to(std::string_view datagram, boost::asio::ip::address_v4 address, uint16_t port);

  struct Received {
    // The datagram's full length, which may exceed the buffer.
    size_t length = 0;
    boost::asio::ip::address_v4 from;
    uint16_t from_port = 0;
  };
  // One datagram into `buffer`; errno is kept on failure.
  std::optional<Received> receive(std::span<char> buffer);

 private:
  int fd_ = -1;
};

// Waits up to `pause` in short steps; false as soon as `running` is cleared.
bool pause_while_running(const std::atomic<bool>& running, std::chrono::milliseconds pause);

// Port 47777 with address reuse and broadcast, the discovery group joined,
// blocking reads; retried every 2 s; none once `running` is cleared.
std::optional<UdpSocket> open_lan_listener_socket(const std::atomic<bool>& running);

// Any port, multicast TTL 1, broadcast on; retried every 2 s; none once
// `running` is cleared.
std::optional<UdpSocket> open_lan_announce_socket(const std::atomic<bool>& running);

// The group, then each target's broadcast address, then 255.255.255.255, all
// on the discovery port; a failed send does not stop the others.
void send_to_all_destinations(UdpSocket& socket, std::string_view datagram,
                              const std::vector<BroadcastTarget>& targets);

// Broadcast on, then the probe to all destinations.
void send_lan_probe(UdpSocket& socket, const std::vector<BroadcastTarget>& targets);

}  // namespace korva::desktop
