/*
 * Exercises pairing rooms from creation to deletion. A room is created empty and later claimed
 * with a ticket, or created by a receiver with its ticket already inside; creating and claiming
 * each yield an edit token that later changes must present. Tests against RendezvousServer cover
 * the real sequence, expiry, limits, races and a late start, and those against HttpTestServer feed
 * scripted answers to the client. Calls that print are run under a StdoutCapture, because the
 * printed lines are checked too. Many steps rely on the room state left by the step before.
 */
#include "room/room_api.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "room_test_util.hpp"
#include "support/http_test_server.hpp"
#include "support/rendezvous_server.hpp"
#include "support/stdout_capture.hpp"

namespace korva::room {
namespace {

using namespace testing;
using korva::test::HttpTestServer;
using korva::test::RendezvousServer;
using korva::test::StdoutCapture;
using korva::test::TestReply;
using korva::test::TestRequest;

// Has the shape of a valid edit token, 48 hex digits, so the client accepts it. The real service
// never issued it and answers it with a refusal.
const std::string kToken(48, 'a');

TEST(PairingRooms, EmptyRoomLifecycleAgainstTheService) {
  // The limit has to be off: by default the service allows one read per second per client, and
  // this test reads the same waiting room several times in a row.
  RendezvousServer server(RendezvousServer::Options::without_poll_limit());
  auto client = client_for(server.base_url());
  const std::string sender_ticket = fresh_ticket();
  const std::string receiver_ticket = fresh_ticket();

  // Hyphens and case are normalised as for identity codes: "ab-cd-12" becomes the six characters
  // ABCD12.
  auto created = run(create_empty_room(client, "ab-cd-12"));
  EXPECT_EQ(created.code, "ABCD12");
  // 600 seconds are the ten minutes that the "not found or expired" text speaks of.
  EXPECT_EQ(created.ttl_secs, 600u);
  EXPECT_TRUE(is_secret_hex(created.edit_token));

  EXPECT_EQ(error_of(create_empty_room(client, "ABCD12")), "room ABCD12 already exists");
  EXPECT_EQ(run(poll_room(client, "ABCD12")).state, PollResult::State::waiting);
  // An empty room tells the two reads apart: a poll reports waiting as a normal result, while a
  // fetch needs a ticket and fails without one.
  EXPECT_EQ(error_of(fetch_room_ticket(client, "ABCD12")), "fetch response has no ticket");

  // Claiming puts the receiver's ticket into the room and returns a second token. The creator's
  // token stays valid beside it: it still closes the room further down.
  auto claim_token = run(claim_room(client, "abcd12", receiver_ticket));
  EXPECT_TRUE(is_secret_hex(claim_token));
  EXPECT_NE(claim_token, created.edit_token);
  EXPECT_EQ(error_of(claim_room(client, "ABCD12", sender_ticket)), "room ABCD12 already claimed");

  auto polled = run(poll_room(client, "ABCD12"));
  EXPECT_EQ(polled.state, PollResult::State::claimed);
  EXPECT_EQ(polled.ticket, receiver_ticket);

  // The claimer republishes a changed ticket under the same code.
  const std::string changed = fresh_ticket();
  run(put_room(client, "ABCD12", claim_token, changed));
  EXPECT_EQ(run(fetch_room_ticket(client, "ABCD12")), changed);
  // The token is well formed, so it is sent and the service refuses it. The room is left with the
  // changed ticket.
  EXPECT_EQ(error_of(put_room(client, "ABCD12", kToken, sender_ticket)),
            "update room failed: 403 Forbidden invalid edit token");

  {
    StdoutCapture out;
    // Closing needs the creator's token and prints one line on success.
    run(close_room(OwnedRoom{client, "ABCD12", created.edit_token}));
    // With no owned room there is nothing to do and nothing to print, hence the single expected
    // line for two calls.
    run(close_room(std::nullopt));
    EXPECT_EQ(out.lines(), std::vector<std::string>{"room ABCD12 closed"});
  }
  // Once the room is deleted, fetch, poll and claim share one text for a missing room. put_room
  // does not: it keeps its own prefix and the service's answer.
  EXPECT_EQ(error_of(fetch_room_ticket(client, "ABCD12")),
            "room ABCD12 not found or expired (rooms live 10 minutes)");
  EXPECT_EQ(error_of(poll_room(client, "ABCD12")),
            "room ABCD12 not found or expired (rooms live 10 minutes)");
  EXPECT_EQ(error_of(claim_room(client, "ABCD12", sender_ticket)),
            "room ABCD12 not found or expired (rooms live 10 minutes)");
  EXPECT_EQ(error_of(put_room(client, "ABCD12", kToken, sender_ticket)),
            "update room failed: 404 Not Found room not found or expired");
  // Three characters are below the minimum of six. The message repeats the code as it was typed,
  // not in upper case.
  EXPECT_EQ(error_of(create_empty_room(client, "abc")),
            "bad room code abc: expected 6\u20138 characters");
}

TEST(PairingRooms, ReceiverRoomAndResolve) {
  RendezvousServer server(RendezvousServer::Options::without_poll_limit());
  auto client = client_for(server.base_url());
  const std::string ticket = fresh_ticket();
  // No code is passed in; the service picks one, so the checks below have to use room.code.
  auto room = run(create_receiver_room(client, ticket));
  EXPECT_TRUE(is_secret_hex(room.edit_token));
  EXPECT_EQ(run(fetch_room_ticket(client, room.code)), ticket);
  EXPECT_EQ(run(resolve_room_or_identity(server.base_url(), room.code, fast_policy())), ticket);
  // Nine characters fall between the longest room code, eight, and an identity code, ten. Such
  // input is reported as a bad room code.
  EXPECT_EQ(error_of(resolve_room_or_identity(server.base_url(), "ABCDEFGHJ", fast_policy())),
            "bad room code ABCDEFGHJ: expected 6\u20138 characters");
  // A receiver's room already holds a ticket: nobody can claim it.
  EXPECT_EQ(error_of(claim_room(client, room.code, fresh_ticket())),
            "room " + room.code + " already claimed");
}

TEST(PairingRooms, RoomsExpire) {
  RendezvousServer::Options o = RendezvousServer::Options::without_poll_limit();
  // One second replaces the usual 600 so that the test can wait for a real expiry.
  o.extra_args.insert(o.extra_args.end(), {"--room-ttl-secs", "1"});
  RendezvousServer server(o);
  auto client = client_for(server.base_url());
  auto created = run(create_empty_room(client, "EXPIRE1"));
  EXPECT_EQ(created.ttl_secs, 1u);
  // Polls (never held back here, and a poll keeps nothing alive) until the
  // service has let the room go.
  const std::string gone = "room EXPIRE1 not found or expired (rooms live 10 minutes)";
  // Keeps the loop from running forever if the room never expires. In that case the claim after
  // the loop does not get the expected text and the test fails there.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  // error_of gives an empty string while the room still answers, so the loop runs on until exactly
  // this error appears.
  while (error_of(poll_room(client, "EXPIRE1")) != gone &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(error_of(claim_room(client, "EXPIRE1", fresh_ticket())), gone);
  // The code is free again.
  EXPECT_EQ(run(create_empty_room(client, "EXPIRE1")).code, "EXPIRE1");
}

TEST(PairingRooms, FastPollsAreRateLimited) {
  RendezvousServer server;  // default: one read per second per client
  auto client = client_for(server.base_url());
  run(create_empty_room(client, "POLL12"));
  StdoutCapture out;
  EXPECT_EQ(run(poll_room(client, "POLL12")).state, PollResult::State::waiting);
  // Follows the first poll at once, inside the same second. Being held back is a result with a
  // wait time, not an exception, so a polling caller can simply carry on.
  auto limited = run(poll_room(client, "POLL12"));
  EXPECT_EQ(limited.state, PollResult::State::rate_limited);
  EXPECT_EQ(limited.wait_secs, 15u);
  // Only the second poll may print: the capture was started before both, and one line is expected.
  EXPECT_EQ(out.lines(),
            std::vector<std::string>{
                "room POLL12 poll rate limited; keeping the room alive and retrying in 15s"});
  // Reading a filled room is never held back.
  const std::string ticket = fresh_ticket();
  // A room that already holds a ticket can be fetched twice in a row under the same default limit
  // that held back the second poll.
  auto filled = run(create_receiver_room(client, ticket));
  EXPECT_EQ(run(fetch_room_ticket(client, filled.code)), ticket);
  EXPECT_EQ(run(fetch_room_ticket(client, filled.code)), ticket);
}

TEST(PairingRooms, ARightCodeGetsThroughAfterANeighbourSpentTheMisses) {
  // The default limits are needed here, since the test depends on the service starting to refuse.
  RendezvousServer server;
  auto client = client_for(server.base_url());
  const std::string ticket = fresh_ticket();
  auto room = run(create_receiver_room(client, ticket));
  // Someone at the same address guesses until the service holds the address back.
  int guesses = 0;
  // The bound of 100 ends the loop if the service never answers 429.
  for (; guesses < 100; ++guesses) {
    char code[16];
    // Gives ZZ0000, ZZ0001 and so on: six characters, so every guess is a code of valid length.
    std::snprintf(code, sizeof code, "ZZ%04d", guesses);
    // The request is sent once and directly, so the 429 shows up as a status here instead of being
    // handled inside a higher-level call.
    auto r = run(
        send_once(client, make_request(client, http::Method::get, std::string("/room/") + code)));
    if (r.status == 429) break;
  }
  // If the service never held the address back, the lookup below would prove nothing about
  // waiting.
  ASSERT_LT(guesses, 100);
  // The user's right code still resolves: the client waits the announced time.
  EXPECT_EQ(run(resolve_room_or_identity(server.base_url(), room.code, fast_policy())), ticket);
}

TEST(PairingRooms, ConcurrentClaimsHaveOneWinner) {
  RendezvousServer server(RendezvousServer::Options::without_poll_limit());
  auto client = client_for(server.base_url());
  run(create_empty_room(client, "RACE12"));
  // Eight claims for one room must give one success and seven refusals.
  constexpr int kClaimers = 8;
  std::vector<JoinHandle<std::string>> handles;
  for (int i = 0; i < kClaimers; ++i) {
    // All claims are started before any is joined. Joining inside this loop would run them one
    // after another and remove the race.
    handles.push_back(spawn_with_context(test_runtime().executor(),
                                         claim_room(client, "RACE12", fresh_ticket())));
  }
  int won = 0, refused = 0;
  for (auto& h : handles) {
    // A refused claim throws when it is joined, so losers are counted in the handler, which also
    // checks that they lost for the right reason.
    try {
      run(h.join());
      ++won;
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), "room RACE12 already claimed");
      ++refused;
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, kClaimers - 1);
}

// A listener on a loopback port that answers the first connection with a
// reset, then closes: the port looks like a service that is not up yet.
class FirstAttemptResetter {
 public:
  // Binds and listens at once, so the port answers as soon as the object exists. Errors are
  // recorded with ADD_FAILURE, because a constructor cannot use the ASSERT macros, which return a
  // value-less result.
  explicit FirstAttemptResetter(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Allows binding although connections from an earlier use of the port may still linger in the
    // kernel.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
      ADD_FAILURE() << "cannot listen on port " << port;
    }
  }
  ~FirstAttemptResetter() {
    // reset_one sets fd_ to -1 after closing it, so the descriptor is not closed a second time
    // here.
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor; a copy would close the same number twice.
  FirstAttemptResetter(const FirstAttemptResetter&) = delete;
  FirstAttemptResetter& operator=(const FirstAttemptResetter&) = delete;

  // Waits (at most `bound`) for a connection, resets it and stops listening.
  bool reset_one(std::chrono::milliseconds bound) {
    // Works once per object. After a success fd_ is -1, which poll ignores, so another call just
    // waits out the bound and returns false.
    pollfd p{fd_, POLLIN, 0};
    // poll returns 0 on a timeout and -1 on an error; only 1 means a connection is waiting.
    if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return false;
    // Lingering switched on with a time of zero makes close send a reset instead of an orderly
    // end, so the client sees a failed connection and not an empty answer.
    const linger hard{1, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(conn);
    ::close(fd_);
    // The listening socket is closed before the function returns, which frees the port for the
    // service that starts next.
    fd_ = -1;
    return true;
  }

 private:
  int fd_ = -1;
};

TEST(PairingRooms, RetriesReachAServiceThatComesUpLate) {
  // The port is chosen first, because the client, the resetter and the late service must all use
  // the same one.
  const auto port = korva::test::unused_loopback_port();
  RequestPolicy policy = fast_policy();
  // A pause of one second leaves the service time to start between attempts; the 20 and 40 ms of
  // fast_policy() could use them up too soon.
  policy.retry_sleeps = {1s};
  policy.attempts = 10;  // the service's start may take a while on a busy machine
  auto client = client_for("http://127.0.0.1:" + std::to_string(port), policy);
  // Until the service comes, a listener on its port resets the first attempt.
  FirstAttemptResetter resetter(port);
  // Runs in the background, since this thread must reset the first attempt and start the service
  // while the request is still pending. The resetter already listens at this point, so the first
  // attempt cannot miss it.
  auto pending = spawn_with_context(test_runtime().executor(), create_empty_room(client, "LATE12"));
  // Waiting for the reset proves that the first attempt failed, so the success below can only come
  // from a retry. It also has to finish before the service binds the port.
  ASSERT_TRUE(resetter.reset_one(30s)) << "the first attempt never came";
  RendezvousServer::Options o;
  o.port = port;
  RendezvousServer server(o);
  EXPECT_EQ(run(pending.join()).code, "LATE12");
}

TEST(PairingRooms, CloseReportsAFailedDeletion) {
  auto client =
      client_for("http://127.0.0.1:" + std::to_string(korva::test::unused_loopback_port()));
  StdoutCapture out;
  // Closing does not throw when the deletion fails; it prints a warning and returns, so run()
  // completes normally.
  run(close_room(OwnedRoom{client, "GONE12", kToken}));
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix. What follows is the reason for the failed
  // connection, whose wording is left open.
  EXPECT_EQ(lines[0].rfind("WARNING: could not close room GONE12: ", 0), 0u) << lines[0];
}

TEST(PairingRooms, TokensWithControlCharactersAreNeverSent) {
  HttpTestServer server([](const TestRequest&) { return TestReply{}; });
  auto client = client_for(server.base_url());
  // A CR LF inside a header value would end that header and begin another, so the client has to
  // refuse the token before building the request.
  const std::string bad = kToken.substr(0, 46) + "\r\nX-Evil: 1";
  EXPECT_EQ(error_of(put_room(client, "ABCDEF", bad, "t")),
            "update room failed: edit token contains control characters");
  StdoutCapture out;
  // The same check applies as in put_room, but here it ends in a printed warning instead of an
  // exception.
  run(close_room(OwnedRoom{client, "ABCDEF", bad}));
  EXPECT_EQ(out.lines(),
            std::vector<std::string>{
                "WARNING: could not close room ABCDEF: edit token contains control characters"});
  EXPECT_TRUE(server.requests().empty());
}

// Answers the service might give that ours never does.
TEST(PairingRooms, OddCreateAnswers) {
  struct Case {
    const char* name;
    unsigned status;
    std::optional<std::string> token;
    std::string body;
    std::string error;  // "" for success
    // Doubles as the expected fallback: rows that leave it out expect 600.
    uint64_t ttl = 600;
  };
  // The ttl is optional and read leniently: 30 is taken as it is, while a missing, negative,
  // fractional or text value gives 600. The token and the code are required. The conflict row has
  // neither token nor body, so its status alone decides.
  const Case cases[] = {
      {"echo in lower case", 201, kToken, R"({"code":"abcd12","ttl_secs":30})", "", 30},
      {"no ttl", 201, kToken, R"({"code":"ABCD12"})", "", 600},
      {"negative ttl", 201, kToken, R"({"code":"ABCD12","ttl_secs":-5})", "", 600},
      {"fractional ttl", 201, kToken, R"({"code":"ABCD12","ttl_secs":12.5})", "", 600},
      {"text ttl", 201, kToken, R"({"code":"ABCD12","ttl_secs":"9"})", "", 600},
      {"no token", 201, std::nullopt, R"({"code":"ABCD12"})",
       "create room failed: server returned an invalid X-Edit-Token"},
      {"short token", 201, kToken.substr(1), R"({"code":"ABCD12"})",
       "create room failed: server returned an invalid X-Edit-Token"},
      {"not json", 201, kToken, "hello", "empty-room response is not JSON"},
      {"no code", 201, kToken, R"({"ttl_secs":5})", "create response has no code"},
      {"conflict", 409, std::nullopt, "", "room ABCD12 already exists"},
      {"server error", 500, std::nullopt, R"({"error":"db down"})",
       "create room failed: 500 Internal Server Error db down"},
  };
  for (const auto& c : cases) {
    HttpTestServer server([&](const TestRequest&) {
      TestReply r;
      r.status = c.status;
      if (c.token) r.headers.emplace_back("X-Edit-Token", *c.token);
      r.body = c.body;
      return r;
    });
    auto client = client_for(server.base_url());
    try {
      auto created = run(create_empty_room(client, "abcd12"));
      EXPECT_EQ(c.error, "") << c.name;
      EXPECT_EQ(created.code, "ABCD12") << c.name;
      EXPECT_EQ(created.ttl_secs, c.ttl) << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), c.error) << c.name;
    }
    auto seen = server.requests();
    // Only the first request is inspected; how many follow is left open.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/room");
    // The code went in as "abcd12", so this also checks that the body carries the normalised form.
    EXPECT_EQ(Json::parse(seen[0].body), (Json{{"code", "ABCD12"}}));
  }
}

TEST(PairingRooms, AnotherEchoedCodeIsDeletedBeforeFailing) {
  HttpTestServer server([](const TestRequest& req) {
    TestReply r;
    // The POST that creates the room is answered with a code nobody asked for; the request after
    // it gets an empty 204.
    if (req.method == "POST") {
      r.status = 201;
      r.headers.emplace_back("X-Edit-Token", kToken);
      r.body = R"({"code":"zzzz99"})";
    } else {
      r.status = 204;
    }
    return r;
  });
  auto client = client_for(server.base_url());
  EXPECT_EQ(error_of(create_empty_room(client, "ABCD12")),
            "room service returned unexpected code zzzz99 for requested code ABCD12");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "DELETE");
  // The room is deleted under the code exactly as the service echoed it, in lower case, and with
  // the token from that same answer. Otherwise a room nobody uses would stay open.
  EXPECT_EQ(seen[1].target, "/room/zzzz99");
  EXPECT_EQ(seen[1].header("x-edit-token"), kToken);
}

TEST(PairingRooms, OddPollAnswers) {
  struct Case {
    const char* name;
    unsigned status;
    std::optional<std::string> retry_after;
    std::string body;
    // Compared only when the poll returns; rows with an error text carry it just to fill the
    // position.
    PollResult::State state;
    uint64_t wait = 0;
    std::string ticket;
    std::string error;
  };
  using S = PollResult::State;
  // The wait is the larger of Retry-After and 15 seconds: 5 gives 15 and 40 stays 40. A date, a
  // fraction or no header gives 15 too. A ticket without a state counts as claimed, but "waiting":
  // false alone says nothing and is an error.
  const Case cases[] = {
      {"retry 5 waits 15", 429, "5", "", S::rate_limited, 15},
      {"retry 40", 429, "40", "", S::rate_limited, 40},
      {"retry +40", 429, "+40", "", S::rate_limited, 40},
      {"retry date", 429, "Wed, 21 Oct 2015 07:28:00 GMT", "", S::rate_limited, 15},
      {"retry fraction", 429, "20.5", "", S::rate_limited, 15},
      {"no retry", 429, std::nullopt, "", S::rate_limited, 15},
      {"waiting flag", 200, std::nullopt, R"({"waiting":true})", S::waiting},
      {"ticket only", 200, std::nullopt, R"({"ticket":"kv1.t"})", S::claimed, 0, "kv1.t"},
      {"unknown state", 200, std::nullopt, R"({"state":"open"})", S::waiting, 0, "",
       "room ABCDEF returned unknown state open"},
      {"claimed no ticket", 200, std::nullopt, R"({"state":"claimed"})", S::waiting, 0, "",
       "claimed room response has no ticket"},
      {"nothing", 200, std::nullopt, R"({"waiting":false})", S::waiting, 0, "",
       "room response has no state or ticket"},
      {"not json", 200, std::nullopt, "<html>", S::waiting, 0, "", "poll response is not JSON"},
      {"gone", 410, std::nullopt, "gone", S::waiting, 0, "", "poll room failed: 410 Gone gone"},
  };
  for (const auto& c : cases) {
    HttpTestServer server([&](const TestRequest&) {
      TestReply r;
      r.status = c.status;
      if (c.retry_after) r.headers.emplace_back("Retry-After", *c.retry_after);
      r.body = c.body;
      return r;
    });
    auto client = client_for(server.base_url());
    StdoutCapture out;
    try {
      auto result = run(poll_room(client, "ABCDEF"));
      EXPECT_EQ(c.error, "") << c.name;
      EXPECT_EQ(result.state, c.state) << c.name;
      EXPECT_EQ(result.wait_secs, c.wait) << c.name;
      EXPECT_EQ(result.ticket, c.ticket) << c.name;
      if (c.state == S::rate_limited) {
        // The printed wait must be the adjusted one, so the row with Retry-After 5 prints 15s.
        EXPECT_EQ(out.lines(), std::vector<std::string>{
                                   "room ABCDEF poll rate limited; keeping the room alive and "
                                   "retrying in " +
                                   std::to_string(c.wait) + "s"});
      }
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), c.error) << c.name;
    }
  }
}

TEST(PairingRooms, ClaimAndCreateReceiverNeedAValidToken) {
  HttpTestServer server([](const TestRequest&) {
    TestReply r;
    r.status = 200;
    // The length is right at 48 characters, but "g" is not a hex digit, so checking the length
    // alone would let this token through.
    r.headers.emplace_back("X-Edit-Token", std::string(47, 'b') + "g");
    r.body = R"({"code":"QWERTY"})";
    return r;
  });
  auto client = client_for(server.base_url());
  EXPECT_EQ(error_of(claim_room(client, "ABCDEF", "t")),
            "claim room failed: server returned an invalid X-Edit-Token");
  EXPECT_EQ(error_of(create_receiver_room(client, "t")),
            "create room failed: server returned an invalid X-Edit-Token");
}

}  // namespace
}  // namespace korva::room
