/*
 * Runs a loopback UDP server on its own thread and builds NAT-PMP and PCP gateways on top of it.
 * For each datagram the loop records the request, takes the next queued script if there is one,
 * asks the handler for the normal answer and sends what results. The gateways' answer methods are
 * such handlers: they check the request and build the reply byte by byte. The server's mutex
 * guards requests and scripts, while each gateway has a second one for its settings.
 */
#include "support/fake_gateway_udp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace korva::test {

FakeUdpServer::FakeUdpServer(Handler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("fake gateway: no socket");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd_);
    throw std::runtime_error("fake gateway: bind failed");
  }
  // Port 0 was bound, so the kernel's choice is read back here, before the thread starts and
  // port() can be asked.
  socklen_t len = sizeof(sa);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { loop(); });
}

FakeUdpServer::~FakeUdpServer() {
  // The loop polls for 20 ms at a time, so it soon sees the flag. The socket is closed after the
  // join because the loop still uses it.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void FakeUdpServer::loop() {
  std::array<std::uint8_t, 4096> buf{};
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    Bytes req(buf.begin(), buf.begin() + n);
    std::optional<Script> script;
    {
      std::lock_guard lock(mutex_);
      // Recording and taking a script share one lock, so scripts are used up in the order in which
      // requests arrive.
      requests_.push_back(req);
      if (!scripts_.empty()) {
        script = std::move(scripts_.front());
        scripts_.pop_front();
      }
    }
    // Waiters can wake before the reply has been sent, so a recorded request does not mean an
    // answered one.
    cv_.notify_all();
    // Called without the lock, so requests() is not held up by a handler. It runs even when a
    // script replaces its answer, so its side effects, such as moving next_port_ on, still happen.
    auto reply = handler_(req);
    if (script) reply = (*script)(req, std::move(reply));
    if (reply) {
      ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
}

std::vector<Bytes> FakeUdpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeUdpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeUdpServer::script(Script script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
}

void FakeUdpServer::script_reply(std::optional<Bytes> reply) {
  script([reply](const Bytes&, std::optional<Bytes>) { return reply; });
}

namespace {

// Network byte order, high byte first: 0x1234 is appended as 0x12, 0x34.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}
// There is no bounds check: callers test the request's size before reading fields.
std::uint16_t get16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{get16(b, at)} << 16) | get16(b, at + 2);
}

}  // namespace

// NAT-PMP ---------------------------------------------------------------------

FakeNatPmpGateway::FakeNatPmpGateway()
    : server_([this](const Bytes& req) { return answer(req); }) {}

void FakeNatPmpGateway::set_public_ip(std::array<std::uint8_t, 4> ip) {
  std::lock_guard lock(mutex_);
  public_ip_ = ip;
}
void FakeNatPmpGateway::set_lifetime(std::uint32_t seconds) {
  std::lock_guard lock(mutex_);
  lifetime_ = seconds;
}
void FakeNatPmpGateway::set_next_port(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  next_port_ = port;
}

// Twelve bytes: version 0, opcode 0 with the reply bit 0x80, a 2-byte result, a fixed 4-byte epoch
// time and the address.
Bytes FakeNatPmpGateway::address_reply(std::array<std::uint8_t, 4> ip, std::uint16_t result) {
  Bytes b{0, 0x80};
  put16(b, result);
  put32(b, 1000);
  b.insert(b.end(), ip.begin(), ip.end());
  return b;
}

Bytes FakeNatPmpGateway::mapping_reply(std::uint8_t opcode, std::uint16_t result,
                                       std::uint16_t internal, std::uint16_t external,
                                       std::uint32_t lifetime) {
  Bytes b{0, static_cast<std::uint8_t>(0x80 | opcode)};
  put16(b, result);
  put32(b, 1000);
  put16(b, internal);
  put16(b, external);
  put32(b, lifetime);
  return b;
}

std::optional<Bytes> FakeNatPmpGateway::answer(const Bytes& req) {
  std::lock_guard lock(mutex_);
  // A request starting 2, 1 gets 0, 0x81 and result 1, which tells a PCP client that NAT-PMP is
  // spoken here.
  if (req.size() >= 2 && req[0] != 0) {  // another version: "unsupported version"
    Bytes b{0, static_cast<std::uint8_t>(0x80 | req[1]), 0, 1, 0, 0, 0, 0};
    return b;
  }
  if (req.size() == 2 && req[1] == 0) return address_reply(public_ip_);
  if (req.size() == 12 && (req[1] == 1 || req[1] == 2)) {
    std::uint16_t internal = get16(req, 4);
    std::uint16_t suggested = get16(req, 6);
    std::uint32_t lifetime = get32(req, 8);
    // Lifetime 0 asks for deletion; it is confirmed with port and lifetime 0 and leaves next_port_
    // alone.
    if (lifetime == 0) return mapping_reply(req[1], 0, internal, 0, 0);
    // No grants are remembered, so a suggested port is given even if it was given before. Without
    // suggestions the default start yields 45000, then 45001. The requested lifetime is not used;
    // lifetime_ is granted.
    std::uint16_t external = suggested != 0 ? suggested : next_port_++;
    return mapping_reply(req[1], 0, internal, external, lifetime_);
  }
  return std::nullopt;
}

// PCP -------------------------------------------------------------------------

FakePcpGateway::FakePcpGateway() : server_([this](const Bytes& req) { return answer(req); }) {}

void FakePcpGateway::set_public_ip(std::array<std::uint8_t, 4> ip) {
  std::lock_guard lock(mutex_);
  public_ip_ = ip;
}
void FakePcpGateway::set_lifetime(std::uint32_t seconds) {
  std::lock_guard lock(mutex_);
  lifetime_ = seconds;
}
void FakePcpGateway::set_next_port(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  next_port_ = port;
}

std::optional<Bytes> FakePcpGateway::answer(const Bytes& req) {
  std::lock_guard lock(mutex_);
  // Too short for the PCP header or not version 2: stay silent.
  if (req.size() < 24 || req[0] != 2) return std::nullopt;
  const std::uint8_t opcode = req[1] & 0x7f;
  Bytes b(24, 0);
  b[0] = 2;
  b[1] = static_cast<std::uint8_t>(0x80 | opcode);
  b[11] = 42;  // epoch
  if (opcode == 0) return b;
  // A MAP request has to be exactly 60 bytes, the 24-byte header and 36 of MAP data, so one with
  // options appended gets this error too.
  if (opcode != 1 || req.size() != 60) {
    b[3] = 4;  // unsupported opcode
    return b;
  }
  std::uint32_t lifetime = get32(req, 4);
  std::uint16_t internal = get16(req, 40);
  std::uint16_t suggested = get16(req, 42);
  std::uint16_t external = lifetime == 0 ? 0 : (suggested != 0 ? suggested : next_port_++);
  std::uint32_t granted = lifetime == 0 ? 0 : lifetime_;
  // The lifetime goes out high byte first: 3600 is 0x0E10, so bytes 4 to 7 become 0, 0, 0x0E,
  // 0x10.
  b[4] = static_cast<std::uint8_t>(granted >> 24);
  b[5] = static_cast<std::uint8_t>(granted >> 16);
  b[6] = static_cast<std::uint8_t>(granted >> 8);
  b[7] = static_cast<std::uint8_t>(granted);
  b.insert(b.end(), req.begin() + 24, req.begin() + 40);  // nonce, protocol, reserved
  put16(b, internal);
  put16(b, external);
  Bytes addr(10, 0);
  addr.push_back(0xff);
  addr.push_back(0xff);
  addr.insert(addr.end(), public_ip_.begin(), public_ip_.end());
  b.insert(b.end(), addr.begin(), addr.end());
  return b;
}

}  // namespace korva::test
