#include "relay_server.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "core/error.hpp"
#include "p2p/addr.hpp"
#include "p2p/key.hpp"
#include "p2p/relay/frame_queue.hpp"
#include "p2p/relay/protocol.hpp"
#include "p2p/relay/stun.hpp"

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

constexpr auto kHandshakeTimeout = 10s;
constexpr auto kIdleTimeout = 60s;
// How many senders a client remembers so they can be told when it leaves.
constexpr size_t kMaxRememberedSenders = 1024;
constexpr int kCoalesceRounds = 4;
constexpr size_t kCoalesceBytes = 16 * 1024;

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

std::span<const uint8_t> bytes_of(const beast::flat_buffer& b) {
  return {static_cast<const uint8_t*>(b.data().data()), b.data().size()};
}

// One authenticated client, as the other clients' readers see it.
struct Peer {
  Peer(asio::any_io_executor ex, EndpointId peer_id, std::string address, size_t queue_bytes)
      : id(peer_id), addr(std::move(address)), queue(queue_bytes), wake(ex) {}

  // Cancelling the timer takes the reactor's lock: only when the writer waits.
  void notify() {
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
  FrameQueue queue;
  asio::steady_timer wake;
  std::unordered_set<EndpointId> senders;
  std::function<void()> shut;  // closes the connection
  bool closed = false;
  bool writer_idle = false;
};

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(asio::io_context& ctx, const ServerOptions& opts)
      : io(ctx), options(opts), acceptor(ctx), stun(ctx) {}

  asio::io_context& io;
  ServerOptions options;
  tcp::acceptor acceptor;
  udp::socket stun;
  std::optional<ssl::context> tls;
  std::unordered_map<EndpointId, std::shared_ptr<Peer>> peers;
  bool stopped = false;

  void bind() {
    const auto& ep = options.listen;
    try {
      acceptor.open(ep.protocol());
      acceptor.set_option(tcp::acceptor::reuse_address(true));
      if (ep.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false));
      acceptor.bind(ep);
      acceptor.listen();
    } catch (const boost::system::system_error& e) {
      throw Error(fmt::format("cannot listen on {}: {}", addr_text(ep), e.code().message()),
                  e.code());
    }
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
      auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (ec == asio::error::operation_aborted || stopped) co_return;
      if (ec) {
        // Out of descriptors and the like: pause instead of spinning.
        asio::steady_timer t(io, 100ms);
        co_await t.async_wait(asio::as_tuple(use_awaitable));
        continue;
      }
      asio::co_spawn(io, handle(std::move(sock)), asio::detached);
    }
  }

  awaitable<void> stun_loop() {
    auto self = shared_from_this();
    std::array<uint8_t, 1500> buf;
    udp::endpoint from;
    for (;;) {
      auto [ec, n] =
          co_await stun.async_receive_from(asio::buffer(buf), from, asio::as_tuple(use_awaitable));
      if (ec == asio::error::operation_aborted || stopped) co_return;
      if (ec) continue;
      auto t = p2p::stun::parse_binding_request(std::span<const uint8_t>(buf.data(), n));
      if (!t) continue;
      auto reply = p2p::stun::make_binding_response(*t, from);
      co_await stun.async_send_to(asio::buffer(reply), from, asio::as_tuple(use_awaitable));
    }
  }

  awaitable<void> handle(tcp::socket sock) {
    auto self = shared_from_this();
    boost::system::error_code ec;
    const auto remote = sock.remote_endpoint(ec);
    if (ec) co_return;
    sock.set_option(tcp::no_delay(true), ec);
    beast::tcp_stream stream(std::move(sock));
    try {
      if (tls) {
        beast::ssl_stream<beast::tcp_stream> s(std::move(stream), *tls);
        beast::get_lowest_layer(s).expires_after(kHandshakeTimeout);
        co_await s.async_handshake(ssl::stream_base::server, use_awaitable);
        co_await serve_http(std::move(s), remote);
      } else {
        co_await serve_http(std::move(stream), remote);
      }
    } catch (const std::exception&) {
      // A broken connection ends only itself; relay clients log in run_client.
    }
  }

  template <class Stream>
  awaitable<void> serve_http(Stream stream, tcp::endpoint remote) {
    beast::flat_buffer buf;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(8 * 1024);
    beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
    co_await http::async_read(stream, buf, parser, use_awaitable);
    auto& req = parser.get();
    if (req.target() == kWebSocketPath && websocket::is_upgrade(req)) {
      websocket::stream<Stream> ws(std::move(stream));
      ws.read_message_max(kMaxMessageSize);
      ws.binary(true);
      ws.auto_fragment(false);
      co_await ws.async_accept(req, use_awaitable);
      co_await run_client(ws, remote);
      co_return;
    }
    http::response<http::string_body> res;
    res.version(req.version());
    res.keep_alive(false);
    res.set(http::field::server, "korva-relay");
    if (req.method() == http::verb::get && req.target() == kProbePath) {
      res.result(http::status::ok);
      res.set(http::field::content_type, "application/json");
      res.set(http::field::cache_control, "no-store");
      res.body() = fmt::format("{{\"stun_port\":{}}}", stun_port());
    } else {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/plain");
      res.body() = "not found\n";
    }
    res.prepare_payload();
    co_await http::async_write(stream, res, use_awaitable);
  }

  uint16_t stun_port() const {
    boost::system::error_code ec;
    auto ep = stun.local_endpoint(ec);
    return ec ? 0 : ep.port();
  }

  // Reads one handshake message that must hold exactly one frame of `type`.
  template <class WS>
  awaitable<FrameView> read_handshake(WS& ws, beast::flat_buffer& buf,
                                      std::vector<FrameView>& frames, FrameType type) {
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
    co_await ws.async_write(asio::buffer(out), use_awaitable);
    out.clear();
  }

  template <class WS>
  awaitable<void> run_client(WS& ws, tcp::endpoint remote) {
    const std::string where = addr_text(remote);
    beast::flat_buffer buf;
    std::vector<FrameView> frames;
    std::vector<uint8_t> out;
    EndpointId id;
    try {
      auto hello =
          read_client_hello(co_await read_handshake(ws, buf, frames, FrameType::ClientHello));
      id = hello.id;
      if (hello.version != kProtocolVersion) {
        write_server_denied(out, "unsupported protocol version");
        co_await send_frames(ws, out);
        throw Error(fmt::format("protocol version {}", hello.version));
      }
      ServerChallenge challenge{};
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
      write_server_ok(out);
      co_await send_frames(ws, out);
      write_observed_address(out, to_socket_address(remote));
      co_await send_frames(ws, out);
    } catch (const std::exception& e) {
      log_line(fmt::format("client refused: {} from {}: {}", id.fmt_short(), where,
                           Error::from(e).full_text()));
      co_return;
    }

    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout{kHandshakeTimeout, kIdleTimeout, true});

    auto peer = std::make_shared<Peer>(io.get_executor(), id, where, options.client_queue_bytes);
    peer->shut = [&ws] {
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws).socket().close(ignored);
    };
    if (auto old = peers.find(id); old != peers.end()) {
      old->second->closed = true;
      old->second->shut();
      old->second->stop_writer();
    }
    peers[id] = peer;
    log_line(fmt::format("client connected: {} from {}", id.fmt_short(), where));

    using namespace asio::experimental::awaitable_operators;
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
    peer.stop_writer();
    co_return reason;
  }

  template <class WS>
  awaitable<void> write_loop(WS& ws, Peer& peer) {
    while (!peer.closed) {
      if (peer.queue.empty()) {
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
      if (peer.closed) break;
      auto msg = peer.queue.pop();
      auto [ec, n] = co_await ws.async_write(asio::buffer(msg), asio::as_tuple(use_awaitable));
      if (ec) {
        peer.closed = true;
        peer.shut();
        break;
      }
      peer.queue.recycle(std::move(msg));
    }
    peer.queue.clear();
  }

  void handle_frame(Peer& from, const FrameView& f) {
    switch (f.type) {
      case FrameType::SendTo: {
        auto d = read_addressed(f);
        auto it = peers.find(d.peer);
        if (it == peers.end() || it->second->closed) {
          push_peer_gone(from, d.peer);
          return;
        }
        Peer& to = *it->second;
        if (to.queue.push(addressed_frame_size(d.datagram.size()),
                          [&](auto& out) { write_recv_from(out, from.id, d.datagram); })) {
          to.notify();
        }
        if (to.senders.size() < kMaxRememberedSenders) to.senders.insert(from.id);
        return;
      }
      case FrameType::Ping: {
        auto data = read_ping(f);
        if (from.queue.push(kFrameHeaderSize + data.size(),
                            [&](auto& out) { write_pong(out, data); })) {
          from.notify();
        }
        return;
      }
      case FrameType::Pong:
        return;
      default:
        throw Error(fmt::format("frame type {:#04x} not allowed from a client",
                                static_cast<unsigned>(f.type)));
    }
  }

  void push_peer_gone(Peer& to, const EndpointId& gone) {
    if (to.queue.push(kFrameHeaderSize + 32, [&](auto& out) { write_peer_gone(out, gone); })) {
      to.notify();
    }
  }

  void remove(const std::shared_ptr<Peer>& peer) {
    peer->closed = true;
    peer->shut = [] {};
    auto it = peers.find(peer->id);
    if (it == peers.end() || it->second != peer) return;  // replaced: the id is still here
    peers.erase(it);
    for (const auto& s : peer->senders) {
      if (auto other = peers.find(s); other != peers.end())
        push_peer_gone(*other->second, peer->id);
    }
  }
};

Server::Server(asio::io_context& io, const ServerOptions& options)
    : state_(std::make_shared<State>(io, options)) {
  state_->bind();
}

Server::~Server() {
  state_->stopped = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  state_->stun.close(ignored);
  for (auto& [id, peer] : state_->peers) {
    peer->closed = true;
    peer->shut();
    peer->stop_writer();
  }
}

tcp::endpoint Server::local_endpoint() const { return state_->acceptor.local_endpoint(); }

udp::endpoint Server::stun_endpoint() const { return state_->stun.local_endpoint(); }

void Server::start() {
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  asio::co_spawn(state_->io, state_->stun_loop(), asio::detached);
}

}  // namespace korva::relay_server
