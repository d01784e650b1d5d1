#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/http_test_server.hpp"
#include "support/test_cert.hpp"

namespace korva::test {

// Raw response bytes, so a test can declare a length it never sends, send a
// chunked body, or stop halfway.
struct FeedReply {
  std::string raw;
  bool hang_after = false;  // keep the connection open after `raw`
};

// A complete answer with Content-Length and a JSON content type.
FeedReply feed_answer(unsigned status, const std::string& body);
// A chunked answer of `body` in chunks of 64 KiB.
FeedReply feed_chunked_answer(const std::string& body);

// An HTTPS feed on 127.0.0.1 with its own certificate and thread.
class FeedServer {
 public:
  using Handler = std::function<FeedReply(const TestRequest&)>;

  explicit FeedServer(Handler handler);
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  std::string base_url() const;
  // The certificate a client must trust.
  const std::string& ca_pem() const;
  std::vector<TestRequest> requests() const;
  // Waits until at least `count` requests arrived.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korva::test
