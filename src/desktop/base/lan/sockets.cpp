/*
 * Wraps IPv4 UDP sockets in an object that owns the descriptor, and opens the ones LAN discovery
 * uses. Addresses and ports are in host order throughout the interface and are swapped only where
 * a kernel structure is filled or read. The two open functions try again until a socket is usable
 * or the running flag is cleared, and both wait through the same sliced pause. Setters and sends
 * report failure as false and leave the socket open, so the caller decides whether it matters.
 */
#include "desktop/base/lan/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace korva::desktop {

using boost::asio::ip::address_v4;

namespace {

sockaddr_in to_sockaddr(address_v4 address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address.to_uint());
  return sa;
}

bool set_int_option(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

constexpr auto kOpenRetryPause = std::chrono::seconds(2);

}  // namespace

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::optional<UdpSocket> UdpSocket::bind(address_v4 address, uint16_t port, bool reuse_address) {
  // The object owns the descriptor from here on, so each early return below also closes it.
  UdpSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd_ < 0) return std::nullopt;
  // Address reuse takes effect only when it is set before the bind.
  if (reuse_address && !set_int_option(socket.fd_, SOL_SOCKET, SO_REUSEADDR, 1)) {
    return std::nullopt;
  }
  const sockaddr_in sa = to_sockaddr(address, port);
  if (::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return std::nullopt;
  }
  return socket;
}

// Tells which port the system chose after a bind to port 0; 0 means the query failed.
uint16_t UdpSocket::local_port() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

bool UdpSocket::set_broadcast(bool on) { return set_int_option(fd_, SOL_SOCKET, SO_BROADCAST, on); }

bool UdpSocket::set_multicast_ttl(int ttl) {
  return set_int_option(fd_, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

// Splits the time into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A zero
// timeout means reads block without limit.
bool UdpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool UdpSocket::join_group(address_v4 group, address_v4 interface) {
  ip_mreq mreq{};
  mreq.imr_multiaddr.s_addr = htonl(group.to_uint());
  mreq.imr_interface.s_addr = htonl(interface.to_uint());
  return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
}

bool UdpSocket::send_to(std::string_view datagram, address_v4 address, uint16_t port) {
  const sockaddr_in sa = to_sockaddr(address, port);
  return ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&sa), sizeof sa) >= 0;
}

// Bytes beyond the buffer are lost, yet `length` still counts them. Compare it with the buffer
// size before reading that many bytes.
std::optional<UdpSocket::Received> UdpSocket::receive(std::span<char> buffer) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // MSG_TRUNC reports the datagram's real length, so an oversized one shows.
  const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&sa), &len);
  if (n < 0) return std::nullopt;
  return Received{static_cast<size_t>(n), address_v4(ntohl(sa.sin_addr.s_addr)),
                  ntohs(sa.sin_port)};
}

bool pause_while_running(const std::atomic<bool>& running, std::chrono::milliseconds pause) {
  constexpr auto step = std::chrono::milliseconds(100);
  for (auto waited = std::chrono::milliseconds(0); waited < pause; waited += step) {
    if (!running.load()) return false;
    // The last step is cut to what remains: a pause of 250 ms sleeps 100, 100 and 50 ms.
    std::this_thread::sleep_for(std::min(step, pause - waited));
  }
  return running.load();
}

std::optional<UdpSocket> open_lan_listener_socket(const std::atomic<bool>& running) {
  for (bool first = true;; first = false) {
    if (!first && !pause_while_running(running, kOpenRetryPause)) return std::nullopt;
    // The first round skips the pause, so the flag needs its own check here.
    if (!running.load()) return std::nullopt;
    auto socket = UdpSocket::bind(address_v4::any(), kLanDiscoveryPort, true);
    // A socket that was bound but refused broadcast is closed at the end of this round, before the
    // next attempt binds the port again.
    if (!socket || !socket->set_broadcast(true)) continue;
    int joined = 0;
    for (const BroadcastTarget& target : list_broadcast_targets()) {
      if (socket->join_group(address_v4(kLanDiscoveryGroup), target.local)) ++joined;
    }
    // With no adapter listed, or none that could join, the system picks the interface for the
    // group.
    if (joined == 0) socket->join_group(address_v4(kLanDiscoveryGroup), address_v4::any());
    socket->set_multicast_ttl(1);
    return socket;
  }
}

std::optional<UdpSocket> open_lan_announce_socket(const std::atomic<bool>& running) {
  for (bool first = true;; first = false) {
    if (!first && !pause_while_running(running, kOpenRetryPause)) return std::nullopt;
    if (!running.load()) return std::nullopt;
    // Port 0 lets the system choose, so this socket does not compete with the listener for the
    // discovery port.
    auto socket = UdpSocket::bind(address_v4::any(), 0);
    if (!socket) continue;
    socket->set_multicast_ttl(1);
    socket->set_broadcast(true);
    return socket;
  }
}

// With two targets each datagram is sent four times, so one neighbour may receive several copies.
void send_to_all_destinations(UdpSocket& socket, std::string_view datagram,
                              const std::vector<BroadcastTarget>& targets) {
  socket.send_to(datagram, address_v4(kLanDiscoveryGroup), kLanDiscoveryPort);
  for (const BroadcastTarget& target : targets) {
    socket.send_to(datagram, target.broadcast, kLanDiscoveryPort);
  }
  socket.send_to(datagram, address_v4(kLimitedBroadcast), kLanDiscoveryPort);
}

void send_lan_probe(UdpSocket& socket, const std::vector<BroadcastTarget>& targets) {
  // Sending to a broadcast address is refused without this option, and a caller may pass a freshly
  // bound socket.
  socket.set_broadcast(true);
  send_to_all_destinations(socket, kLanProbe, targets);
}

}  // namespace korva::desktop
