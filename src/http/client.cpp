/*
 * Sends one HTTP/1.1 request over a connection made for it and hands back the answer, or throws
 * when none arrived. Client::send checks the URL and headers first, then runs run_request on a
 * strand of its own. There guarded_exchange (resolve, connect, TLS handshake, talk) races
 * watchdog, which closes the socket at the deadline. Both work on a shared Connection and
 * Progress, which need no lock because of the strand. After the race Progress tells whether the
 * deadline passed and whether status and headers had arrived, so a late body still yields a
 * Response whose body() throws.
 */
#include "http/client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cctype>

#include "core/build_config.hpp"
#include "core/runtime_hop.hpp"

namespace korva::http {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Equal lengths are what keeps name[i] below in range.
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      // The casts matter: std::tolower is undefined for a negative char, and header bytes above
      // 127 may be negative.
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return v;
  }
  return std::nullopt;
}

const std::string& Response::body() const {
  // Throws a copy typed Error, whatever type the cause had, because set_body_error takes an Error
  // by value.
  if (body_error_) throw *body_error_;
  return body_;
}

bool is_safe_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // CR and LF are below 32, so a value cannot end its line and begin another header. Bytes from
    // 128 up pass.
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

namespace {

// Stricter than the value check: space, tab, colon and everything outside ASCII are refused too,
// since a colon or blank would end the name early.
bool is_safe_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 32 || c >= 127 || c == ':') return false;
  }
  return true;
}

// Puts the failed step before the system's message and keeps the error code, so a caller can test
// the code instead of the text.
TransportError transport_error(std::string context, const boost::system::error_code& ec) {
  return TransportError(std::vector<std::string>{std::move(context), ec.message()},
                        std::error_code(ec));
}

struct Target {
  bool tls = false;
  std::string host;  // without IPv6 brackets
  bool host_is_ip = false;
  std::string port;
  // Host as the URL spells it, with a port only if the URL gave one. Error texts use it to name
  // the server.
  std::string host_header;
  std::string path;  // path and query
};

// Splits the URL into what each later step needs: host and port for the resolver, host_header for
// the Host field, path for the request line. Throws TransportError for a malformed URL, another
// scheme or an empty host. A fragment is dropped, as it is never copied.
Target parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) {
    throw TransportError(std::vector<std::string>{"invalid URL " + url, parsed.error().message()},
                         {});
  }
  const auto& u = *parsed;
  Target t;
  if (u.scheme() == "https") {
    t.tls = true;
  } else if (u.scheme() != "http") {
    throw TransportError("unsupported URL scheme in " + url);
  }
  t.host = u.host_address();
  if (t.host.empty()) throw TransportError("URL has no host: " + url);
  t.host_is_ip = u.host_type() == boost::urls::host_type::ipv4 ||
                 u.host_type() == boost::urls::host_type::ipv6;
  t.port = u.has_port() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.host_header = std::string(u.encoded_host_and_port());
  t.path = std::string(u.encoded_path());
  if (t.path.empty()) t.path = "/";
  if (u.has_query()) t.path += "?" + std::string(u.encoded_query());
  return t;
}

bhttp::verb to_verb(Method m) {
  switch (m) {
    case Method::get:
      return bhttp::verb::get;
    case Method::post:
      return bhttp::verb::post;
    case Method::put:
      return bhttp::verb::put;
    case Method::del:
      return bhttp::verb::delete_;
  }
  return bhttp::verb::get;
}

// One request's sockets; everything runs on one strand.
struct Connection {
  Connection(const asio::any_io_executor& ex, ssl::context& ctx)
      : resolver(ex), socket(ex), tls_ctx(ctx) {}

  // Ends whatever is pending, be it a lookup, a connect or a read. Errors are ignored, so a second
  // call does no harm: after a timeout both watchdog and run_request call it.
  void abort() {
    boost::system::error_code ec;
    resolver.cancel();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  tcp::resolver resolver;
  tcp::socket socket;
  ssl::context& tls_ctx;
  // Wraps socket by reference and is declared after it, so it is destroyed first. Stays empty for
  // plain HTTP.
  std::optional<ssl::stream<tcp::socket&>> tls;
};

// What the two racing branches leave for run_request: watchdog sets timed_out, talk sets the other
// two.
struct Progress {
  bool timed_out = false;
  bool headers_done = false;
  Response partial;
};

// Writes the request and reads the answer, over a plain socket or a TLS stream alike. Failures up
// to the end of the headers throw; a failure in the body is stored in the Response, so status and
// headers survive it.
template <class Stream>
asio::awaitable<Response> talk(Stream& stream, const Target& t, const Request& req,
                               const ClientOptions& options, Progress& progress) {
  bhttp::request<bhttp::string_body> msg{to_verb(req.method), t.path, 11};
  msg.set(bhttp::field::host, t.host_header);
  msg.set(bhttp::field::user_agent, std::string("korva-line/") + build::version);
  msg.set(bhttp::field::connection, "close");
  // set replaces a field of the same name, so a caller's header overrides the three defaults
  // above, and of two equal names the later one stays. Content-Type below is set last and wins
  // when there is a body.
  for (const auto& [k, v] : req.headers) msg.set(k, v);
  if (req.body) {
    msg.set(bhttp::field::content_type, req.content_type);
    msg.body() = *req.body;
  }
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  msg.prepare_payload();

  boost::system::error_code ec;
  co_await bhttp::async_write(stream, msg, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw transport_error("send request to " + t.host_header, ec);

  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Has to be in place before the first read; a larger body then ends in a read error instead of
  // filling memory.
  parser.body_limit(options.max_body_bytes);
  co_await bhttp::async_read_header(stream, buffer, parser,
                                    asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw transport_error("read response from " + t.host_header, ec);

  Response response;
  response.status = parser.get().result_int();
  for (const auto& field : parser.get()) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  // Saved before the body is read: if the deadline cuts that read off, run_request can still
  // return status and headers.
  progress.partial = response;
  progress.headers_done = true;

  // Goes on with the same buffer and parser, because the header read may already have taken part
  // of the body.
  co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    response.set_body_error(transport_error("read response body", ec));
  } else {
    response.set_body(std::move(parser.get().body()));
  }
  co_return response;
}

// Opens the connection step by step, each failure naming its step, then leaves the request to
// talk. Holding conn by value keeps the sockets alive while it runs.
asio::awaitable<Response> exchange(std::shared_ptr<Connection> conn, const Target& t,
                                   const Request& req, const ClientOptions& options,
                                   Progress& progress) {
  boost::system::error_code ec;
  auto endpoints = co_await conn->resolver.async_resolve(
      t.host, t.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw transport_error("resolve " + t.host, ec);
  co_await asio::async_connect(conn->socket, endpoints,
                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw transport_error("connect to " + t.host_header, ec);
  // The result is ignored on purpose of the flow: the request works without this option, only with
  // possible delay.
  conn->socket.set_option(tcp::no_delay(true), ec);

  if (!t.tls) co_return co_await talk(conn->socket, t, req, options, progress);

  conn->tls.emplace(conn->socket, conn->tls_ctx);
  // The server name extension carries DNS names, not addresses, so it is left out for an IP host.
  if (!t.host_is_ip) SSL_set_tlsext_host_name(conn->tls->native_handle(), t.host.c_str());
  conn->tls->set_verify_mode(ssl::verify_peer);
  // A valid chain is not enough; the certificate must also be issued for this host.
  conn->tls->set_verify_callback(ssl::host_name_verification(t.host));
  co_await conn->tls->async_handshake(ssl::stream_base::client,
                                      asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw transport_error("TLS handshake with " + t.host_header, ec);
  co_return co_await talk(*conn->tls, t, req, options, progress);
}

// The exchange's result or its failure; the watchdog race below ends on the
// first branch to finish without throwing, so failures travel as values.
struct Outcome {
  std::optional<Response> response;
  std::exception_ptr error;
};

asio::awaitable<Outcome> guarded_exchange(std::shared_ptr<Connection> conn, const Target& t,
                                          const Request& req, const ClientOptions& options,
                                          Progress& progress) {
  Outcome out;
  try {
    out.response = co_await exchange(std::move(conn), t, req, options, progress);
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

asio::awaitable<void> watchdog(std::shared_ptr<Connection> conn,
                               std::chrono::steady_clock::time_point deadline, Progress& progress) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The wait ends without an error only when the deadline was reached. When the exchange finished
  // first, or the caller cancelled, the timer is cancelled and this stays false.
  progress.timed_out = !ec;
  // Closing the socket ends whatever the exchange is waiting for.
  conn->abort();
}

// Whole seconds print as seconds, anything else as milliseconds: 15000 ms gives "15 s", 1500 ms
// gives "1500 ms".
std::string deadline_text(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

// Held by shared_ptr and copied into run_request, so options and TLS context outlive a Client
// destroyed during a request.
struct Client::Impl {
  ClientOptions options;
  ssl::context tls{ssl::context::tls_client};
};

Client::Client(ClientOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  boost::system::error_code ec;
  impl_->tls.set_default_verify_paths(ec);
  if (ec) throw transport_error("load system trust store", ec);
  impl_->tls.set_verify_mode(ssl::verify_peer);
  if (!impl_->options.extra_ca_pem.empty()) {
    impl_->tls.add_certificate_authority(asio::buffer(impl_->options.extra_ca_pem), ec);
    if (ec) throw transport_error("add trusted certificate", ec);
  }
}

Client::~Client() = default;

const ClientOptions& Client::options() const { return impl_->options; }

namespace {
asio::awaitable<Response> run_request(std::shared_ptr<Client::Impl> impl, Target target,
                                      Request request);
}

asio::awaitable<Response> Client::send(Request request) const {
  // URL and headers are checked before any network work, so a request that cannot be built fails
  // without opening a socket.
  Target target = parse_target(request.url);
  for (const auto& [k, v] : request.headers) {
    if (!is_safe_header_name(k) || !is_safe_header_value(v)) {
      throw TransportError("header " + k + " holds characters that cannot be sent");
    }
  }
  if (!is_safe_header_value(request.content_type)) {
    throw TransportError("content type holds characters that cannot be sent");
  }
  auto ex = co_await asio::this_coro::executor;
  // Through run_on, not co_spawn(..., use_awaitable): Asio 1.81's co_spawn
  // can deliver a cancel (a timeout, an abort) after the request ended.
  Task<Response> run = run_request(impl_, std::move(target), std::move(request));
  auto response = co_await run_on(asio::any_io_executor(asio::make_strand(ex)), std::move(run));
  co_return response;
}

namespace {
asio::awaitable<Response> run_request(std::shared_ptr<Client::Impl> impl, Target target,
                                      Request request) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_shared<Connection>(ex, impl->tls);
  // One fixed point in time for lookup, connect, handshake and body together; no step starts the
  // clock anew.
  const auto deadline = std::chrono::steady_clock::now() + impl->options.total_deadline;
  Progress progress;
  // The operator resumes only after both branches have ended, which is what lets them take target,
  // request and progress by reference from this frame.
  auto result = co_await (guarded_exchange(conn, target, request, impl->options, progress) ||
                          watchdog(conn, deadline, progress));
  conn->abort();
  // Index 0 means the exchange ended first, with an answer or a stored failure; otherwise watchdog
  // did.
  if (result.index() == 0) {
    auto out = std::get<0>(std::move(result));
    if (out.error) std::rethrow_exception(out.error);
    co_return std::move(*out.response);
  }
  const std::string what = "no complete answer from " + target.host_header + " within " +
                           deadline_text(impl->options.total_deadline);
  // Watchdog ended without the deadline being reached, so the wait was cancelled from outside.
  if (!progress.timed_out) {
    throw TransportError("request cancelled", std::make_error_code(std::errc::operation_canceled));
  }
  if (progress.headers_done) {
    Response r = std::move(progress.partial);
    r.set_body_error(TransportError(what, std::make_error_code(std::errc::timed_out)));
    co_return r;
  }
  throw TransportError(what, std::make_error_code(std::errc::timed_out));
}
}  // namespace

}  // namespace korva::http
