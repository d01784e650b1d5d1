#include "p2p/path_router.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "core/error.hpp"
#include "p2p/udp_batch.hpp"

namespace korva::p2p {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

constexpr size_t kReceiveBuffer = 65536;  // one GRO run at most
constexpr unsigned kReceiveBatch = 8;     // reads per recvmmsg call
constexpr int kSocketBuffer = 8 << 20;    // capped by net.core.{r,w}mem_max
constexpr int kMaxBurst = 32;             // recvmmsg calls before other work gets a turn

void set_buffer(int fd, int opt, int force_opt, int size) {
  // The FORCE variant ignores the sysctl cap but needs privileges; try it first.
  if (setsockopt(fd, SOL_SOCKET, force_opt, &size, sizeof size) != 0) {
    setsockopt(fd, SOL_SOCKET, opt, &size, sizeof size);
  }
}

}  // namespace

struct PathRouter::Socket {
  explicit Socket(Strand& strand) : sock(strand) {}
  // Sets the batch up for the next recvmmsg: the kernel shortens the name
  // and control lengths it fills in.
  void prepare_batch() {
    for (unsigned i = 0; i < kReceiveBatch; ++i) {
      iovs[i] = {buffer.get() + i * kReceiveBuffer, kReceiveBuffer};
      msghdr& m = msgs[i].msg_hdr;
      m = msghdr{};
      m.msg_name = &from[i];
      m.msg_namelen = sizeof from[i];
      m.msg_iov = &iovs[i];
      m.msg_iovlen = 1;
      m.msg_control = ctrl[i].data;
      m.msg_controllen = sizeof ctrl[i].data;
    }
  }
  udp::socket sock;
  std::chrono::steady_clock::time_point last_read = std::chrono::steady_clock::now();
  // Not value-initialised: the pages are touched only as datagrams arrive.
  std::unique_ptr<uint8_t[]> buffer{new uint8_t[kReceiveBuffer * kReceiveBatch]};
  std::array<mmsghdr, kReceiveBatch> msgs{};
  std::array<iovec, kReceiveBatch> iovs{};
  std::array<sockaddr_storage, kReceiveBatch> from{};
  struct Control {
    alignas(cmsghdr) char data[CMSG_SPACE(sizeof(int)) + udp_local::kControlSpace +
                               CMSG_SPACE(sizeof(timespec))];
  };
  std::array<Control, kReceiveBatch> ctrl{};
};

PathRouter::PathRouter(Strand strand, const EndpointConfig& config, Incoming on_datagram,
                       BatchEnd on_batch_end)
    : strand_(std::move(strand)),
      on_datagram_(std::move(on_datagram)),
      on_batch_end_(std::move(on_batch_end)),
      drop_probability_(config.test.drop_probability),
      refuse_gso_(config.test.refuse_gso),
      refuse_gso_left_(config.test.refuse_gso_sends),
      block_direct_(config.test.block_direct) {
  // Loss injection works per datagram, so no segmentation offload then.
  gso_ = drop_probability_ <= 0;
  auto open = [&](const UdpAddr& addr, bool required) -> std::unique_ptr<Socket> {
    auto s = std::make_unique<Socket>(strand_);
    boost::system::error_code ec;
    s->sock.open(addr.protocol(), ec);
    if (!ec && addr.address().is_v6()) s->sock.set_option(asio::ip::v6_only(true), ec);
    if (!ec) s->sock.bind(addr, ec);
    if (ec) {
      if (!required) return nullptr;
      throw Error("bind UDP socket " + format_socket_addr(addr) + ": " + ec.message(),
                  std::error_code(ec.value(), std::system_category()));
    }
    s->sock.non_blocking(true, ec);
    const int fd = s->sock.native_handle();
    set_buffer(fd, SO_RCVBUF, SO_RCVBUFFORCE, kSocketBuffer);
    set_buffer(fd, SO_SNDBUF, SO_SNDBUFFORCE, kSocketBuffer);
    int one = 1;
    setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one);
    // Which of our addresses each datagram came to: a peer that dialled one
    // of several gets its answers from that one (see udp_local.hpp).
    udp_local::report_arrival(fd, addr.address().is_v6());
    // And when: the kernel's stamp, so that datagrams queued while this
    // process did not run count from their arrival, not from their read.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    // Never fragmented: a datagram larger than the route carries fails here
    // (EMSGSIZE) or is dropped on the way, so a size probe the peer
    // acknowledges proves that the path carries that size whole. Sizes learnt
    // from ICMP, which anyone can forge, are not used.
    if (addr.address().is_v6()) {
      int probe = IPV6_PMTUDISC_PROBE;
      setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &probe, sizeof probe);
    } else {
      int probe = IP_PMTUDISC_PROBE;
      setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &probe, sizeof probe);
    }
    return s;
  };
  v4_ = open(config.bind_addr_v4.value_or(UdpAddr(asio::ip::address_v4::any(), 0)), true);
  local_v4_ = v4_->sock.local_endpoint();
  if (config.bind_ipv6 || config.bind_addr_v6) {
    v6_ = open(config.bind_addr_v6.value_or(UdpAddr(asio::ip::address_v6::any(), 0)),
               config.bind_addr_v6.has_value());
    if (v6_) local_v6_ = v6_->sock.local_endpoint();
  }
}

PathRouter::~PathRouter() = default;

void PathRouter::start(std::shared_ptr<void> owner) {
  owner_ = owner;
  for (Socket* s : {v4_.get(), v6_.get()}) {
    if (s) asio::co_spawn(strand_, receive_loop(owner, *s), asio::detached);
  }
}

void PathRouter::close() {
  boost::system::error_code ec;
  if (v4_) v4_->sock.close(ec);
  if (v6_) v6_->sock.close(ec);
}

std::vector<UdpAddr> PathRouter::direct_addresses() const {
  std::vector<UdpAddr> out;
  bool expand_v4 = local_v4_ && local_v4_->address().is_unspecified();
  bool expand_v6 = local_v6_ && local_v6_->address().is_unspecified();
  if (local_v4_ && !expand_v4) out.push_back(*local_v4_);
  if (local_v6_ && !expand_v6) out.push_back(*local_v6_);
  if (!expand_v4 && !expand_v6) return out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    if (expand_v4 && i->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sin->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(b), local_v4_->port());
    } else if (expand_v6 && i->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sin6->sin6_addr, 16);
      asio::ip::address_v6 a(b);
      // Link-local addresses need a scope the peer cannot know.
      if (a.is_link_local() || a.is_v4_mapped()) continue;
      out.emplace_back(a, local_v6_->port());
    }
  }
  freeifaddrs(list);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<asio::ip::address_v4> PathRouter::subnet_broadcasts() {
  std::vector<asio::ip::address_v4> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr ||
        i->ifa_broadaddr->sa_family != AF_INET) {
      continue;
    }
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr, 4);
    out.emplace_back(b);
  }
  freeifaddrs(list);
  return out;
}

bool PathRouter::can_reach(const UdpAddr& addr,
                           std::span<const asio::ip::address_v4> subnet_broadcasts) const {
  return socket_for(addr) != nullptr && !is_unusable_addr(addr, subnet_broadcasts);
}

// An IPv4 address written in IPv6 form (::ffff:a.b.c.d) goes out through the
// IPv4 socket: the IPv6 one is v6-only and would refuse it.
PathRouter::Socket* PathRouter::socket_for(const UdpAddr& addr) noexcept {
  return plain_addr(addr).address().is_v4() ? v4_.get() : v6_.get();
}
const PathRouter::Socket* PathRouter::socket_for(const UdpAddr& addr) const noexcept {
  return plain_addr(addr).address().is_v4() ? v4_.get() : v6_.get();
}

PathRouter::Sent PathRouter::send(Route& route, const uint8_t* data, size_t len, size_t segment) {
  const size_t count = segment ? (len + segment - 1) / segment : 1;
  auto via_relay = [&](const RelayUrl& relay) {
    if (!relay_sender_) return;
    for (size_t off = 0; off < len; off += segment ? segment : len) {
      relay_sender_(relay, route.remote,
                    {data + off, std::min(segment ? segment : len, len - off)});
    }
  };
  if (!route.selected) {
    // Dialling: every candidate and relay gets the handshake; the one that answers wins.
    for (const auto& to : route.dial_candidates) {
      if (Socket* s = socket_for(to)) send_udp(*s, to, std::nullopt, data, len, segment);
    }
    for (auto& p : route.paths) {
      if (const auto* relay = std::get_if<RelayUrl>(&p.remote)) {
        via_relay(*relay);
        p.tx_packets += count;
        p.tx_bytes += len;
      }
    }
    return Sent::ok;
  }
  Path& path = route.paths[*route.selected];
  if (const auto* to = std::get_if<UdpAddr>(&path.remote)) {
    if (!socket_for(*to)) return Sent::ok;  // no socket of that family: like loss
    if (const Sent r = send_direct(path, *to, data, len, segment); r != Sent::ok) return r;
  } else if (const auto* relay = std::get_if<RelayUrl>(&path.remote)) {
    via_relay(*relay);
  }
  path.tx_packets += count;
  path.tx_bytes += len;
  return Sent::ok;
}

PathRouter::Sent PathRouter::send_direct(Path& path, const UdpAddr& to, const uint8_t* data,
                                         size_t len, size_t segment) {
  Socket* s = socket_for(to);
  if (!s) return Sent::ok;
  const Sent r = send_udp(*s, to, path.local, data, len, segment);
  // Our address went away (a temporary IPv6 address, a new lease): the
  // route chooses until the peer's packets come to another of ours.
  if (source_gone_) path.local.reset();
  return r;
}

PathRouter::Sent PathRouter::send_udp(Socket& socket, const UdpAddr& dest, const Source& from,
                                      const uint8_t* data, size_t len, size_t segment) {
  const UdpAddr to = plain_addr(dest);
  if (from) source_gone_ = false;
  if (block_direct_) {
    ++dropped_;
    return Sent::ok;
  }
  if (narrow_to_ > 0 && (segment && len > segment ? segment : len) > narrow_to_) {
    if (narrow_refuses_) return Sent::too_large;
    ++dropped_;
    return Sent::ok;
  }
  if (drop_probability_ > 0) {
    std::uniform_real_distribution<double> d(0, 1);
    if (d(drop_rng_) < drop_probability_) {
      ++dropped_;
      return Sent::ok;
    }
  }
  iovec iov{const_cast<uint8_t*>(data), len};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to.data());
  msg.msg_namelen = static_cast<socklen_t>(to.size());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(uint16_t)) + udp_local::kControlSpace] = {};
  bool segmented = false;
  if (segment && len > segment && gso_) {
    segmented = true;
    msg.msg_control = cbuf;
    msg.msg_controllen = CMSG_SPACE(sizeof(uint16_t));
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto g = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(cm), &g, sizeof g);
  } else if (segment && len > segment) {
    return send_each(socket, to, from, data, len, segment);
  }
  bool sourced = false;
  if (from) {
    const bool had = msg.msg_control != nullptr;
    msg.msg_control = cbuf;
    if (!had) msg.msg_controllen = 0;
    sourced = udp_local::leave_from(msg, sizeof cbuf, *from, to.address().is_v6());
    if (!had && !sourced) msg.msg_control = nullptr;
  }
  for (;;) {
    const int refused = segmented ? test_gso_refusal() : 0;
    if (refused == 0 && ::sendmsg(socket.sock.native_handle(), &msg, MSG_DONTWAIT) >= 0) {
      if (segmented) gso_einval_ = false;
      return Sent::ok;
    }
    if (refused != 0) errno = refused;
    if (errno == EINTR) continue;
    if (sourced && (errno == EINVAL || errno == ENETUNREACH || errno == EADDRNOTAVAIL) &&
        !udp_local::is_ours(*from)) {
      // Refused for the source alone, which says nothing about segmenting.
      source_gone_ = true;
      return send_udp(socket, to, std::nullopt, data, len, segment);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::blocked;
    // Larger than the route carries (segmented or not): the connection must
    // send smaller datagrams; what was refused counts as lost.
    if (errno == EMSGSIZE) return Sent::too_large;
    if (segmented && errno == EIO) {
      // No checksum offload on the route: one datagram per call from now on.
      gso_ = false;
      return send_each(socket, to, from, data, len, segment);
    }
    if (segmented && errno == EINVAL) {
      // EINVAL is about this send (segments too large for the route, or too
      // many of them) unless the next segmented send fails the same way:
      // only then is the socket taken to refuse segmenting.
      if (std::exchange(gso_einval_, true)) gso_ = false;
      return send_each(socket, to, from, data, len, segment);
    }
    return Sent::ok;  // unreachable and the like: QUIC treats it as loss
  }
}

// One datagram per call; one that would block is lost, as on the wire.
PathRouter::Sent PathRouter::send_each(Socket& socket, const UdpAddr& to, const Source& from,
                                       const uint8_t* data, size_t len, size_t segment) {
  Sent result = Sent::ok;
  Source source = from;
  for (size_t off = 0; off < len; off += segment) {
    if (send_udp(socket, to, source, data + off, std::min(segment, len - off), 0) ==
        Sent::too_large) {
      result = Sent::too_large;
    }
    if (source_gone_) source.reset();
  }
  return result;
}

int PathRouter::test_gso_refusal() noexcept {
  if (refuse_gso_ == 0) return 0;
  const int e = refuse_gso_;
  if (refuse_gso_left_ > 0 && --refuse_gso_left_ == 0) refuse_gso_ = 0;  // that was the last
  return e;
}

asio::awaitable<void> PathRouter::wait_writable(const Route& route) {
  Socket* s = nullptr;
  if (route.selected) {
    if (const auto* to = std::get_if<UdpAddr>(&route.paths[*route.selected].remote)) {
      s = socket_for(*to);
    }
  }
  if (!s) co_return;
  boost::system::error_code ec;
  co_await s->sock.async_wait(udp::socket::wait_write,
                              asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> PathRouter::receive_loop(std::shared_ptr<void> owner, Socket& socket) {
  (void)owner;
  const int fd = socket.sock.native_handle();
  while (socket.sock.is_open()) {
    boost::system::error_code ec;
    co_await socket.sock.async_wait(udp::socket::wait_read,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !socket.sock.is_open()) break;
    for (int call = 0; call < kMaxBurst; ++call) {
      socket.prepare_batch();
      const int got = ::recvmmsg(fd, socket.msgs.data(), kReceiveBatch, MSG_DONTWAIT, nullptr);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // drained
        continue;  // EINTR, or an error report such as ICMP unreachable: taken, read on
      }
      udp_batch::ReadClocks clocks{std::chrono::steady_clock::now(), {}, socket.last_read};
      ::clock_gettime(CLOCK_REALTIME, &clocks.wall);
      socket.last_read = clocks.steady;
      for (int i = 0; i < got; ++i) deliver(socket, static_cast<unsigned>(i), clocks);
      if (static_cast<unsigned>(got) < kReceiveBatch) break;  // drained for now
    }
    on_batch_end_();
  }
}

// Hands one read of a batch on, split into its datagrams when GRO coalesced it.
void PathRouter::deliver(Socket& socket, unsigned index, const udp_batch::ReadClocks& clocks) {
  if (block_direct_) return;
  const msghdr& msg = socket.msgs[index].msg_hdr;
  const size_t len = socket.msgs[index].msg_len;
  UdpAddr source;
  if (msg.msg_namelen > source.capacity()) return;
  std::memcpy(source.data(), &socket.from[index], msg.msg_namelen);
  source.resize(msg.msg_namelen);
  const PathSource src{source};
  const uint8_t* data = socket.buffer.get() + index * kReceiveBuffer;
  const Arrival arrival{udp_local::arrival(msg),
                        udp_batch::arrival_time(udp_batch::wall_stamp(msg), clocks)};
  udp_batch::for_each_datagram(len, udp_batch::gro_segment(msg, len), [&](size_t off, size_t n) {
    on_datagram_({data + off, n}, src, arrival);
  });
}

size_t PathRouter::add_path(Route& route, TransportAddr remote) {
  Path p;
  p.id = route.next_path_id++;
  p.remote = std::move(remote);
  route.paths.push_back(std::move(p));
  ++route.version;
  return route.paths.size() - 1;
}

std::optional<size_t> PathRouter::find_path(const Route& route, const PathSource& from) const {
  for (size_t i = 0; i < route.paths.size(); ++i) {
    const auto& r = route.paths[i].remote;
    if (const auto* u = std::get_if<UdpAddr>(&from)) {
      if (const auto* pu = std::get_if<UdpAddr>(&r); pu && plain_addr(*pu) == plain_addr(*u)) {
        return i;
      }
    } else if (const auto* pr = std::get_if<RelayUrl>(&r);
               pr && *pr == std::get<RelaySource>(from).relay) {
      return i;
    }
  }
  return std::nullopt;
}

bool PathRouter::note_received(Route& route, const PathSource& from, const Arrival& arrival,
                               size_t bytes) {
  // A relay that forwards another endpoint's packets does not make a path to ours.
  if (const auto* r = std::get_if<RelaySource>(&from); r && r->from != route.remote) return false;
  const uint64_t before = route.version;
  auto index = find_path(route, from);
  if (!index) {
    // Once a path is selected, only probes add direct paths: a packet from a
    // new address may be a replay from anywhere. A relay vouches for its
    // sender's id, so a relay path may join at any time (unselected).
    if (route.selected && std::holds_alternative<UdpAddr>(from)) return false;
    TransportAddr remote = UdpAddr{};
    if (const auto* u = std::get_if<UdpAddr>(&from)) {
      remote = plain_addr(*u);
    } else {
      remote = std::get<RelaySource>(from).relay;
    }
    index = add_path(route, std::move(remote));
  }
  Path& p = route.paths[*index];
  ++p.rx_packets;
  p.rx_bytes += bytes;
  // Ours answer from the address the peer's packets come to; the peer, or
  // the NAT in front of it, accepts them only from there.
  if (arrival.local && std::holds_alternative<UdpAddr>(from)) p.local = arrival.local;
  if (!p.received) {
    p.received = true;
    ++route.version;
  }
  if (!route.selected) {
    route.selected = *index;
    ++route.version;
  }
  return route.version != before;
}

std::optional<size_t> PathRouter::add_candidate(Route& route, const UdpAddr& addr) {
  const UdpAddr a = plain_addr(addr);
  if (!can_reach(a)) return std::nullopt;
  if (auto i = find_path(route, PathSource{a})) return i;
  // Our networks' broadcasts are looked up only for an address new to the route.
  if (a.address().is_v4() && !can_reach(a, subnet_broadcasts())) return std::nullopt;
  size_t direct = 0;
  for (const auto& p : route.paths) direct += std::holds_alternative<UdpAddr>(p.remote);
  if (direct >= kMaxDirectPaths) return std::nullopt;
  return add_path(route, a);
}

void PathRouter::reselect(Route& route) {
  std::optional<size_t> best, relay;
  for (size_t i = 0; i < route.paths.size(); ++i) {
    const Path& p = route.paths[i];
    if (std::holds_alternative<RelayUrl>(p.remote)) {
      if (!relay) relay = i;
    } else if (p.validated && (!best || p.probe_rtt < route.paths[*best].probe_rtt)) {
      best = i;
    }
  }
  std::optional<size_t> next = route.selected;
  const Path* cur = route.selected ? &route.paths[*route.selected] : nullptr;
  const bool cur_direct = cur && std::holds_alternative<UdpAddr>(cur->remote);
  if (cur_direct && cur->validated) {
    // Another direct path only when it is far faster: the busy path's probes
    // wait behind its data, so small differences would only make it flap.
    using namespace std::chrono_literals;
    if (best && *best != *route.selected) {
      const auto b = route.paths[*best].probe_rtt;
      if (b * 2 < cur->probe_rtt && cur->probe_rtt - b > 20ms) next = best;
    }
  } else if (best && !(cur_direct && !cur->failed && cur->missed == 0)) {
    // (A direct path whose first probe is still out may yet answer: wait for it.)
    next = best;
  } else if (cur_direct && cur->failed && relay) {
    next = relay;
  }
  if (next != route.selected) {
    route.selected = next;
    ++route.version;
  }
}

bool PathRouter::note_probe_answer(Route& route, size_t index, std::chrono::nanoseconds rtt) {
  const uint64_t before = route.version;
  Path& p = route.paths[index];
  p.probe_rtt = rtt;
  p.missed = 0;
  p.ping_tx.reset();
  if (!p.received) {
    p.received = true;
    ++route.version;
  }
  if (std::holds_alternative<UdpAddr>(p.remote) && (!p.validated || p.failed)) {
    p.validated = true;
    p.failed = false;
    ++route.version;
  }
  reselect(route);
  return route.version != before;
}

bool PathRouter::note_probe_missed(Route& route, size_t index) {
  const uint64_t before = route.version;
  Path& p = route.paths[index];
  ++p.missed;
  const bool selected = route.selected && *route.selected == index;
  if (p.missed >= kMissedProbes && std::holds_alternative<UdpAddr>(p.remote) &&
      (p.validated || selected) && !p.failed) {
    p.validated = false;
    p.failed = true;
    ++route.version;
    reselect(route);
  }
  return route.version != before;
}

bool PathRouter::send_on_path(Route& route, size_t index, std::span<const uint8_t> datagram) {
  Path& p = route.paths[index];
  if (const auto* to = std::get_if<UdpAddr>(&p.remote)) {
    return send_direct(p, *to, datagram.data(), datagram.size(), 0) != Sent::blocked;
  }
  if (const auto* relay = std::get_if<RelayUrl>(&p.remote)) {
    if (relay_sender_) relay_sender_(*relay, route.remote, datagram);
  }
  return true;
}

void PathRouter::send_to_source(const PathSource& to, const Arrival& arrival,
                                std::span<const uint8_t> datagram) {
  if (const auto* u = std::get_if<UdpAddr>(&to)) {
    Socket* s = socket_for(*u);
    if (s && s->sock.is_open()) {
      send_udp(*s, *u, arrival.local, datagram.data(), datagram.size(), 0);
    }
  } else if (relay_sender_) {
    const auto& r = std::get<RelaySource>(to);
    relay_sender_(r.relay, r.from, datagram);
  }
}

bool PathRouter::send_raw(const UdpAddr& to, std::span<const uint8_t> datagram) {
  Socket* s = socket_for(to);
  if (!s || !s->sock.is_open()) return false;
  return send_udp(*s, to, std::nullopt, datagram.data(), datagram.size(), 0) != Sent::blocked;
}

std::string PathRouter::local_text(const Path& path) const {
  if (const auto* u = std::get_if<UdpAddr>(&path.remote)) {
    const auto& local = u->address().is_v4() ? local_v4_ : local_v6_;
    return local ? format_socket_addr(*local) : std::string("none");
  }
  return "relay";
}

void PathRouter::receive_relay_datagram(const RelayUrl& relay, const EndpointId& from,
                                        std::span<const uint8_t> datagram) {
  on_datagram_(datagram, PathSource{RelaySource{relay, from}},
               Arrival{std::nullopt, std::chrono::steady_clock::now()});
  // A relay message carries many datagrams: replies leave once it is handled.
  if (relay_batch_posted_) return;
  relay_batch_posted_ = true;
  asio::post(strand_, [this, owner = owner_.lock()] {
    if (!owner) return;
    relay_batch_posted_ = false;
    on_batch_end_();
  });
}

void PathRouter::add_relay_path(Route& route, const RelayUrl& relay) {
  for (const auto& p : route.paths) {
    if (p.remote == TransportAddr(relay)) return;
  }
  add_path(route, relay);
}

}  // namespace korva::p2p
