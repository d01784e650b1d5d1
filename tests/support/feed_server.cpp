/*
 * Serves scripted HTTPS answers on loopback from one thread that runs an io_context. accept_loop
 * starts a session coroutine per connection, and each session does the TLS handshake, reads one
 * request, asks the handler for raw bytes and writes them unchanged. The request list is shared
 * with the test under a mutex, and a condition variable reports additions.
 */
#include "support/feed_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace korva::test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The reason phrase is a plain X for each status. The length is taken from the body, so a wrong
// one has to be written into a FeedReply by hand.
FeedReply feed_answer(unsigned status, const std::string& body) {
  return {"HTTP/1.1 " + std::to_string(status) +
          " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body};
}

FeedReply feed_chunked_answer(const std::string& body) {
  std::string raw =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  constexpr size_t kChunk = 64 * 1024;
  for (size_t i = 0; i < body.size(); i += kChunk) {
    const auto part = body.substr(i, kChunk);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    raw += size + part + "\r\n";
  }
  // The zero-size chunk ends the body; for an empty body it is the only one.
  raw += "0\r\n\r\n";
  return {raw};
}

struct FeedServer::Impl {
  Handler handler;
  TestCert cert = make_test_cert();
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<TestRequest> requests;
  std::thread thread;

  // The socket is taken by value so that the coroutine owns it; the TLS stream just refers to it.
  asio::awaitable<void> session(tcp::socket socket) {
    asio::ssl::stream<tcp::socket&> stream(socket, tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    boost::beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    co_await bhttp::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    // A connection that fails before this point leaves no entry in requests.
    if (ec) co_return;
    TestRequest seen;
    seen.method = std::string(req.method_string());
    seen.target = std::string(req.target());
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers.emplace_back(name, std::string(f.value()));
    }
    // Runs on the server's only thread, so a handler that blocks stalls the other connections too.
    // The request is recorded after it returns and before the reply is written.
    FeedReply reply = handler(seen);
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(seen));
    }
    changed.notify_all();
    co_await asio::async_write(stream, asio::buffer(reply.raw),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (reply.hang_after) {
      // Waiting on a timer suspends this session alone, so others are still served; stopping io in
      // the destructor cuts the hour short.
      asio::steady_timer t(io, std::chrono::hours(1));
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(s)), asio::detached);
    }
  }
};

FeedServer::FeedServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls.use_certificate_chain(asio::buffer(impl_->cert.cert_pem));
  impl_->tls.use_private_key(asio::buffer(impl_->cert.key_pem), asio::ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Spawned before the thread starts, because run() returns at once when there is no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FeedServer::~FeedServer() {
  // stop() makes run() return even with sessions unfinished, so a hanging connection does not
  // block the join.
  impl_->io.stop();
  impl_->thread.join();
}

std::string FeedServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

const std::string& FeedServer::ca_pem() const { return impl_->cert.cert_pem; }

std::vector<TestRequest> FeedServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

bool FeedServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked first, so requests that came before the call count; on timeout the
  // result is false.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace korva::test
