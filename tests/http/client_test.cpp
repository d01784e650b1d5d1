/*
 * Exercises the HTTP client by sending requests to test servers whose handlers script the reply,
 * or its absence. A test builds a server and a client, passes both the client and a request to
 * run(), and checks the Outcome; where it matters, server.requests() shows what reached the other
 * side. The tests pin down a split that callers rely on: a reply with an error status is still a
 * Response, while an exchange without an answer ends in a TransportError. A body can also fail
 * after its Response was delivered. The cancellation test drives its own io_context because run()
 * offers no way to cancel.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <optional>

#include "support/http_test_server.hpp"

namespace korva::http {
namespace {

namespace asio = boost::asio;
using korva::test::HttpTestServer;
using korva::test::TestReply;
using korva::test::TestRequest;
using namespace std::chrono_literals;

// Runs one request on a private io_context and returns its answer or error.
struct Outcome {
  // The completion handler fills one of the two, so a test checks the optional it expects before
  // reading through it.
  std::optional<Response> response;
  std::optional<TransportError> error;
};

Outcome run(const Client& client, Request req) {
  asio::io_context io;
  Outcome out;
  // The handler captures locals by reference, which holds because io.run() below does not return
  // until the request has completed. When e is set, r is only a default value and must not be
  // used.
  asio::co_spawn(io, client.send(std::move(req)), [&](std::exception_ptr e, Response r) {
    if (!e) {
      out.response = std::move(r);
      return;
    }
    // Only TransportError becomes an outcome. Another exception type leaves the handler, passes
    // through io.run() and reaches the test.
    try {
      std::rethrow_exception(e);
    } catch (const TransportError& t) {
      out.error = t;
    }
  });
  io.run();
  return out;
}

TEST(HttpClient, SendsMethodPathHeadersAndBodyAndReadsTheAnswer) {
  struct Case {
    Method method;
    const char* verb;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {Method::get, "GET", std::nullopt},
      {Method::post, "POST", R"({"code":"ABCDEF"})"},
      {Method::put, "PUT", R"({"ticket":"kv1.x"})"},
      {Method::del, "DELETE", std::nullopt},
  };
  // A fresh server for each case keeps its request list separate, so the size check of 1 below
  // also proves that the client sent the request once.
  for (const auto& c : cases) {
    HttpTestServer server([](const TestRequest&) {
      TestReply r;
      r.status = 201;
      r.headers = {{"X-Edit-Token", "abc"}};
      r.body = R"({"ok":true})";
      return r;
    });
    Client client;
    Request req;
    req.method = c.method;
    req.url = server.base_url() + "/room/ABC?x=1";
    req.headers = {{"X-Edit-Token", "tok"}};
    req.body = c.body;
    auto out = run(client, req);
    ASSERT_TRUE(out.response) << c.verb << ": " << out.error->full_text();
    EXPECT_EQ(out.response->status, 201u);
    // The header was sent as X-Edit-Token and is looked up in lower case: names match regardless
    // of case, here and on the server's side.
    EXPECT_EQ(out.response->header("x-edit-token"), "abc");
    EXPECT_FALSE(out.response->header("X-Missing"));
    EXPECT_EQ(out.response->body(), R"({"ok":true})");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.verb);
    EXPECT_EQ(seen[0].target, "/room/ABC?x=1");
    EXPECT_EQ(seen[0].header("x-edit-token"), "tok");
    // A request without a body must arrive with an empty one, hence value_or("").
    EXPECT_EQ(seen[0].body, c.body.value_or(""));
    if (c.body) {
      // The request sets no content type of its own, so this value has to come from the client,
      // and it is expected only when there is a body.
      EXPECT_EQ(seen[0].header("content-type"), "application/json");
    }
  }
}

// Callers decide what a 404 or 503 means, so the client must hand over the status and body rather
// than throw.
TEST(HttpClient, ErrorStatusesAreAnswersNotTransportFailures) {
  for (unsigned status : {404u, 429u, 500u, 503u}) {
    HttpTestServer server([status](const TestRequest&) {
      TestReply r;
      r.status = status;
      r.body = "nope";
      return r;
    });
    Client client;
    auto out = run(client, {Method::get, server.base_url() + "/x", {}, std::nullopt});
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->status, status);
    EXPECT_EQ(out.response->body(), "nope");
  }
}

// Three ways to get no answer: nothing listens on the port, the server closes without replying,
// and the URL scheme is not HTTP. Only the refused connection has its exact error code checked.
TEST(HttpClient, NoAnswerIsATransportError) {
  Client client;
  auto refused =
      run(client, {Method::get,
                   "http://127.0.0.1:" + std::to_string(korva::test::unused_loopback_port()) + "/x",
                   {},
                   std::nullopt});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), std::errc::connection_refused);

  HttpTestServer closer([](const TestRequest&) {
    TestReply r;
    r.mode = TestReply::Mode::close;
    return r;
  });
  auto closed = run(client, {Method::get, closer.base_url() + "/x", {}, std::nullopt});
  ASSERT_TRUE(closed.error);

  auto bad_url = run(client, {Method::get, "ftp://127.0.0.1/x", {}, std::nullopt});
  ASSERT_TRUE(bad_url.error);
}

TEST(HttpClient, OneDeadlineCoversTheWholeExchange) {
  ClientOptions opts;
  // The same 200 ms limit is met at two stages. Before the headers it ends the whole request with
  // an error; after them the Response stands and the timeout surfaces from body().
  opts.total_deadline = 200ms;
  Client client(opts);

  HttpTestServer silent([](const TestRequest&) {
    TestReply r;
    r.mode = TestReply::Mode::hang;
    return r;
  });
  auto out = run(client, {Method::get, silent.base_url() + "/x", {}, std::nullopt});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code(), std::errc::timed_out);

  // Headers arrived but the body never finishes: an answer whose body fails.
  HttpTestServer trickle([](const TestRequest&) {
    TestReply r;
    r.mode = TestReply::Mode::headers_only;
    r.status = 200;
    return r;
  });
  auto partial = run(client, {Method::get, trickle.base_url() + "/x", {}, std::nullopt});
  ASSERT_TRUE(partial.response);
  EXPECT_EQ(partial.response->status, 200u);
  // body_ok() reports the failure without throwing, while body() throws it, so code that skips the
  // first check still cannot take a partial body for a whole one.
  EXPECT_FALSE(partial.response->body_ok());
  try {
    (void)partial.response->body();
    FAIL() << "body should fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::errc::timed_out);
  }
}

TEST(HttpClient, OversizedBodyFailsTheBodyRead) {
  HttpTestServer big([](const TestRequest&) {
    TestReply r;
    r.body = std::string(4096, 'x');
    return r;
  });
  ClientOptions opts;
  // The reply has 4096 bytes, four times this limit.
  opts.max_body_bytes = 1024;
  Client client(opts);
  auto out = run(client, {Method::get, big.base_url() + "/x", {}, std::nullopt});
  // Refused either when the length is announced or while the body arrives.
  EXPECT_TRUE(out.error || !out.response->body_ok());
}

TEST(HttpClient, HeaderValuesWithLineBreaksAreNeverSent) {
  HttpTestServer server([](const TestRequest&) { return TestReply{}; });
  Client client;
  for (const char* value : {"abc\r\nX-Injected: 1", "abc\n", "a\0b"}) {
    Request req{Method::put, server.base_url() + "/room/ABCDEF", {{"X-Edit-Token", value}}, "{}"};
    // A C string ends at its first NUL, so the third value arrives here as just "a". The real
    // three-byte value, with the NUL in the middle, is put in by giving its length.
    if (std::string_view(value) == "a") req.headers[0].second = std::string("a\0b", 3);
    auto out = run(client, req);
    EXPECT_TRUE(out.error);
  }
  // An error alone could come after sending; the empty list shows that the server recorded none of
  // the three requests.
  EXPECT_TRUE(server.requests().empty());
  // Tab and space are allowed inside a value, but the control character 0x7f is not.
  EXPECT_TRUE(is_safe_header_value("abc\tdef 012"));
  EXPECT_FALSE(is_safe_header_value("abc\x7f"));
}

TEST(HttpClient, HttpsWithTrustedTestCertificate) {
  auto cert = korva::test::make_test_cert();
  HttpTestServer server(
      [](const TestRequest&) {
        TestReply r;
        r.body = "secure";
        return r;
      },
      cert);

  ClientOptions trusting;
  trusting.extra_ca_pem = cert.cert_pem;
  auto ok = run(Client(trusting), {Method::get, server.base_url() + "/x", {}, std::nullopt});
  ASSERT_TRUE(ok.response) << ok.error->full_text();
  EXPECT_EQ(ok.response->body(), "secure");

  // The same server is refused without the extra trust.
  auto refused = run(Client(), {Method::get, server.base_url() + "/x", {}, std::nullopt});
  ASSERT_TRUE(refused.error);
  // Matches the wording of the error text, so that a failure at another stage, such as connecting,
  // does not pass for a certificate refusal. Changing that wording in the client breaks this
  // check.
  EXPECT_NE(refused.error->full_text().find("TLS handshake"), std::string::npos);
}

TEST(HttpClient, CancellingTheCallerAbortsTheRequest) {
  HttpTestServer silent([](const TestRequest&) {
    TestReply r;
    r.mode = TestReply::Mode::hang;
    return r;
  });
  Client client;  // 15-second deadline: the cancel must come first
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, client.send({Method::get, silent.base_url() + "/x", {}, std::nullopt}),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, Response) {
                   error = e;
                   done = true;
                 }));
  asio::steady_timer t(io, 100ms);
  // The timer runs on the same io_context as the request, so the signal is emitted on the thread
  // that runs the coroutine. A spawned coroutine accepts terminal cancellation by default.
  t.async_wait([&](auto) { cancel.emit(asio::cancellation_type::terminal); });
  io.run();
  // Shows that the handler ran, so that a missing error below cannot be mistaken for a request
  // that never completed.
  EXPECT_TRUE(done);
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    // Cancelled, not run into its deadline.
    EXPECT_NE(e.code(), std::errc::timed_out) << e.full_text();
  }
}

}  // namespace
}  // namespace korva::http
