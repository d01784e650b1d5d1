/*
 * Runs a scripted HTTP server, plain or over TLS, on one background thread. The constructor
 * listens and queues accept_loop(), which starts a session() per connection; that does any
 * handshake and hands over to serve(). serve() reads one request, records it, asks the handler for
 * a reply and acts out the reply's mode. The recorded requests are shared with the test's threads,
 * so the mutex guards them. The destructor stops the loop and joins the thread before the state
 * goes away.
 */
#include "support/http_test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <mutex>
#include <thread>

namespace korva::test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Compares exactly and gives the first match. serve() stores names in lower case, so asking for
// "Host" finds nothing where "host" does.
std::optional<std::string> TestRequest::header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return std::nullopt;
}

struct HttpTestServer::Impl {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Empty means plain HTTP; session() and base_url() both decide by it.
  std::optional<asio::ssl::context> tls;
  mutable std::mutex mutex;
  std::vector<TestRequest> requests;
  std::thread thread;

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    boost::beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    boost::system::error_code ec;
    co_await bhttp::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    // A request that is cut off or malformed is neither recorded nor shown to the handler.
    if (ec) co_return;
    TestRequest seen;
    seen.method = std::string(req.method_string());
    seen.target = std::string(req.target());
    for (const auto& f : req) {
      std::string name(f.name_string());
      // tolower is undefined for negative values, hence the cast to unsigned char first.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers.emplace_back(name, std::string(f.value()));
    }
    seen.body = req.body();
    {
      // Recorded before the reply goes out, so a client that has its answer finds its request in
      // requests(). The lock ends before the handler runs, so a handler may call requests()
      // itself.
      std::lock_guard lock(mutex);
      requests.push_back(seen);
    }
    TestReply reply = handler(seen);
    if (reply.mode == TestReply::Mode::close) co_return;
    if (reply.mode == TestReply::Mode::hang) {
      // Waiting on a timer suspends this coroutine but not the thread, so other connections are
      // still served. Stopping the server cuts the hour short.
      asio::steady_timer t(io, std::chrono::hours(1));
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    if (reply.mode == TestReply::Mode::headers_only) {
      // Seven bytes of the announced 1000 are sent, then the connection is held open so the client
      // keeps waiting for the rest.
      std::string head =
          "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: 1000\r\n\r\npartial";
      co_await asio::async_write(stream, asio::buffer(head),
                                 asio::redirect_error(asio::use_awaitable, ec));
      asio::steady_timer t(io, std::chrono::hours(1));
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    if (reply.mode == TestReply::Mode::truncated) {
      // Written by hand because the length has to be wrong: a 5-byte body is announced as 10. The
      // reply's own headers are not sent in this mode.
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                         " X\r\nContent-Length: " + std::to_string(reply.body.size() * 2) +
                         "\r\nConnection: close\r\n\r\n" + reply.body;
      co_await asio::async_write(stream, asio::buffer(head),
                                 asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    if (reply.mode == TestReply::Mode::until_close) {
      // With neither a length nor chunks, the shutdown in session() is what marks the end of the
      // body.
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
      for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
      head += "Connection: close\r\n\r\n" + reply.body;
      co_await asio::async_write(stream, asio::buffer(head),
                                 asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    // 11 is Beast's form of HTTP/1.1. insert() keeps repeated names, so a reply can carry the same
    // header twice.
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), 11};
    for (const auto& [k, v] : reply.headers) res.insert(k, v);
    res.body() = reply.body;
    if (reply.mode == TestReply::Mode::chunked) {
      res.chunked(true);
    } else {
      // Sets Content-Length from the body, so it has to come after the body is assigned.
      res.prepare_payload();
    }
    res.keep_alive(false);
    co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
    } else {
      // The stream borrows the socket, which leaves it usable for the shutdown below.
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      boost::system::error_code ec;
      co_await stream.async_handshake(asio::ssl::stream_base::server,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_await serve(stream);
    }
    boost::system::error_code ec;
    // The peer may have closed first, so the error is ignored.
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Each session runs on its own, so a hanging one does not delay the next accept.
      asio::co_spawn(io, session(std::move(s)), asio::detached);
    }
  }
};

HttpTestServer::HttpTestServer(Handler handler, std::optional<TestCert> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->cert_pem));
    impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port; port() reads the choice back. Listening starts
  // before the constructor returns, so a client can connect at once.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Queued before the thread starts, because run() returns immediately when there is no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpTestServer::~HttpTestServer() {
  // stop() abandons sessions that are still waiting; without it join() could last as long as a
  // hanging reply.
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t HttpTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpTestServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<TestRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

uint16_t unused_loopback_port() {
  asio::io_context io;
  // The acceptor closes on return, which frees the port again; another process may take it later.
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace korva::test
