/*
 * Serves the Api over HTTP or HTTPS with coroutines on one io_context. accept_loop() asks the
 * connection table for a slot and starts a session() per admitted connection; the session does the
 * TLS handshake if configured and hands the stream to serve(), which reads requests, has
 * dispatch() turn each into an ApiReply and writes it back. The loops and sessions share one Impl,
 * kept alive by a shared_ptr in each coroutine, and use it without locks, so the io_context must
 * run on one thread.
 */
#include "server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>

#include "common/client_limits.hpp"
#include "common/descriptor_limit.hpp"
#include "core/error.hpp"

namespace korva::rendezvous {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {
// A connection is closed after this many requests even if the client asked to keep it, and has to
// be admitted anew.
constexpr int kMaxRequestsPerConnection = 100;
}  // namespace

// Splits at the last colon, since an IPv6 address has its own: "[::1]:8080" gives ::1 and 8080.
// Host names are refused, as make_address takes only literal addresses.
tcp::endpoint parse_listen_address(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) throw Error("listen address must be HOST:PORT: " + text);
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) throw Error("listen address must be an IP address: " + text);
  // The length is checked before std::stoul runs, so the number cannot overflow it: 65535 passes,
  // 65536 is refused. 0 passes, and the system then picks a free port.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
    throw Error("invalid listen port: " + text);
  }
  return {addr, static_cast<unsigned short>(std::stoul(port))};
}

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(asio::io_context& io, ServerConfig cfg)
      : io(io),
        config(std::move(cfg)),
        store(config.db),
        api(store, config.api),
        acceptor(io),
        table(config.max_connections ? config.max_connections
                                     : servers::connections_the_descriptors_allow(),
              config.max_client_connections, config.busy_header_timeout) {}

  asio::io_context& io;
  // Members are built in the order declared here: store, api and table read config, and api takes
  // a reference to store, so these two have to stay above their users.
  ServerConfig config;
  Store store;
  Api api;
  tcp::acceptor acceptor;
  std::optional<asio::ssl::context> tls;
  servers::ConnectionTable table;

  // `client` must not be empty, as its first entry becomes the request's client key. A throw from
  // the Api is logged and costs this request a 500, not the connection.
  ApiReply dispatch(const bhttp::request<bhttp::string_body>& req,
                    const std::vector<servers::ClientPrefix>& client) {
    ApiRequest ar;
    ar.method = std::string(req.method_string());
    ar.target = std::string(req.target());
    auto tok = req.find("X-Edit-Token");
    if (tok != req.end()) ar.edit_token = std::string(tok->value());
    ar.body = req.body();
    ar.client = client.front().key;
    ar.prefixes = client;
    ar.busy = table.under_pressure();
    try {
      return api.handle(ar);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "korva-rendezvous: %s %s failed: %s\n", ar.method.c_str(),
                   ar.target.substr(0, 64).c_str(), e.what());
      return {500, R"({"error":"internal error"})", std::nullopt, std::nullopt};
    }
  }

  // The time for a request's head (or the TLS handshake) from now: shorter
  // while the table fills, so connections that send nothing leave sooner.
  std::chrono::seconds head_timeout() const {
    // The smaller of the two, so a busy timeout set above the normal one never lengthens the wait:
    // 10 s normal and 30 s busy give 10 s.
    return table.under_pressure() ? std::min(config.header_timeout, config.busy_header_timeout)
                                  : config.header_timeout;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, const std::vector<servers::ClientPrefix>& client,
                              servers::ConnectionSlot& slot) {
    // Outlives each request, because a read may bring in the start of the next one. The idle wait
    // below is then skipped and parsing begins with the bytes at hand.
    beast::flat_buffer buffer;
    for (int n = 0; n < kMaxRequestsPerConnection; ++n) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(config.max_body_bytes);
      boost::system::error_code ec;
      if (buffer.size() == 0) {
        // Between requests a kept-alive connection is among the first to make room.
        slot.idle = n > 0;
        beast::get_lowest_layer(stream).expires_after(head_timeout());
        const size_t got = co_await stream.async_read_some(
            buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(got);
        slot.idle = false;
        if (!slot.open || ec) co_return;
      }
      // From its first byte a request has one deadline for its head and
      // body together, however it trickles in.
      beast::get_lowest_layer(stream).expires_after(head_timeout() + config.body_timeout);
      co_await bhttp::async_read_header(stream, buffer, parser,
                                        asio::redirect_error(asio::use_awaitable, ec));
      if (!slot.open) co_return;
      if (!ec && !parser.is_done()) {
        co_await bhttp::async_read(stream, buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (!slot.open) co_return;
      }
      ApiReply reply;
      bool keep_alive = false;
      unsigned version = 11;
      // For both error replies keep_alive stays false: the rest of the bad request may still be in
      // the stream, and there is no telling where a next one would begin.
      if (ec == bhttp::error::body_limit) {
        reply = {413, R"({"error":"request body too large"})", std::nullopt, std::nullopt};
      } else if (ec) {
        // The peer has gone or ran out of time, so the connection ends without a reply.
        if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::eof || ec == asio::error::connection_reset) {
          co_return;
        }
        reply = {400, R"({"error":"malformed request"})", std::nullopt, std::nullopt};
      } else {
        const auto& req = parser.get();
        keep_alive = req.keep_alive();
        version = req.version();
        reply = dispatch(req, client);
      }
      // Kept because the write below reuses ec. Without it a delivered 400 would count as a served
      // request and restart the connection's time.
      const bool parsed = !ec;
      slot.busy = true;
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), version};
      res.set(bhttp::field::server, "korva-rendezvous");
      if (!reply.body.empty()) res.set(bhttp::field::content_type, "application/json");
      if (reply.edit_token) res.set("X-Edit-Token", *reply.edit_token);
      if (reply.retry_after_secs)
        res.set(bhttp::field::retry_after, std::to_string(*reply.retry_after_secs));
      res.body() = std::move(reply.body);
      res.keep_alive(keep_alive);
      res.prepare_payload();
      // Sets a new deadline for the write; otherwise the reply would get only what the request
      // left of its own.
      beast::get_lowest_layer(stream).expires_after(config.body_timeout);
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      slot.busy = false;
      // Answered: its time without finishing a request starts again.
      if (parsed && !ec) {
        slot.served = true;
        slot.since = std::chrono::steady_clock::now();
      }
      if (ec || !keep_alive) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket, std::vector<servers::ClientPrefix> client,
                                std::shared_ptr<servers::ConnectionSlot> slot) {
    auto self = shared_from_this();
    // Released before the descriptor closes: the table may shut it down until then.
    struct Release {
      Impl& impl;
      servers::ConnectionSlot& slot;
      ~Release() { impl.table.release(slot); }
    } release{*this, *slot};
    boost::system::error_code ec;
    beast::tcp_stream stream(std::move(socket));
    if (!tls) {
      co_await serve(stream, client, *slot);
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    asio::ssl::stream<beast::tcp_stream> secure(std::move(stream), *tls);
    beast::get_lowest_layer(secure).expires_after(head_timeout());
    co_await secure.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve(secure, client, *slot);
    // The TLS shutdown waits for the peer's answer, which may never come, so it gets its own short
    // deadline.
    beast::get_lowest_layer(secure).expires_after(std::chrono::seconds(5));
    co_await secure.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors and the like: the waiting connection stays
        // queued, so trying again at once would only spin.
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      // Fails when the peer has already left; the socket then closes as it goes out of scope.
      auto remote = s.remote_endpoint(ec);
      if (ec) continue;
      auto client = servers::client_prefixes(remote.address(), config.shared_blocks);
      auto slot = table.admit(client, s.native_handle());
      // A refused client is closed without a reply, before any TLS work is spent on it.
      if (!slot) {
        s.close(ec);
        continue;
      }
      asio::co_spawn(io, session(std::move(s), std::move(client), std::move(slot)), asio::detached);
    }
  }

  // The 30 seconds run from the end of one sweep to the start of the next. A sweep that throws is
  // logged, and the next round tries again.
  asio::awaitable<void> sweep_loop() {
    auto self = shared_from_this();
    asio::steady_timer timer(io);
    for (;;) {
      timer.expires_after(std::chrono::seconds(30));
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      try {
        api.sweep();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "korva-rendezvous: sweep failed: %s\n", e.what());
      }
    }
  }
};

// Parses the address first, so a bad one throws before the store is built, and loads certificate
// and key before the port opens. From listen() on, connections queue in the system, but they are
// accepted only after start().
Server::Server(asio::io_context& io, ServerConfig config) {
  const auto endpoint = parse_listen_address(config.listen);
  impl_ = std::make_shared<Impl>(io, std::move(config));
  auto& cfg = impl_->config;
  if (cfg.tls_cert || cfg.tls_key) {
    if (!cfg.tls_cert || !cfg.tls_key) throw Error("--tls-cert and --tls-key go together");
    impl_->tls.emplace(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    impl_->tls->use_certificate_chain_file(*cfg.tls_cert, ec);
    if (ec)
      throw Error(std::vector<std::string>{"load TLS certificate " + *cfg.tls_cert, ec.message()},
                  {});
    impl_->tls->use_private_key_file(*cfg.tls_key, asio::ssl::context::pem, ec);
    if (ec) throw Error(std::vector<std::string>{"load TLS key " + *cfg.tls_key, ec.message()}, {});
  }
  boost::system::error_code ec;
  auto& a = impl_->acceptor;
  // Each step runs only if those before it worked, so ec holds the first failure. On POSIX systems
  // reuse_address, set before bind(), lets a restarted server bind while old connections linger in
  // TIME_WAIT.
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw Error(std::vector<std::string>{"listen on " + cfg.listen, ec.message()}, ec);
}

// Ends accept_loop() with operation_aborted if io still runs. Sessions and sweep_loop() hold Impl
// themselves and go on until they finish or io is destroyed.
Server::~Server() {
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

tcp::endpoint Server::local_endpoint() const { return impl_->acceptor.local_endpoint(); }

// To be called once: a second call would put a second pair of loops on the same Impl.
void Server::start() {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  asio::co_spawn(impl_->io, impl_->sweep_loop(), asio::detached);
}

}  // namespace korva::rendezvous
