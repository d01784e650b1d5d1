#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <variant>
#include <vector>

#include "p2p/addr.hpp"
#include "p2p/config.hpp"
#include "p2p/key.hpp"
#include "p2p/path.hpp"
#include "p2p/quic/conn_clock.hpp"
#include "p2p/udp_batch.hpp"
#include "p2p/udp_local.hpp"

namespace korva::p2p {

// Where a datagram came from: a UDP socket address, or a relay server that
// forwarded it from an endpoint id.
struct RelaySource {
  RelayUrl relay;
  EndpointId from;
};
using PathSource = std::variant<UdpAddr, RelaySource>;

// Where and when a datagram reached us; handed in with it, as its source is.
struct Arrival {
  // The address of ours it came to; none for a relayed one, or when the
  // kernel did not say.
  std::optional<udp_local::LocalAddr> local;
  // When it arrived, on the monotonic clock: the kernel's stamp for a UDP
  // datagram; for a relayed one, when its relay message was read, since the
  // relay's TCP stream stamps no datagram of its own.
  std::chrono::steady_clock::time_point at;
};

// The path router: QUIC never sees real addresses. Every connection hands its
// packets to ngtcp2 with one fixed virtual path, and the router decides where
// each outgoing datagram goes (the connection's selected path) and records
// where incoming ones came from. Path changes are thus invisible to QUIC.
//
// Threading: everything here runs on the endpoint's strand.
//
// Relay plug-in: set_relay_sender(fn) takes every datagram bound for a relay
// path (fn queues it on that relay's client and never blocks);
// receive_relay_datagram() hands in what a relay forwarded, which reaches its
// connection by connection id exactly like a UDP datagram.
//
// Selection: while nothing has arrived, a route sprays its dial candidates and
// relay paths. The first path that carries a valid packet is selected; after
// that only path probes move the selection: a direct path whose probe was
// answered wins over the relay (lowest probe RTT among direct ones), and a
// selected direct path that stops answering falls back to the relay.
class PathRouter {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  using Incoming = std::function<void(std::span<const uint8_t> datagram, const PathSource& from,
                                      const Arrival& arrival)>;
  using BatchEnd = std::function<void()>;
  using RelaySender = std::function<void(const RelayUrl& relay, const EndpointId& to,
                                         std::span<const uint8_t> datagram)>;

  // One path of a route, with the counters the router keeps for it.
  struct Path {
    uint32_t id = 0;
    TransportAddr remote = UdpAddr{};
    // Direct: the address of ours the peer's packets last came to, which
    // ours leave from; none leaves the choice to the route.
    std::optional<udp_local::LocalAddr> local;
    uint64_t tx_packets = 0;
    uint64_t tx_bytes = 0;
    uint64_t rx_packets = 0;
    uint64_t rx_bytes = 0;
    bool received = false;  // listed: a valid packet or probe answer came this way
    // Probing.
    bool validated = false;  // direct: its last probes were answered
    bool failed = false;     // direct: stopped answering
    std::chrono::nanoseconds probe_rtt{0};
    std::optional<std::array<uint8_t, 12>> ping_tx;  // the unanswered ping
    quic::ConnClock::time_point ping_sent;
    uint64_t rx_at_ping = 0;  // rx_packets when that ping left
    // Last ping sent at once in answer to the peer's traffic (rate limit).
    std::chrono::steady_clock::time_point pinged_back;
    unsigned missed = 0;  // pings in a row without an answer
  };

  // The routing state of one connection.
  struct Route {
    EndpointId remote;
    std::vector<UdpAddr> dial_candidates;  // sprayed until a path has answered
    std::vector<Path> paths;
    std::optional<size_t> selected;  // index into paths
    uint32_t next_path_id = 0;
    uint64_t version = 1;  // bumped when paths or the selection change
  };

  // Pings in a row without an answer before a direct path counts as dead.
  static constexpr unsigned kMissedProbes = 3;
  // Direct paths a route keeps (candidates included).
  static constexpr size_t kMaxDirectPaths = 24;

  // Opens and binds the sockets as the configuration says. Throws korva::Error.
  // `on_batch_end` runs after each burst of received datagrams, so replies
  // (ACKs) leave once per burst rather than once per datagram.
  PathRouter(Strand strand, const EndpointConfig& config, Incoming on_datagram,
             BatchEnd on_batch_end);
  ~PathRouter();
  PathRouter(const PathRouter&) = delete;
  PathRouter& operator=(const PathRouter&) = delete;

  // Starts the receive loops; `owner` is kept alive while they run.
  void start(std::shared_ptr<void> owner);
  void close();

  std::optional<UdpAddr> local_v4() const noexcept { return local_v4_; }
  std::optional<UdpAddr> local_v6() const noexcept { return local_v6_; }
  // The bound sockets' addresses: each unspecified bind expanded to the
  // machine's interface addresses of that family.
  std::vector<UdpAddr> direct_addresses() const;
  // Whether datagrams may go to `addr`: we have a socket of its family and
  // it is not unusable (`is_unusable_addr`, with `subnet_broadcasts`).
  bool can_reach(const UdpAddr& addr,
                 std::span<const boost::asio::ip::address_v4> subnet_broadcasts = {}) const;
  // The broadcast addresses of this machine's IPv4 networks.
  static std::vector<boost::asio::ip::address_v4> subnet_broadcasts();

  // What became of a send: gone (or lost, as on the wire); the socket would
  // block, so the caller keeps the datagrams and waits in wait_writable(); or
  // the route refused them as larger than it carries (they are not sent, nor
  // ever fragmented).
  enum class Sent { ok, blocked, too_large };

  // Sends one datagram, or several of `segment` bytes each (the last may be
  // shorter) when segment > 0.
  Sent send(Route& route, const uint8_t* data, size_t len, size_t segment);
  boost::asio::awaitable<void> wait_writable(const Route& route);
  bool gso_enabled() const noexcept { return gso_; }

  // Called after QUIC accepted a datagram that arrived from `from`. Returns
  // true when the route's path list changed.
  bool note_received(Route& route, const PathSource& from, const Arrival& arrival, size_t bytes);
  std::string local_text(const Path& path) const;

  void set_relay_sender(RelaySender sender) { relay_sender_ = std::move(sender); }
  void receive_relay_datagram(const RelayUrl& relay, const EndpointId& from,
                              std::span<const uint8_t> datagram);
  // Gives the route a relay path (not selected until something arrives on it).
  void add_relay_path(Route& route, const RelayUrl& relay);

  // Probing. A direct address to probe: its path index, none when the route
  // is full or we have no socket of that family.
  std::optional<size_t> add_candidate(Route& route, const UdpAddr& addr);
  // The path a datagram from `from` belongs to.
  std::optional<size_t> find_path(const Route& route, const PathSource& from) const;
  // A probe on path `index` was answered after `rtt`. True when the path
  // list or the selection changed.
  bool note_probe_answer(Route& route, size_t index, std::chrono::nanoseconds rtt);
  // A ping on path `index` went unanswered. True when something changed.
  bool note_probe_missed(Route& route, size_t index);
  // Sends one datagram on path `index` (probes), bypassing the selection;
  // false when the socket would block.
  bool send_on_path(Route& route, size_t index, std::span<const uint8_t> datagram);
  // Sends one datagram back where `to` came from, from the address of ours
  // that datagram came to.
  void send_to_source(const PathSource& to, const Arrival& arrival,
                      std::span<const uint8_t> datagram);
  // Sends one datagram from our socket of that family (STUN), from the
  // address the route prefers; false when there is none or it failed.
  bool send_raw(const UdpAddr& to, std::span<const uint8_t> datagram);

  uint64_t dropped_by_test_hook() const noexcept { return dropped_; }
  // Tests only: changes the share of outgoing datagrams dropped (strand only).
  void set_drop_probability(double p) noexcept { drop_probability_ = p; }
  // Tests only: drops every UDP datagram in both directions (strand only).
  void set_block_direct(bool block) noexcept { block_direct_ = block; }
  bool block_direct() const noexcept { return block_direct_; }
  // Tests only: direct datagrams larger than `largest` bytes are refused as
  // too large (`refuse`, as by a narrower route here) or dropped silently
  // (as by a narrower link on the way); 0 lifts it (strand only).
  void set_narrow_path(size_t largest, bool refuse) noexcept {
    narrow_to_ = largest;
    narrow_refuses_ = refuse;
  }

 private:
  struct Socket;
  boost::asio::awaitable<void> receive_loop(std::shared_ptr<void> owner, Socket& socket);
  void deliver(Socket& socket, unsigned index, const udp_batch::ReadClocks& clocks);
  // `from`: the address of ours the datagrams leave from; none lets the
  // route choose. A source no longer ours is dropped: the datagrams leave as
  // the route chooses, and source_gone_ tells the caller.
  using Source = std::optional<udp_local::LocalAddr>;
  Sent send_udp(Socket& socket, const UdpAddr& to, const Source& from, const uint8_t* data,
                size_t len, size_t segment);
  Sent send_each(Socket& socket, const UdpAddr& to, const Source& from, const uint8_t* data,
                 size_t len, size_t segment);
  // Sends on a direct path, from its local address.
  Sent send_direct(Path& path, const UdpAddr& to, const uint8_t* data, size_t len, size_t segment);
  // Tests: the errno a segmented send is refused with, or 0.
  int test_gso_refusal() noexcept;
  Socket* socket_for(const UdpAddr& addr) noexcept;
  const Socket* socket_for(const UdpAddr& addr) const noexcept;
  size_t add_path(Route& route, TransportAddr remote);
  void reselect(Route& route);

  Strand strand_;
  Incoming on_datagram_;
  BatchEnd on_batch_end_;
  RelaySender relay_sender_;
  std::weak_ptr<void> owner_;
  bool relay_batch_posted_ = false;
  std::unique_ptr<Socket> v4_;
  std::unique_ptr<Socket> v6_;
  std::optional<UdpAddr> local_v4_;
  std::optional<UdpAddr> local_v6_;
  bool source_gone_ = false;  // the last send's source was no longer ours
  bool gso_ = true;
  bool gso_einval_ = false;  // the last segmented send failed with EINVAL
  double drop_probability_ = 0;
  int refuse_gso_ = 0;  // tests: the errno a segmented send fails with
  int refuse_gso_left_ = 0;  // tests: how many more it refuses; 0 is every one
  bool block_direct_ = false;
  size_t narrow_to_ = 0;  // tests: see set_narrow_path()
  bool narrow_refuses_ = false;
  std::minstd_rand drop_rng_{0x5eed};
  uint64_t dropped_ = 0;
};

}  // namespace korva::p2p
