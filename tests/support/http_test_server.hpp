#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_cert.hpp"

namespace korva::test {

struct TestRequest {
  std::string method;
  std::string target;
  // Names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
};

struct TestReply {
  enum class Mode {
    answer,        // status, headers, body
    hang,          // read the request, never answer
    close,         // read the request, close without a byte
    headers_only,  // status and headers announcing a body that never comes
    truncated,     // status, headers announcing twice the body, the body, then close
    chunked,       // status, headers, the body in chunks: no Content-Length
    until_close,   // status, headers, the body ended by closing: no Content-Length
  };
  Mode mode = Mode::answer;
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A scripted HTTP(S) server on 127.0.0.1 with its own thread; answers every
// request through `handler` and records what it got.
class HttpTestServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  explicit HttpTestServer(Handler handler, std::optional<TestCert> tls = std::nullopt);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:PORT" or "https://..."
  std::string base_url() const;
  std::vector<TestRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port that nothing listens on at the moment of the call.
uint16_t unused_loopback_port();

}  // namespace korva::test
