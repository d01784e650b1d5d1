/*
 * Accepts HTTP(S) connections, answers a small probe request, and turns WebSocket upgrades into
 * relay clients once they have signed a fresh nonce with the key behind their id. A datagram
 * travels from the sender's read_loop through handle_frame and enqueue into the receiver's queue,
 * which the receiver's write_loop drains. A separate UDP loop answers STUN requests. All
 * connections share the peer map, the connection table and the queued-byte total in State without
 * locks, so one thread must run the io_context. The constructor binds the sockets; start() must
 * follow before clients are served.
 */
#include "relay_server.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common/client_limits.hpp"
#include "core/error.hpp"
#include "p2p/addr.hpp"
#include "p2p/key.hpp"
#include "p2p/relay/frame_queue.hpp"
#include "p2p/relay/protocol.hpp"
#include "p2p/relay/stun.hpp"
#include "p2p/udp_local.hpp"

namespace korva::relay_server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;
using namespace p2p::relay;
using p2p::EndpointId;

// Bounds the TLS handshake, and then afresh the stretch from the HTTP request to the end of the
// relay handshake. It also serves as the WebSocket layer's handshake timeout.
constexpr auto kHandshakeTimeout = 10s;
// Keep-alive pings are switched on with this timeout, so a silent client that still answers pings
// stays connected while a dead one is dropped.
constexpr auto kIdleTimeout = 60s;
// How many senders a client remembers so they can be told when it leaves.
constexpr size_t kMaxRememberedSenders = 1024;
// Limits how often the writer gives way to other work before sending, so a slowly filling message
// is not held back for long.
constexpr int kCoalesceRounds = 4;
constexpr size_t kCoalesceBytes = 16 * 1024;

// The newline is joined to the text first so that the line goes out in a single call.
void log_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::string addr_text(const tcp::endpoint& e) {
  return p2p::format_socket_addr(udp::endpoint(e.address(), e.port()));
}

SocketAddress to_socket_address(const tcp::endpoint& e) {
  SocketAddress a{};
  auto addr = e.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  a.port = e.port();
  if (addr.is_v4()) {
    a.family = 4;
    auto b = addr.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), a.address.begin());
  } else {
    a.family = 6;
    auto b = addr.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), a.address.begin());
  }
  return a;
}

// The y coordinates (little-endian, sign bit clear) of the eight points of
// small order: the identity, the point of order 2, and y = 0 for the two of
// order 4, and the two values shared by the four of order 8.
constexpr std::array<std::array<uint8_t, 32>, 5> kSmallOrderY = {{
    {0x00},
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
}};

// The span borrows the buffer's memory, so it must not be used after the buffer is cleared or read
// into again.
std::span<const uint8_t> bytes_of(const beast::flat_buffer& b) {
  return {static_cast<const uint8_t*>(b.data().data()), b.data().size()};
}

// One authenticated client, as the other clients' readers see it.
struct Peer {
  Peer(asio::any_io_executor ex, EndpointId peer_id, std::string address, size_t queue_bytes)
      : id(peer_id), addr(std::move(address)), queue(queue_bytes), wake(ex) {}

  // Cancelling the timer takes the reactor's lock: only when the writer waits.
  void notify() {
    // A busy writer needs no wake-up: write_loop checks the queue again before it sleeps. Clearing
    // the flag first means that several frames queued before the writer runs cancel the timer
    // once.
    if (!writer_idle) return;
    writer_idle = false;
    wake.cancel();
  }
  // Ends the writer's wait whatever it is doing.
  void stop_writer() {
    writer_idle = false;
    wake.cancel();
  }

  EndpointId id;
  std::string addr;
  // Its connection in the relay's table; marked whenever it reaches a peer.
  servers::ConnectionSlot* slot = nullptr;
  FrameQueue queue;
  // Used as a signal rather than a clock: write_loop sets it to the far future and is woken by
  // cancellation.
  asio::steady_timer wake;
  // Ids of clients that have sent to this one. remove tells those still connected that it has
  // gone.
  std::unordered_set<EndpointId> senders;
  // Holds a reference to the WebSocket stream inside run_client, so remove must replace it before
  // that coroutine ends.
  std::function<void()> shut;  // closes the connection
  // Set by whichever side ends the connection first. The entry can stay in the peer map for a
  // while afterwards, so code that looks a client up has to check this flag as well.
  bool closed = false;
  bool writer_idle = false;
  // The message being written, and what this client counts in the relay's total.
  size_t in_flight = 0;
  // The amount last added to queued_total for this client. account subtracts it before adding the
  // new figure, so nothing else should change it.
  size_t held = 0;
};

}  // namespace

// A signature can verify under a small-order key without anyone holding a private key, so the
// handshake would prove nothing about who owns the id. The key is reduced to its canonical y
// coordinate and looked up in the table.
bool has_small_order(const std::array<uint8_t, 32>& key) {
  std::array<uint8_t, 32> y = key;
  y[31] &= 0x7f;  // the sign of x does not change the order
  // y at or above p = 2^255 - 19 is a second encoding of y - p, which is 0 to 18.
  const bool high_all_ones = y[31] == 0x7f && std::all_of(y.begin() + 1, y.begin() + 31,
                                                          [](uint8_t b) { return b == 0xff; });
  // For example, a first byte of 0xee followed by 0xff bytes and 0x7f is p + 1. It becomes 0xee -
  // 0xed = 1 with the other 31 bytes zeroed by the assignment, which matches the second row. A
  // first byte of 0xec is p - 1, already canonical, and is left alone.
  if (high_all_ones && y[0] >= 0xed) y = {static_cast<uint8_t>(y[0] - 0xed)};
  return std::find(kSmallOrderY.begin(), kSmallOrderY.end(), y) != kSmallOrderY.end();
}

// Held by shared_ptr because the coroutines outlive single calls and may outlive the Server:
// accept_loop, stun_loop and handle each keep a reference in self while they are suspended.
struct Server::State : std::enable_shared_from_this<Server::State> {
  State(asio::io_context& ctx, const ServerOptions& opts)
      : io(ctx),
        options(opts),
        acceptor(ctx),
        stun(ctx),
        table(opts.max_connections, opts.max_client_connections, opts.quiet_after) {}

  asio::io_context& io;
  ServerOptions options;
  tcp::acceptor acceptor;
  udp::socket stun;
  // Left empty for plain HTTP. bind fills it when both files are configured, and handle picks the
  // kind of stream by it.
  std::optional<ssl::context> tls;
  // Holds one connection per id, the newest. An older connection with the same id may still be
  // winding down outside the map.
  std::unordered_map<EndpointId, std::shared_ptr<Peer>> peers;
  servers::ConnectionTable table;
  // Memory of the messages queued and in flight for all clients.
  size_t queued_total = 0;
  // Set by ~Server. The accept and STUN loops check it as well as the error code, since a wait may
  // already have completed when the sockets are closed.
  bool stopped = false;

  void bind() {
    const auto& ep = options.listen;
    try {
      acceptor.open(ep.protocol());
      // Lets a restarted relay bind while connections of the previous run linger in TIME_WAIT.
      acceptor.set_option(tcp::acceptor::reuse_address(true));
      // Must be set before bind. With it, listening on [::] also takes IPv4 clients, which then
      // appear as mapped addresses.
      if (ep.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false));
      acceptor.bind(ep);
      acceptor.listen();
    } catch (const boost::system::system_error& e) {
      throw Error(fmt::format("cannot listen on {}: {}", addr_text(ep), e.code().message()),
                  e.code());
    }
    // UDP and TCP ports are separate, so the STUN port may have the same number as the listening
    // port.
    udp::endpoint stun_ep(ep.address(), options.stun_port);
    try {
      stun.open(stun_ep.protocol());
      if (stun_ep.address().is_v6()) stun.set_option(asio::ip::v6_only(false));
      stun.bind(stun_ep);
    } catch (const boost::system::system_error& e) {
      throw Error(fmt::format("cannot bind the STUN port {}: {}", p2p::format_socket_addr(stun_ep),
                              e.code().message()),
                  e.code());
    }
    if (options.tls_cert_file && options.tls_key_file) {
      tls.emplace(ssl::context::tls_server);
      // Leaves TLS 1.2 and newer.
      tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      try {
        tls->use_certificate_chain_file(*options.tls_cert_file);
        tls->use_private_key_file(*options.tls_key_file, ssl::context::pem);
      } catch (const boost::system::system_error& e) {
        throw Error(fmt::format("cannot load the TLS certificate or key: {}", e.code().message()),
                    e.code());
      }
    }
  }

  awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      // as_tuple hands the error back as a value, so a failed accept does not end the loop with an
      // exception.
      auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (ec == asio::error::operation_aborted || stopped) co_return;
      if (ec) {
        // Out of descriptors and the like: pause instead of spinning.
        asio::steady_timer t(io, 100ms);
        co_await t.async_wait(asio::as_tuple(use_awaitable));
        continue;
      }
      boost::system::error_code peer_ec;
      const auto remote = sock.remote_endpoint(peer_ec);
      // The client may have gone already, leaving no address to count it under. The socket closes
      // as the loop moves on.
      if (peer_ec) continue;
      // One client cannot take every descriptor and starve the others' handshakes.
      auto slot = table.admit(servers::client_prefixes(remote.address(), options.shared_blocks),
                              sock.native_handle());
      if (!slot) {
        sock.close(peer_ec);
        continue;
      }
      // Detached, so a slow handshake does not hold up the next accept. The slot moves into the
      // coroutine and stays alive as long as it does.
      asio::co_spawn(io, handle(std::move(sock), std::move(slot)), asio::detached);
    }
  }

  // Reads with recvmsg to learn which of our addresses was asked, and answers
  // from that one: bound to the unspecified address, the socket would answer
  // from the route's preferred address, which the asker's NAT drops.
  awaitable<void> stun_loop() {
    auto self = shared_from_this();
    const int fd = stun.native_handle();
    const bool v6 = stun.local_endpoint().address().is_v6();
    p2p::udp_local::report_arrival(fd, v6);
    std::array<uint8_t, 1500> buf;
    for (unsigned handled = 0;;) {
      if (stopped || !stun.is_open()) co_return;
      sockaddr_storage name{};
      iovec iov{buf.data(), buf.size()};
      alignas(cmsghdr) char control[p2p::udp_local::kControlSpace];
      // Built anew for each datagram, because recvmsg overwrites the name and control lengths with
      // what it actually received.
      msghdr msg{};
      msg.msg_name = &name;
      msg.msg_namelen = sizeof name;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      // Read before waiting, as a plain receive does: a wait costs a trip
      // through the reactor for every datagram.
      const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
      if (n < 0) {
        // Nothing is waiting: sleep until the socket is readable, then go round and read again.
        // Closing the socket aborts the wait and ends the loop.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          auto [ec] =
              co_await stun.async_wait(udp::socket::wait_read, asio::as_tuple(use_awaitable));
          if (ec == asio::error::operation_aborted) co_return;
        }
        continue;  // or an error report such as ICMP unreachable: taken, read on
      }
      // A flood of requests leaves the relay's other work its turns.
      if (++handled % 16 == 0) co_await asio::post(io, use_awaitable);
      udp::endpoint from;
      // Guards the copy below, which writes the sender's address straight into the endpoint's own
      // storage.
      if (msg.msg_namelen > from.capacity()) continue;
      std::memcpy(from.data(), &name, msg.msg_namelen);
      from.resize(msg.msg_namelen);
      auto t = p2p::stun::parse_binding_request(
          std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
      // Datagrams that are not binding requests get no reply.
      if (!t) continue;
      const auto reply = p2p::stun::make_binding_response(*t, from);
      // answer borrows the reply and the address, so it is awaited here, where both stay alive
      // until it finishes.
      co_await answer(reply, from, p2p::udp_local::arrival(msg), v6);
    }
  }

  awaitable<void> answer(std::span<const uint8_t> reply, const udp::endpoint& to,
                         const std::optional<p2p::udp_local::LocalAddr>& asked, bool v6) {
    iovec iov{const_cast<uint8_t*>(reply.data()), reply.size()};
    alignas(cmsghdr) char control[p2p::udp_local::kControlSpace];
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr*>(to.data());
    msg.msg_namelen = static_cast<socklen_t>(to.size());
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = 0;
    if (!asked || !p2p::udp_local::leave_from(msg, sizeof control, *asked, v6)) {
      // Without a known arrival address, or when it cannot be set, the system chooses the source
      // address.
      msg.msg_control = nullptr;
    }
    // If the socket's send buffer is full, wait for room and try once more. After that the reply
    // is given up, so a blocked socket cannot hold the loop on one asker.
    for (int tries = 0; tries < 2; ++tries) {
      if (::sendmsg(stun.native_handle(), &msg, MSG_DONTWAIT) >= 0) co_return;
      if (errno != EAGAIN && errno != EWOULDBLOCK) co_return;  // lost, as on the wire
      auto [ec] = co_await stun.async_wait(udp::socket::wait_write, asio::as_tuple(use_awaitable));
      if (ec || stopped) co_return;
    }
  }

  awaitable<void> handle(tcp::socket sock, std::shared_ptr<servers::ConnectionSlot> slot) {
    auto self = shared_from_this();
    // Released before the descriptor closes: the table may shut it down until then.
    struct Release {
      State& state;
      servers::ConnectionSlot& slot;
      ~Release() { state.table.release(slot); }
    } release{*this, *slot};
    boost::system::error_code ec;
    const auto remote = sock.remote_endpoint(ec);
    if (ec) co_return;
    // Relayed frames are often small; without this the system could hold them back to fill a
    // packet. A failure here is ignored.
    sock.set_option(tcp::no_delay(true), ec);
    beast::tcp_stream stream(std::move(sock));
    try {
      if (tls) {
        beast::ssl_stream<beast::tcp_stream> s(std::move(stream), *tls);
        beast::get_lowest_layer(s).expires_after(kHandshakeTimeout);
        co_await s.async_handshake(ssl::stream_base::server, use_awaitable);
        co_await serve_http(std::move(s), remote, *slot);
      } else {
        co_await serve_http(std::move(stream), remote, *slot);
      }
    } catch (const std::exception&) {
      // A broken connection ends only itself; relay clients log in run_client.
    }
  }

  template <class Stream>
  awaitable<void> serve_http(Stream stream, tcp::endpoint remote, servers::ConnectionSlot& slot) {
    beast::flat_buffer buf;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(8 * 1024);
    // Replaces the TLS deadline and keeps running through the upgrade and the relay handshake
    // until run_client lifts it. When it expires the socket is closed and the pending operation
    // throws.
    beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
    co_await http::async_read(stream, buf, parser, use_awaitable);
    auto& req = parser.get();
    // The target must match exactly. An ordinary request for this path falls through to the 404
    // below.
    if (req.target() == kWebSocketPath && websocket::is_upgrade(req)) {
      websocket::stream<Stream> ws(std::move(stream));
      // A client message above this size fails the read and ends the connection.
      ws.read_message_max(kMaxMessageSize);
      ws.binary(true);
      // Each write leaves as one WebSocket frame instead of being split by the library.
      ws.auto_fragment(false);
      co_await ws.async_accept(req, use_awaitable);
      co_await run_client(ws, remote, slot);
      co_return;
    }
    http::response<http::string_body> res;
    res.version(req.version());
    // One request is served per connection; the stream is closed when this coroutine ends.
    res.keep_alive(false);
    res.set(http::field::server, "korva-relay");
    if (req.method() == http::verb::get && req.target() == kProbePath) {
      res.result(http::status::ok);
      res.set(http::field::content_type, "application/json");
      res.set(http::field::cache_control, "no-store");
      // The doubled braces are literal ones, so port 3478 gives {"stun_port":3478}.
      res.body() = fmt::format("{{\"stun_port\":{}}}", stun_port());
    } else {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/plain");
      res.body() = "not found\n";
    }
    res.prepare_payload();
    co_await http::async_write(stream, res, use_awaitable);
  }

  // Asks the socket instead of the options, where 0 stands for a port yet to be picked. Gives 0
  // once the socket is closed.
  uint16_t stun_port() const {
    boost::system::error_code ec;
    auto ep = stun.local_endpoint(ec);
    return ec ? 0 : ep.port();
  }

  // Reads one handshake message that must hold exactly one frame of `type`.
  template <class WS>
  awaitable<FrameView> read_handshake(WS& ws, beast::flat_buffer& buf,
                                      std::vector<FrameView>& frames, FrameType type) {
    // The buffer and frame list are reused for each handshake step, so callers decode the returned
    // view before asking for the next message.
    buf.clear();
    frames.clear();
    co_await ws.async_read(buf, use_awaitable);
    if (!ws.got_binary()) throw Error("text message during the handshake");
    split_message(bytes_of(buf), frames);
    if (frames.size() != 1 || frames[0].type != type) throw Error("unexpected handshake frame");
    co_return frames[0];
  }

  template <class WS>
  awaitable<void> send_frames(WS& ws, std::vector<uint8_t>& out) {
    // Sends everything in out as one message, then empties it so the next frame written starts a
    // new message.
    co_await ws.async_write(asio::buffer(out), use_awaitable);
    out.clear();
  }

  template <class WS>
  awaitable<void> run_client(WS& ws, tcp::endpoint remote, servers::ConnectionSlot& slot) {
    const std::string where = addr_text(remote);
    beast::flat_buffer buf;
    std::vector<FrameView> frames;
    std::vector<uint8_t> out;
    // Declared outside the try block so that the refusal log can name it. If the hello cannot be
    // read, its default value is logged.
    EndpointId id;
    try {
      auto hello =
          read_client_hello(co_await read_handshake(ws, buf, frames, FrameType::ClientHello));
      id = hello.id;
      // The client is told the reason before the throw, which leads to the log line and closes the
      // connection.
      if (hello.version != kProtocolVersion) {
        write_server_denied(out, "unsupported protocol version");
        co_await send_frames(ws, out);
        throw Error(fmt::format("protocol version {}", hello.version));
      }
      if (has_small_order(id.bytes())) {
        write_server_denied(out, "endpoint id is not a usable public key");
        co_await send_frames(ws, out);
        throw Error("small-order public key");
      }
      ServerChallenge challenge{};
      // A fresh nonce for each connection keeps a signature recorded earlier from being accepted
      // again.
      if (RAND_bytes(challenge.nonce.data(), static_cast<int>(challenge.nonce.size())) != 1) {
        throw Error("secure random source failed");
      }
      challenge.stun_port = stun_port();
      write_server_challenge(out, challenge);
      co_await send_frames(ws, out);
      auto sig = read_client_auth(co_await read_handshake(ws, buf, frames, FrameType::ClientAuth));
      if (!id.verify(auth_message(challenge.nonce, id), sig)) {
        write_server_denied(out, "signature does not match the endpoint id");
        co_await send_frames(ws, out);
        throw Error("bad signature");
      }
    } catch (const std::exception& e) {
      log_line(fmt::format("client refused: {} from {}: {}", id.fmt_short(), where,
                           Error::from(e).full_text()));
      co_return;
    }

    // Registered before it hears it is in: a datagram sent to it the moment
    // it knows finds it here (and waits in its queue until the writer runs).
    auto peer = std::make_shared<Peer>(io.get_executor(), id, where, options.client_queue_bytes);
    // A plain pointer to a slot owned by handle; remove clears it before that owner goes away.
    peer->slot = &slot;
    // In: from now on it makes room only once it has been quiet a while.
    slot.served = true;
    slot.since = std::chrono::steady_clock::now();
    // Closes the TCP socket directly, skipping the TLS and WebSocket goodbyes. Pending reads and
    // writes then fail at once, which is what ends the two loops.
    peer->shut = [&ws] {
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws).socket().close(ignored);
    };
    // The newest connection wins, so a client that lost its network can return without waiting for
    // the old one to time out. The old run_client cleans up after itself, and its remove leaves
    // the new map entry alone.
    if (auto old = peers.find(id); old != peers.end()) {
      old->second->closed = true;
      old->second->shut();
      old->second->stop_writer();
    }
    peers[id] = peer;
    try {
      // Written directly rather than through the queue. write_loop has not started, so these
      // writes cannot overlap with it, and the client sees the acceptance before any relayed
      // frame.
      write_server_ok(out);
      co_await send_frames(ws, out);
      write_observed_address(out, to_socket_address(remote));
      co_await send_frames(ws, out);
    } catch (const std::exception& e) {
      // The client is already in the map, so a failure from here on has to take it out again.
      remove(peer);
      log_line(fmt::format("client refused: {} from {}: {}", id.fmt_short(), where,
                           Error::from(e).full_text()));
      co_return;
    }
    log_line(fmt::format("client connected: {} from {}", id.fmt_short(), where));

    // The handshake deadline would otherwise cut off a working client. The WebSocket timeouts set
    // next take over from it.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout{kHandshakeTimeout, kIdleTimeout, true});

    using namespace asio::experimental::awaitable_operators;
    // Waits for both loops, and each one closes the connection so that the other ends too. The
    // reason comes from read_loop, since write_loop returns nothing. Both have finished with the
    // peer before remove runs.
    std::string reason = co_await (read_loop(ws, *peer) && write_loop(ws, *peer));
    remove(peer);
    log_line(fmt::format("client disconnected: {} from {} ({})", id.fmt_short(), where, reason));
  }

  template <class WS>
  awaitable<std::string> read_loop(WS& ws, Peer& peer) {
    beast::flat_buffer buf;
    std::vector<FrameView> frames;
    std::string reason = "closed";
    try {
      while (!peer.closed) {
        buf.clear();
        frames.clear();
        co_await ws.async_read(buf, use_awaitable);
        if (!ws.got_binary()) throw Error("text message");
        split_message(bytes_of(buf), frames);
        // Frames take effect one by one: if a later frame in the message is refused, the earlier
        // ones have already been handled.
        for (const auto& f : frames) handle_frame(peer, f);
      }
      reason = "replaced by a newer connection";
    } catch (const boost::system::system_error& e) {
      reason = peer.closed ? "replaced by a newer connection" : e.code().message();
    } catch (const std::exception& e) {
      reason = Error::from(e).full_text();
    }
    peer.closed = true;
    peer.shut();
    // A sleeping writer would not notice the closed socket, and run_client would wait for it
    // forever.
    peer.stop_writer();
    co_return reason;
  }

  template <class WS>
  awaitable<void> write_loop(WS& ws, Peer& peer) {
    while (!peer.closed) {
      if (peer.queue.empty()) {
        // There is no suspension between the empty check and the start of the wait, so a frame
        // cannot arrive in between and go unnoticed.
        peer.writer_idle = true;
        peer.wake.expires_at(asio::steady_timer::time_point::max());
        co_await peer.wake.async_wait(asio::as_tuple(use_awaitable));
        peer.writer_idle = false;
        continue;
      }
      // Frames from messages read next join this one: fewer, larger messages.
      for (int i = 0; i < kCoalesceRounds && peer.queue.filling(kCoalesceBytes); ++i) {
        co_await asio::post(io, use_awaitable);
      }
      // The client may have been dropped while the loop gave way to others, and make_room empties
      // the queue when it does that, leaving nothing to pop.
      if (peer.closed) break;
      auto msg = peer.queue.pop();
      // The message has left the queue but still takes memory until the write ends, so account
      // adds it separately. Capacity is used because the allocation is what counts, not the bytes
      // filled.
      peer.in_flight = msg.capacity();
      auto [ec, n] = co_await ws.async_write(asio::buffer(msg), asio::as_tuple(use_awaitable));
      peer.in_flight = 0;
      account(peer);
      if (ec) {
        peer.closed = true;
        // Closing the socket also ends the read that read_loop is waiting on.
        peer.shut();
        break;
      }
      peer.queue.recycle(std::move(msg));
    }
    // Gives the memory back to the relay's total now, without waiting for read_loop to finish.
    peer.queue.clear();
    account(peer);
  }

  // Brings the relay's total up to date with the memory `peer` holds now.
  void account(Peer& peer) {
    // Call this after a client's queue or in_flight changes. With a total of 5000, a client last
    // counted at 1000 and now holding 3000 brings the total to 5000 - 1000 + 3000 = 7000.
    const size_t now = peer.queue.memory() + peer.in_flight;
    queued_total = queued_total - peer.held + now;
    peer.held = now;
  }

  // Queues one frame for `to` within both its own bound and the relay's. The
  // frame may start a message, whose whole buffer counts.
  template <class Write>
  void enqueue(Peer& to, size_t frame_size, Write&& write) {
    // Room is asked for a full message because the push may start a new buffer. closed is tested
    // twice since make_room may pick this very client to drop.
    if (to.closed || !make_room(kMaxMessageSize) || to.closed) return;
    // A frame that does not fit the client's own bound is dropped without telling the sender.
    if (to.queue.push(frame_size, std::forward<Write>(write))) {
      account(to);
      to.notify();
    }
  }

  // Drops the clients holding the most until `bytes` more fit under the
  // relay's cap; false when they cannot be made to fit.
  bool make_room(size_t bytes) {
    // With a cap of 67108864, a total of 67100000 and 65536 more asked for, the sum is 67165536,
    // so a client is dropped. Each round closes one client and closed ones are passed over, so the
    // loop ends.
    while (queued_total + bytes > options.max_queued_bytes) {
      Peer* heaviest = nullptr;
      for (auto& [id, p] : peers) {
        // A client with an empty queue is passed over, because dropping it would free no queued
        // frames. On a tie the first one found stays chosen.
        if (!p->closed && p->queue.bytes() > 0 && (!heaviest || p->held > heaviest->held)) {
          heaviest = p.get();
        }
      }
      if (!heaviest) return false;
      log_line(fmt::format("client dropped: {} from {} (holds {} bytes; relay queues at {} of {})",
                           heaviest->id.fmt_short(), heaviest->addr, heaviest->held, queued_total,
                           options.max_queued_bytes));
      heaviest->closed = true;
      heaviest->queue.clear();
      // Frees the queued part of the total. A message still being written keeps counting until its
      // write returns. The map entry stays, so references held by callers remain valid; the
      // client's own run_client erases it.
      account(*heaviest);
      heaviest->shut();
      heaviest->stop_writer();
    }
    return true;
  }

  void handle_frame(Peer& from, const FrameView& f) {
    switch (f.type) {
      case FrameType::SendTo: {
        auto d = read_addressed(f);
        auto it = peers.find(d.peer);
        if (it == peers.end() || it->second->closed) {
          // The sender learns at once that the target is not here, instead of sending into
          // nothing.
          push_peer_gone(from, d.peer);
          return;
        }
        Peer& to = *it->second;
        // Only traffic that reaches another client is work, and it keeps a
        // client's place only while it goes on.
        if (from.slot && &to != &from) {
          from.slot->since = std::chrono::steady_clock::now();
          from.slot->worked = true;
        }
        // The forwarded frame carries the sender's id in place of the target's, so the receiver
        // knows whom to answer.
        enqueue(to, addressed_frame_size(d.datagram.size()),
                [&](auto& out) { write_recv_from(out, from.id, d.datagram); });
        // Past the limit, new senders are not remembered. They get no notice when this client
        // leaves, but are told at their next datagram to it.
        if (to.senders.size() < kMaxRememberedSenders) to.senders.insert(from.id);
        return;
      }
      case FrameType::Ping: {
        auto data = read_ping(f);
        // The pong goes through the queue because the stream allows one write at a time and
        // write_loop may be in the middle of one.
        enqueue(from, kFrameHeaderSize + data.size(), [&](auto& out) { write_pong(out, data); });
        return;
      }
      case FrameType::Pong:
        return;
      default:
        // The throw ends in read_loop, which closes this client's connection.
        throw Error(fmt::format("frame type {:#04x} not allowed from a client",
                                static_cast<unsigned>(f.type)));
    }
  }

  void push_peer_gone(Peer& to, const EndpointId& gone) {
    // The frame's payload is the 32-byte id and nothing more.
    enqueue(to, kFrameHeaderSize + 32, [&](auto& out) { write_peer_gone(out, gone); });
  }

  void remove(const std::shared_ptr<Peer>& peer) {
    // The slot and the stream behind shut belong to coroutines about to end, so both are detached
    // here while other code can still reach the peer.
    peer->slot = nullptr;
    peer->closed = true;
    peer->shut = [] {};
    peer->queue.clear();
    account(*peer);
    auto it = peers.find(peer->id);
    // Compares the connection, not just the id. When a newer one has taken the id, senders are not
    // told it has gone.
    if (it == peers.end() || it->second != peer) return;  // replaced: the id is still here
    // Erased before the notices go out, so a client that once sent to itself is not looked up as
    // one of its own senders.
    peers.erase(it);
    for (const auto& s : peer->senders) {
      if (auto other = peers.find(s); other != peers.end())
        push_peer_gone(*other->second, peer->id);
    }
  }
};

// An exception from bind leaves the constructor, so a Server that exists has both sockets bound.
Server::Server(asio::io_context& io, const ServerOptions& options)
    : state_(std::make_shared<State>(io, options)) {
  state_->bind();
}

// Stops the work without waiting for it. Coroutines still suspended hold their own reference to
// the state and finish if the io_context keeps running.
Server::~Server() {
  state_->stopped = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  state_->stun.close(ignored);
  // The entries stay in the map during this walk; each client's run_client removes its own later.
  for (auto& [id, peer] : state_->peers) {
    peer->closed = true;
    peer->shut();
    peer->stop_writer();
  }
}

// Gives the real port even when 0 was configured.
tcp::endpoint Server::local_endpoint() const { return state_->acceptor.local_endpoint(); }

udp::endpoint Server::stun_endpoint() const { return state_->stun.local_endpoint(); }

// Queues the two loops on the io_context; they make progress once it runs. Call it once, since a
// second call would start a second pair of loops on the same sockets.
void Server::start() {
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  asio::co_spawn(state_->io, state_->stun_loop(), asio::detached);
}

}  // namespace korva::relay_server
