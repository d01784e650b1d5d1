#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace korva::http {

enum class Method { get, post, put, del };

struct Request {
  Method method = Method::get;
  // Absolute "http://" or "https://" URL.
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with `content_type` when present.
  std::optional<std::string> body;
  std::string content_type = "application/json";
};

// No answer arrived: refused, unresolvable, TLS failure, deadline, or a
// request that could not be built. An HTTP answer with any status is never
// one of these.
class TransportError : public Error {
 public:
  using Error::Error;
};

// An answer's status and headers. The body is read within the same deadline;
// when that read fails after the headers arrived, `body()` throws the cause.
class Response {
 public:
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;

  // Raw bytes of the first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  const std::string& body() const;
  bool body_ok() const { return !body_error_; }

  void set_body(std::string body) { body_ = std::move(body); }
  void set_body_error(Error e) { body_error_ = std::make_shared<Error>(std::move(e)); }

 private:
  std::string body_;
  std::shared_ptr<Error> body_error_;
};

struct ClientOptions {
  // From the start of connecting until the last body byte.
  std::chrono::steady_clock::duration total_deadline = std::chrono::seconds(15);
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  // Extra trusted certificates (PEM), beside the system store. Tests use it
  // for a certificate they made themselves.
  std::string extra_ca_pem;
};

// HTTP/1.1 client over Beast (plain TCP or TLS with the system trust store).
// Cancelling the awaiting coroutine (asio cancellation slot) aborts the
// request at once.
class Client {
 public:
  // Throws Error when the TLS context cannot be built.
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The answer, or TransportError when none arrived.
  boost::asio::awaitable<Response> send(Request request) const;

  const ClientOptions& options() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Whether `value` can go into a header as it is (no control characters but tab).
bool is_safe_header_value(std::string_view value);

}  // namespace korva::http
