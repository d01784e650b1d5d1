// The relay client and the relay probe: the only Beast code of the endpoint,
// kept in one translation unit for build speed.

#include "p2p/relay/client.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>
#include <random>
#include <unordered_map>

#include "core/error.hpp"
#include "p2p/relay/frame_queue.hpp"
#include "p2p/relay/probe.hpp"
#include "p2p/relay/protocol.hpp"

namespace korva::p2p::relay {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The write loop yields to the executor at most this many times before it sends, so a lone small
// frame waits for a few handler turns and not for a timer.
constexpr int kCoalesceRounds = 4;
constexpr size_t kCoalesceBytes = 16 * 1024;

// What connecting needs from the relay URL. `host` goes to the resolver, SNI and the certificate
// check; `host_header` goes into the HTTP requests.
struct Target {
  bool tls = false;
  std::string host;  // without IPv6 brackets
  uint16_t port = 0;
  std::string host_header;
};

// Throws for a scheme other than https, wss, http or ws, and for an empty host or port 0. In run()
// such an error is handled like a failed connection: it lands in `last_error` and is tried again
// after the backoff.
Target target_of(const RelayUrl& url) {
  Target t;
  const auto scheme = url.scheme();
  if (scheme == "https" || scheme == "wss") {
    t.tls = true;
  } else if (scheme != "http" && scheme != "ws") {
    throw Error(fmt::format("relay URL {} has an unsupported scheme", url.str()));
  }
  t.host = url.host();
  t.port = url.port();
  if (t.host.empty() || t.port == 0)
    throw Error(fmt::format("relay URL {} has no host", url.str()));
  // Only an IPv6 literal has a colon in its host. It gets brackets so that the port's colon stays
  // distinct; a host `relay` with port 443 gives plain `relay:443`.
  const bool v6 = t.host.find(':') != std::string::npos;
  t.host_header =
      v6 ? fmt::format("[{}]:{}", t.host, t.port) : fmt::format("{}:{}", t.host, t.port);
  return t;
}

std::shared_ptr<ssl::context> client_tls(const std::string& extra_ca_pem) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  // With the older protocols switched off, TLS 1.2 is the lowest version left. The extra PEM adds
  // to the system's trust store and does not replace it.
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  ctx->set_default_verify_paths();
  if (!extra_ca_pem.empty()) {
    ctx->add_certificate_authority(asio::buffer(extra_ca_pem.data(), extra_ca_pem.size()));
  }
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

// Connects TCP (and TLS) with the stream's deadline already set.
awaitable<tcp::endpoint> connect_tcp(beast::tcp_stream& stream, const Target& t) {
  tcp::resolver resolver(stream.get_executor());
  auto results = co_await resolver.async_resolve(t.host, std::to_string(t.port), use_awaitable);
  auto ep = co_await stream.async_connect(results, use_awaitable);
  // Turns off Nagle's algorithm, which could hold back a small frame until earlier data is
  // acknowledged.
  stream.socket().set_option(tcp::no_delay(true));
  co_return ep;
}

awaitable<void> tls_handshake(beast::ssl_stream<beast::tcp_stream>& s, const Target& t) {
  boost::system::error_code ec;
  // Only the error matters: when it is set, the host is a name and not an address literal.
  asio::ip::make_address(t.host, ec);
  // Server names go into SNI; address literals do not.
  if (ec && !SSL_set_tlsext_host_name(s.native_handle(), t.host.c_str())) {
    throw Error("cannot set the TLS server name");
  }
  // Chain verification alone would accept a valid certificate issued for some other host; this
  // callback ties it to `t.host`.
  s.set_verify_callback(ssl::host_name_verification(t.host));
  co_await s.async_handshake(ssl::stream_base::client, use_awaitable);
}

// A flat_buffer is contiguous, so one span covers the message. The view ends with the next clear()
// or read on the buffer.
std::span<const uint8_t> bytes_of(const beast::flat_buffer& b) {
  return {static_cast<const uint8_t*>(b.data().data()), b.data().size()};
}

UdpAddr udp_addr_of(const SocketAddress& a) {
  if (a.family == 4) {
    asio::ip::address_v4::bytes_type b;
    std::copy_n(a.address.begin(), 4, b.begin());
    return {asio::ip::address_v4(b), a.port};
  }
  asio::ip::address_v6::bytes_type b;
  std::copy_n(a.address.begin(), 16, b.begin());
  return {asio::ip::address_v6(b), a.port};
}

}  // namespace

// The state shared by the Client handle and the run() coroutine, which holds its own reference.
// Flags such as `closed` and `connected` are plain fields without a lock, so calls into the client
// must be serialized with the handlers running on `ex`.
struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  Impl(asio::any_io_executor executor, ClientOptions opts, ClientHandlers hs)
      : ex(executor),
        options(std::move(opts)),
        handlers(std::move(hs)),
        queue(options.queue_bytes),
        wake(ex),
        ping_timer(ex),
        backoff_timer(ex),
        rng(std::random_device{}()),
        online_tx(make_watch(false).first) {}

  asio::any_io_executor ex;
  ClientOptions options;
  ClientHandlers handlers;
  FrameQueue queue;
  asio::steady_timer wake;
  asio::steady_timer ping_timer;
  asio::steady_timer backoff_timer;
  std::mt19937_64 rng;
  // It refers to a stream in run()'s frame. run() resets it right after that stream is destroyed,
  // with no suspension in between.
  std::function<void()> shut;  // closes the current connection
  bool started = false;
  bool closed = false;
  bool connected = false;  // authenticated on the current connection
  // Tells the read, write and ping loops' connection is over: end_connection() sets it, and
  // session() clears it after the next login.
  bool session_over = false;
  bool writer_idle = false;  // the write loop waits on `wake`
  std::optional<std::chrono::microseconds> latency;
  std::optional<UdpAddr> observed;
  uint16_t stun_port = 0;
  std::string last_error;
  std::unordered_map<uint64_t, Clock::time_point> pings;
  WatchSender<bool> online_tx;

  // Acts on changes only. close() clears `connected` itself, so the set_online(false) that run()
  // then makes finds nothing to do.
  void set_online(bool up) {
    if (connected == up) return;
    connected = up;
    online_tx.send_replace(up);
    if (handlers.on_online && !closed) handlers.on_online(up);
  }

  // Makes one connection per pass until closed. session() ends by throwing, so a lost connection
  // and a failed attempt both leave their reason in `last_error` and reach the same backoff.
  awaitable<void> run() {
    auto self = shared_from_this();
    auto backoff = options.min_backoff;
    while (!closed) {
      bool authenticated = false;
      try {
        const Target t = target_of(options.url);
        if (t.tls) {
          auto ctx = client_tls(options.extra_ca_pem);
          websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ex, *ctx);
          auto& lowest = beast::get_lowest_layer(ws);
          shut = [&lowest] { lowest.close(); };
          // This deadline stays in force through the TLS and WebSocket handshakes and the relay
          // login; session() lifts it once the relay has accepted us.
          lowest.expires_after(options.connect_timeout);
          co_await connect_tcp(lowest, t);
          co_await tls_handshake(ws.next_layer(), t);
          co_await session(ws, t, authenticated);
        } else {
          websocket::stream<beast::tcp_stream> ws(ex);
          auto& lowest = beast::get_lowest_layer(ws);
          shut = [&lowest] { lowest.close(); };
          lowest.expires_after(options.connect_timeout);
          co_await connect_tcp(lowest, t);
          co_await session(ws, t, authenticated);
        }
      } catch (const std::exception& e) {
        last_error = Error::from(e).full_text();
      }
      shut = nullptr;
      set_online(false);
      if (closed) break;
      // Resetting before the wait gives a connection that had logged in the shortest delay.
      // Otherwise the delay doubles: from 1 s it goes to 2 s and 4 s, up to `max_backoff`. Jitter
      // comes after that cap, so a 10 s maximum can wait up to 12 s.
      if (authenticated) backoff = options.min_backoff;
      // Jitter spreads reconnects of many clients after a relay restart.
      std::uniform_real_distribution<double> jitter(0.8, 1.2);
      backoff_timer.expires_after(
          std::chrono::duration_cast<std::chrono::milliseconds>(backoff * jitter(rng)));
      // With as_tuple, the cancel in close() ends the wait without an exception, and the loop
      // condition then sees `closed`.
      co_await backoff_timer.async_wait(asio::as_tuple(use_awaitable));
      backoff = std::min(backoff * 2, options.max_backoff);
    }
  }

  template <class WS>
  awaitable<void> session(WS& ws, const Target& t, bool& authenticated) {
    // The login is a fixed sequence: our hello, the relay's challenge, our signature, then its
    // verdict. Only after that do the three loops share the stream.
    ws.read_message_max(kMaxMessageSize);
    ws.binary(true);
    // Whole messages in one frame, masked in one pass: fragmenting into the
    // default 4 KiB chunks costs a large share of the relay throughput.
    ws.auto_fragment(false);
    ws.write_buffer_bytes(kMaxMessageSize);
    co_await ws.async_handshake(t.host_header, std::string(kWebSocketPath), use_awaitable);

    beast::flat_buffer buf;
    std::vector<FrameView> frames;
    std::vector<uint8_t> out;
    const EndpointId me = options.secret.public_key();
    write_client_hello(out, me);
    co_await ws.async_write(asio::buffer(out), use_awaitable);
    out.clear();

    co_await read_one(ws, buf, frames);
    const auto challenge = read_server_challenge(frames.at(0));
    // The signature covers the relay's nonce together with our id, so an answer made for one nonce
    // does not fit another.
    write_client_auth(out, options.secret.sign(auth_message(challenge.nonce, me)));
    co_await ws.async_write(asio::buffer(out), use_awaitable);
    out.clear();

    co_await read_one(ws, buf, frames);
    if (frames[0].type == FrameType::ServerDenied) {
      throw Error(fmt::format("the relay refused us: {}", read_server_denied(frames[0])));
    }
    if (frames[0].type != FrameType::ServerOk) throw Error("unexpected relay handshake frame");

    // The login deadline must go, or it would cut a healthy connection. The WebSocket's own
    // timeout takes over: 30 s without traffic ends the connection, and keep-alive pings are sent
    // before that to draw an answer from an idle relay.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(
        websocket::stream_base::timeout{options.connect_timeout, std::chrono::seconds(30), true});
    // Set before the loops run, so that a later failure still resets the backoff in run().
    authenticated = true;
    // The previous connection left this flag true; the loops would stop at once if it were not
    // cleared first.
    session_over = false;
    pings.clear();
    stun_port = challenge.stun_port;
    last_error.clear();
    set_online(true);
    send_ping();

    using namespace asio::experimental::awaitable_operators;
    // The && waits for all three loops, which use `ws` from this frame. Only read_loop() returns a
    // value, the reason. It catches its own errors, so the other two are stopped by
    // end_connection() and not by the operator's cancellation.
    std::string reason = co_await (read_loop(ws) && write_loop(ws) && ping_loop());
    throw Error(reason);
  }

  template <class WS>
  awaitable<void> read_one(WS& ws, beast::flat_buffer& buf, std::vector<FrameView>& frames) {
    // async_read appends to the buffer, so without the clear the previous message would be parsed
    // again.
    buf.clear();
    frames.clear();
    co_await ws.async_read(buf, use_awaitable);
    if (!ws.got_binary()) throw Error("text message from the relay");
    split_message(bytes_of(buf), frames);
    if (frames.size() != 1) throw Error("unexpected relay handshake message");
  }

  // Cancelling the timer takes the reactor's lock: only when someone waits.
  void wake_writer() {
    // Clearing the flag here makes a burst cheap: five frames pushed before the writer resumes
    // cancel the timer once.
    if (!writer_idle) return;
    writer_idle = false;
    wake.cancel();
  }

  // Called when a read or write fails and from close(); repeating it does no harm. Closing the
  // socket makes a pending read fail, and the cancelled timers let the other loops see
  // `session_over`.
  void end_connection() {
    session_over = true;
    if (shut) shut();
    wake.cancel();
    ping_timer.cancel();
  }

  template <class WS>
  awaitable<std::string> read_loop(WS& ws) {
    beast::flat_buffer buf;
    std::vector<FrameView> frames;
    std::string reason;
    try {
      for (;;) {
        buf.clear();
        frames.clear();
        co_await ws.async_read(buf, use_awaitable);
        if (!ws.got_binary()) throw Error("text message from the relay");
        split_message(bytes_of(buf), frames);
        for (const auto& f : frames) {
          // A handler may have called close() during the previous frame, so the rest of the
          // message is dropped.
          if (closed) break;
          handle_frame(f);
        }
        if (closed) throw Error("closed");
      }
    } catch (const std::exception& e) {
      reason = Error::wrap("relay connection lost", e).full_text();
    }
    end_connection();
    co_return reason;
  }

  void handle_frame(const FrameView& f) {
    switch (f.type) {
      case FrameType::RecvFrom: {
        auto d = read_addressed(f);
        if (handlers.on_datagram && !closed) handlers.on_datagram(d.peer, d.datagram);
        return;
      }
      case FrameType::PeerGone:
        if (handlers.on_peer_gone && !closed) handlers.on_peer_gone(read_peer_gone(f));
        return;
      case FrameType::Ping: {
        auto data = read_ping(f);
        if (queue.push(kFrameHeaderSize + data.size(), [&](auto& o) { write_pong(o, data); })) {
          wake_writer();
        }
        return;
      }
      case FrameType::Pong: {
        // A pong carries the same payload as a ping. A key that is not in `pings`, because it was
        // forgotten or was not ours, is ignored.
        auto data = read_ping(f);
        uint64_t key;
        std::memcpy(&key, data.data(), sizeof key);
        if (auto it = pings.find(key); it != pings.end()) {
          latency =
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - it->second);
          pings.erase(it);
        }
        return;
      }
      case FrameType::ObservedAddress:
        observed = udp_addr_of(read_observed_address(f));
        return;
      default:
        // The exception reaches read_loop(), so an unknown frame type ends the connection.
        throw Error(
            fmt::format("unexpected relay frame type {:#04x}", static_cast<unsigned>(f.type)));
    }
  }

  template <class WS>
  awaitable<void> write_loop(WS& ws) {
    while (!session_over) {
      if (queue.empty()) {
        // The timer serves as a wake-up signal: it never expires by itself, only a cancel ends the
        // wait. Nothing suspends between the empty check and the wait, so a push cannot slip in
        // unnoticed.
        writer_idle = true;
        wake.expires_at(asio::steady_timer::time_point::max());
        co_await wake.async_wait(asio::as_tuple(use_awaitable));
        writer_idle = false;
        continue;
      }
      // Datagrams queued by the handlers that run next join this message:
      // fewer, larger messages cost far less on both hops.
      for (int i = 0; i < kCoalesceRounds && queue.filling(kCoalesceBytes); ++i) {
        co_await asio::post(ex, use_awaitable);
      }
      // The connection may have ended during the yields above.
      if (session_over) break;
      auto msg = queue.pop();
      auto [ec, n] = co_await ws.async_write(asio::buffer(msg), asio::as_tuple(use_awaitable));
      if (ec) {
        // This error is not recorded; closing the socket makes the read loop fail and supply the
        // reason. The message just popped is not queued again.
        end_connection();
        break;
      }
      queue.recycle(std::move(msg));
    }
  }

  awaitable<void> ping_loop() {
    while (!session_over) {
      ping_timer.expires_after(options.ping_interval);
      auto [ec] = co_await ping_timer.async_wait(asio::as_tuple(use_awaitable));
      // The first ping was sent by session(), so this loop starts with a wait. end_connection()
      // cancels that wait, and the flag tells this from a due ping.
      if (session_over) break;
      if (!ec) send_ping();
    }
  }

  void send_ping() {
    PingData data;
    const uint64_t key = rng();
    std::memcpy(data.data(), &key, sizeof key);
    // Unanswered pings are forgotten after a few rounds.
    if (pings.size() > 8) pings.clear();
    // The time is taken before queueing, so the latency includes the wait in our own queue. At
    // most nine keys are kept: the tenth ping without an answer clears the map first.
    pings[key] = Clock::now();
    if (queue.push(kFrameHeaderSize + data.size(), [&](auto& o) { write_ping(o, data); })) {
      wake_writer();
    }
  }
};

std::shared_ptr<Client> Client::create(asio::any_io_executor ex, ClientOptions options,
                                       ClientHandlers handlers) {
  return std::shared_ptr<Client>(
      new Client(std::make_shared<Impl>(std::move(ex), std::move(options), std::move(handlers))));
}

// run() holds its own reference to the Impl, so dropping the handle alone would not stop it.
Client::~Client() { close(); }

void Client::start() {
  if (impl_->started || impl_->closed) return;
  impl_->started = true;
  asio::co_spawn(impl_->ex, impl_->run(), asio::detached);
}

void Client::close() {
  if (impl_->closed) return;
  // Set first, so that whatever the steps below wake finds the client closed. A closed client
  // cannot be started again.
  impl_->closed = true;
  impl_->connected = false;
  impl_->online_tx.send_replace(false);  // also wakes wait_online() so it can fail
  impl_->end_connection();
  impl_->backoff_timer.cancel();
  impl_->queue.clear();
}

// True means queued, not delivered. The connection state is not checked, so a datagram may be
// queued while the relay is offline.
bool Client::send(const EndpointId& to, std::span<const uint8_t> datagram) {
  if (impl_->closed || datagram.empty() || datagram.size() > kMaxDatagramSize) return false;
  if (!impl_->queue.push(addressed_frame_size(datagram.size()),
                         [&](auto& out) { write_send_to(out, to, datagram); })) {
    return false;
  }
  impl_->wake_writer();
  return true;
}

const RelayUrl& Client::url() const { return impl_->options.url; }
bool Client::online() const { return impl_->connected; }
WatchReceiver<bool> Client::online_watch() const { return impl_->online_tx.subscribe(); }

Task<void> Client::wait_online() const {
  auto rx = online_watch();
  // Keeps the state readable if the Client is destroyed during the wait; its close() then wakes
  // this loop, which throws.
  auto impl = impl_;
  while (!rx.borrow()) {
    if (impl->closed)
      throw Error(fmt::format("relay client for {} is closed", impl->options.url.str()));
    if (!co_await rx.changed()) throw Error("relay client is gone");
  }
}
// The last measured value; it is not reset when the connection is lost.
std::optional<std::chrono::microseconds> Client::latency() const { return impl_->latency; }
std::optional<UdpAddr> Client::observed_address() const { return impl_->observed; }
uint16_t Client::stun_port() const { return impl_->stun_port; }
uint64_t Client::dropped_datagrams() const { return impl_->queue.dropped(); }
std::string Client::last_error() const { return impl_->last_error; }

awaitable<ProbeAnswer> probe_relay(asio::any_io_executor ex, RelayUrl url,
                                   std::chrono::milliseconds timeout, std::string extra_ca_pem) {
  try {
    const Target t = target_of(url);
    http::request<http::empty_body> req{http::verb::get, std::string(kProbePath), 11};
    req.set(http::field::host, t.host_header);
    req.set(http::field::user_agent, "korva-line");
    req.set(http::field::cache_control, "no-store");
    http::response_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(4096);
    beast::flat_buffer buf;
    ProbeAnswer answer;
    // One absolute time point for the whole probe: with a 3 s timeout and 1 s spent connecting,
    // TLS and the request share the remaining 2 s.
    const auto deadline = Clock::now() + timeout;
    beast::tcp_stream stream(ex);
    stream.expires_at(deadline);
    auto ep = co_await connect_tcp(stream, t);
    answer.address = ep.address();
    // The latency is one request's round trip on the open connection.
    Clock::time_point started;
    if (t.tls) {
      auto ctx = client_tls(extra_ca_pem);
      beast::ssl_stream<beast::tcp_stream> s(std::move(stream), *ctx);
      beast::get_lowest_layer(s).expires_at(deadline);
      co_await tls_handshake(s, t);
      // The clock starts after the TLS handshake, so its round trips do not count towards the
      // latency.
      started = Clock::now();
      co_await http::async_write(s, req, use_awaitable);
      co_await http::async_read(s, buf, parser, use_awaitable);
    } else {
      started = Clock::now();
      co_await http::async_write(stream, req, use_awaitable);
      co_await http::async_read(stream, buf, parser, use_awaitable);
    }
    answer.latency = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    const auto& res = parser.get();
    if (res.result() != http::status::ok) {
      throw Error(fmt::format("the relay answered HTTP {}", res.result_int()));
    }
    // With exceptions off, bad JSON yields a discarded value that is not an object, so it fails
    // the same check as a missing port. The tests run in order, each guarding the next: 65535
    // passes, while 65536 and -1 are refused.
    auto body = nlohmann::json::parse(res.body(), nullptr, false);
    if (!body.is_object() || !body.contains("stun_port") ||
        !body["stun_port"].is_number_unsigned() || body["stun_port"].get<uint64_t>() > 65535) {
      throw Error("the relay's probe answer is malformed");
    }
    answer.stun_port = static_cast<uint16_t>(body["stun_port"].get<uint64_t>());
    co_return answer;
  } catch (const std::exception& e) {
    throw Error::wrap(fmt::format("probe relay {}", url.str()), e);
  }
}

}  // namespace korva::p2p::relay
