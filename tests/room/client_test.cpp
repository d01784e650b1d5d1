/*
 * Checks the client side of the rendezvous service: how a base URL is chosen, how codes and tokens
 * are validated, how error answers become text, which fields an identity request carries and when
 * a request is sent again. The first four groups call plain functions directly. The retry tests
 * start a local HTTP server whose handler picks the reply, or name a port where nothing listens,
 * and run a request to its end. Where a server runs, they also compare the number of requests it
 * saw, which tells a repeated request from a single one.
 */
#include "room/client.hpp"

#include <gtest/gtest.h>

#include "core/build_config.hpp"
#include "room/identity.hpp"
#include "room/room_api.hpp"
#include "room_test_util.hpp"
#include "support/http_test_server.hpp"
#include "support/scoped_env.hpp"

namespace korva::room {
namespace {

using namespace testing;
using korva::test::HttpTestServer;
using korva::test::ScopedEnv;
using korva::test::TestReply;
using korva::test::TestRequest;

TEST(RoomClientBaseUrl, ChosenStrippedAndChecked) {
  ScopedEnv env;
  env.unset("KORVA_RENDEZVOUS_URL");
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> env;
    std::string base;   // expected base URL, or
    std::string error;  // expected error text
  };
  const Case cases[] = {
      {"http://h:1///", std::nullopt, "http://h:1", ""},
      {"https://h:8443/api/", std::nullopt, "https://h:8443/api", ""},
      {"HTTP://h", std::nullopt, "",
       "rendezvous URL must start with http:// or https://: HTTP://h"},
      {"/", std::nullopt, "", "rendezvous URL must start with http:// or https://: "},
      {"ftp://h", std::nullopt, "", "rendezvous URL must start with http:// or https://: ftp://h"},
      // The variable is used when no URL is given, also when empty.
      {std::nullopt, "http://env:9/", "http://env:9", ""},
      {std::nullopt, "", "", "rendezvous URL must start with http:// or https://: "},
      // An explicit URL wins over the variable.
      {"http://given", "http://env", "http://given", ""},
  };
  for (const auto& c : cases) {
    if (c.env) {
      env.set("KORVA_RENDEZVOUS_URL", *c.env);
    } else {
      env.unset("KORVA_RENDEZVOUS_URL");
    }
    try {
      auto client = new_room_client(c.given);
      EXPECT_EQ(client.base_url, c.base) << c.given.value_or("(none)");
      // A case that expects an error gets here only when nothing was thrown, so its non-empty
      // error text fails the test.
      EXPECT_TRUE(c.error.empty());
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), c.error) << c.given.value_or("(none)");
    }
  }
  env.unset("KORVA_RENDEZVOUS_URL");
  // The built-in URL is stripped here as new_room_client strips it, so the check also holds for a
  // build whose default ends in a slash.
  std::string fallback = build::default_rendezvous_url;
  while (!fallback.empty() && fallback.back() == '/') fallback.pop_back();
  EXPECT_EQ(new_room_client(std::nullopt).base_url, fallback);
  EXPECT_EQ(rendezvous_url(new_room_client("http://h/"), "/room/ABC"), "http://h/room/ABC");
}

TEST(RoomClientCodes, IdentityCodesAndSecretTokens) {
  // Hyphens are dropped before the length is judged: this input has 12 characters but 10 letters
  // and digits. The bad ones have 3, 9 and 12.
  EXPECT_EQ(normalize_identity_code("abcd-efgh-12"), "ABCDEFGH12");
  for (const char* bad : {"abc", "ABCDEFGH1", "ABCDEFGH1234"}) {
    try {
      normalize_identity_code(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), "identity code must be exactly 10 letters or digits");
    }
  }
  const std::string hex48 = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123";
  ASSERT_EQ(hex48.size(), 48u);
  EXPECT_TRUE(is_secret_hex(hex48));
  // The refusals cover 47 and 49 characters, then the right length with one letter outside the hex
  // digits.
  EXPECT_FALSE(is_secret_hex(hex48.substr(1)));
  EXPECT_FALSE(is_secret_hex(hex48 + "0"));
  EXPECT_FALSE(is_secret_hex("g" + hex48.substr(1)));

  EXPECT_EQ(check_room_code("ab-cd-12"), "ABCD12");
  // Five and nine characters lie just outside the range at either end. The message repeats the
  // code as typed, so "abc12" is not upper-cased in it.
  for (const char* bad : {"abc12", "ABCDEFGHJ"}) {
    try {
      check_room_code(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(),
                "bad room code " + std::string(bad) + ": expected 6\u20138 characters");
    }
  }
}

TEST(RoomClientErrors, ResponseErrorText) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string text;
  };
  const std::string long_body(200, 'x');
  // A JSON object with a string under "error" yields just that string. A number there, an array or
  // plain text falls back to the raw body, cut to 120 characters. An empty body still leaves the
  // blank after the reason.
  const Case cases[] = {
      {404, R"({"error":"not found or expired"})", "404 Not Found not found or expired"},
      {409, R"({"error":7})", R"(409 Conflict {"error":7})"},
      {500, "plain", "500 Internal Server Error plain"},
      {400, long_body, "400 Bad Request " + long_body.substr(0, 120)},
      {403, "", "403 Forbidden "},
      {599, "x", "599 <unknown status code> x"},
      {429, "[1]", "429 Too Many Requests [1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(response_error_text(c.status, c.body), c.text);
  // 120 characters, not bytes: each "é" is two bytes.
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
  // 120 of the 130 letters remain, which is 240 bytes; a cut at 120 bytes would keep only 60
  // letters.
  EXPECT_EQ(response_error_text(400, accents), "400 Bad Request " + accents.substr(0, 240));
}

TEST(RoomClientIdentityFields, CommonFieldsAndMachineHash) {
  // The body starts with an old hash because a call without a hash must remove the field, not
  // merely leave it unset; otherwise a reused body would send a stale one.
  Json body{{"status", "online"}, {"machineIdHash", "old"}};
  add_identity_common_fields(body, std::nullopt, "1.0.4");
  EXPECT_FALSE(body.contains("machineIdHash"));
  EXPECT_EQ(body["clientVersion"], "1.0.4");
  EXPECT_EQ(body["deviceType"], "windows");
  add_identity_common_fields(body, std::string(64, 'a'), "1.0.4");
  EXPECT_EQ(body["machineIdHash"], std::string(64, 'a'));

  // SHA-256 of "abc", the identifier without its surrounding blanks.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(machine_id_hash_of(std::string("abc")), abc);
  EXPECT_EQ(machine_id_hash_of(std::string(" \tabc\n")), abc);
  // Blanks alone count as no identifier. Hashing the trimmed, empty text instead would give
  // machines with blank identifiers one shared hash.
  EXPECT_EQ(machine_id_hash_of(std::string(" \n ")), std::nullopt);
  EXPECT_EQ(machine_id_hash_of(std::nullopt), std::nullopt);
  auto mine = machine_id_hash();
  // The machine running the tests may have no readable identifier, so only a hash that is present
  // is checked.
  if (mine) {
    EXPECT_EQ(mine->size(), 64u);
  }
}

TEST(RoomClientRetries, OnlyMissingAnswersAreRetried) {
  // Two dropped connections, then a 503: the 503 goes back to the caller.
  std::atomic<int> n{0};
  HttpTestServer server([&](const TestRequest&) {
    TestReply r;
    if (n++ < 2) {
      r.mode = TestReply::Mode::close;
    } else {
      r.status = 503;
      r.body = "busy";
    }
    return r;
  });
  auto client = client_for(server.base_url());
  auto response =
      run(send_with_retries(client, "GET /x", make_request(client, http::Method::get, "/x")));
  EXPECT_EQ(response.status, 503u);
  // Dropped connections count as requests too: 2 dropped + 1 answered = 3. A fourth would mean the
  // 503 had been repeated.
  EXPECT_EQ(server.requests().size(), 3u);

  // An error status is never repeated.
  HttpTestServer failing([](const TestRequest&) {
    TestReply r;
    r.status = 500;
    return r;
  });
  auto c2 = client_for(failing.base_url());
  EXPECT_EQ(run(send_with_retries(c2, "GET /x", make_request(c2, http::Method::get, "/x"))).status,
            500u);
  EXPECT_EQ(failing.requests().size(), 1u);
}

TEST(RoomClientRetries, ThreeFailuresGiveTheUnreachableChain) {
  const auto port = korva::test::unused_loopback_port();
  auto client = client_for("http://127.0.0.1:" + std::to_string(port));
  try {
    run(fetch_room_ticket(client, "ABCDEF"));
    FAIL();
  } catch (const Error& e) {
    // The chain runs from the outermost message inwards, and this guards the indexing below. The
    // code check shows that the system error survives under both layers of text.
    ASSERT_GE(e.chain().size(), 3u);
    EXPECT_EQ(e.chain()[0], "rendezvous unreachable (GET /room)");
    EXPECT_EQ(e.chain()[1], "GET /room failed after 3 attempts");
    EXPECT_EQ(e.code(), std::errc::connection_refused);
  }
}

TEST(RoomClientRetries, DeadlineCoversASilentServer) {
  HttpTestServer silent([](const TestRequest&) {
    TestReply r;
    r.mode = TestReply::Mode::hang;
    return r;
  });
  RequestPolicy policy = fast_policy();
  // Stands in for the 15 seconds; long enough that a busy machine still
  // delivers each attempt's request before its deadline.
  policy.deadline = 500ms;
  auto client = client_for(silent.base_url(), policy);
  try {
    run(get_identity(client, "ABCDEFGH12"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain()[0], "identity service unreachable (GET /identity)");
    EXPECT_EQ(e.chain()[1], "GET /identity failed after 3 attempts");
    EXPECT_EQ(e.code(), std::errc::timed_out);
  }
  // The deadline starts anew for each attempt. A single 500 ms shared by all three would run out
  // during the first and leave one request here.
  EXPECT_EQ(silent.requests().size(), 3u);
}

TEST(RoomClientRetries, ARateLimitIsWaitedOutOnceWithinItsBound) {
  struct Case {
    const char* name;
    std::optional<std::string> retry_after;
    unsigned then;  // the status of every later answer
    size_t requests;
    unsigned status;
  };
  const Case cases[] = {
      {"waited out, then served", "1", 200, 2, 200},
      {"waited out once only", "1", 429, 2, 429},
      {"longer than the bound", "21", 200, 1, 429},
      {"no wait announced", std::nullopt, 200, 1, 429},
      {"a date", "Wed, 21 Oct 2015 07:28:00 GMT", 200, 1, 429},
  };
  for (const auto& c : cases) {
    std::atomic<int> n{0};
    HttpTestServer server([&](const TestRequest&) {
      TestReply r;
      r.status = n++ == 0 ? 429 : c.then;
      // The header goes on later answers as well, so in the "once only" case the second 429 offers
      // another wait, which must be declined: 2 requests, not 3.
      if (c.retry_after) r.headers.emplace_back("Retry-After", *c.retry_after);
      return r;
    });
    auto client = client_for(server.base_url());
    auto response =
        run(send_with_retries(client, "GET /x", make_request(client, http::Method::get, "/x")));
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

}  // namespace
}  // namespace korva::room
