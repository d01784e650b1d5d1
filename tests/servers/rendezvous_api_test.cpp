// The rendezvous API's budgets and stores under many client addresses, with
// its clock in the test's hand.
#include "api.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/client_limits.hpp"
#include "rate_limit.hpp"
#include "store.hpp"

namespace korva::rendezvous {
namespace {

constexpr unsigned kRoomy = servers::kRoomyFactor;

struct ApiFixture {
  explicit ApiFixture(ApiConfig config) : api(store, config, [this] { return now_ms; }) {}

  ApiReply call(const std::string& from, const char* method, const std::string& target,
                const std::string& body = "") {
    ApiRequest r;
    r.method = method;
    r.target = target;
    r.body = body;
    r.prefixes = servers::client_prefixes(boost::asio::ip::make_address(from));
    r.client = r.prefixes.front().key;
    r.busy = busy;
    now_ms += 10;
    return api.handle(r);
  }

  int64_t now_ms = 1'700'000'000'000;
  // The server is under pressure.
  bool busy = false;
  Store store{":memory:"};
  Api api;
};

std::string room_body(int n) { return R"({"code":"ROOM)" + std::to_string(1000 + n) + R"("})"; }

std::string identity_body(int n) {
  return R"({"code":"IDENT)" + std::to_string(10000 + n) + R"(","name":"n","endpointId":")" +
         std::string(64, 'c') + R"(","ticket":"kv1.t"})";
}

TEST(RendezvousApi, EveryBlockOfAClientPaysForWhatItCreates) {
  struct Case {
    const char* name;
    std::function<std::string(int)> source;
    unsigned share;
  } cases[] = {
      {"IPv4 /24", [](int i) { return "10.0.0." + std::to_string(1 + i); }, 4},
      {"IPv6 /56", [](int i) { return "fd00:1:0:" + std::to_string(i) + "::1"; }, 4},
      {"IPv6 /48", [](int i) { return "fd00:2:0:" + std::to_string(1 + i) + "00::1"; }, 8},
      {"IPv6 /32", [](int i) { return "fd00:3:" + std::to_string(1 + i) + "::1"; }, 16},
  };
  for (const auto& c : cases) {
    ApiConfig config;
    config.requests_per_min = 0;
    config.rooms_per_hour = 2;
    config.identities_per_hour = 2;
    ApiFixture f(config);
    f.busy = true;
    size_t rooms = 0, identities = 0;
    int n = 0;
    // 40 addresses of the block, each asking until it is held back.
    for (int i = 0; i < 40; ++i) {
      for (int k = 0; k < 3; ++k, ++n) {
        rooms += f.call(c.source(i), "POST", "/room", room_body(n)).status == 201;
        identities += f.call(c.source(i), "POST", "/identity", identity_body(n)).status == 201;
      }
    }
    EXPECT_EQ(rooms, 2u * c.share) << c.name;
    EXPECT_EQ(identities, 2u * c.share) << c.name;
  }
}

TEST(RendezvousApi, AnAddressMayDoMoreWhileTheServerHasRoom) {
  // One address behind which many users pair: rooms and requests well past
  // one client's share while the server has room; under pressure, or with
  // the store three quarters full, its share.
  ApiConfig config;
  config.requests_per_min = 10;
  config.rooms_per_hour = 4;
  config.max_rooms = 100;
  ApiFixture f(config);
  int n = 0;
  auto rooms_until_refused = [&](const std::string& from) {
    size_t made = 0;
    while (f.call(from, "POST", "/room", room_body(n++)).status == 201) ++made;
    return made;
  };
  // 10 requests a minute: 80 at once while there is room.
  EXPECT_EQ(rooms_until_refused("10.5.0.1"), 4u * kRoomy);
  f.busy = true;
  EXPECT_EQ(rooms_until_refused("10.6.0.1"), 4u);
  f.busy = false;
  EXPECT_EQ(rooms_until_refused("10.7.0.1"), 4u * kRoomy);
  // Seven more fill it to three quarters; then only the share is left.
  EXPECT_EQ(rooms_until_refused("10.8.0.1"), 7u + 4u);
  EXPECT_EQ(rooms_until_refused("10.9.0.1"), 4u);
}

TEST(RendezvousApi, AGuesserDoesNotShutOutRightCodesFromItsAddress) {
  ApiConfig config;
  config.misses_per_min = 3;
  config.global_misses_per_min = 100;
  ApiFixture f(config);
  std::vector<std::string> codes;
  for (int i = 0; i < 5; ++i) {
    const auto made = f.call("10.20.0.1", "POST", "/room", room_body(i));
    ASSERT_EQ(made.status, 201u);
    codes.push_back("/room/ROOM" + std::to_string(1000 + i));
  }
  // Behind 10.30.0.1 one guesses away and is held back.
  size_t misses = 0, held = 0;
  for (int i = 0; i < 20; ++i) {
    const auto a = f.call("10.30.0.1", "GET", "/room/GUESS" + std::to_string(100 + i));
    misses += a.status == 404;
    held += a.status == 429 && a.body.find("too many unknown codes") != std::string::npos;
  }
  EXPECT_EQ(misses, 3u);
  EXPECT_EQ(held, 17u);
  // Others behind it ask for the codes they were given, and get them.
  for (const auto& code : codes) EXPECT_EQ(f.call("10.30.0.1", "GET", code).status, 200u) << code;
  EXPECT_EQ(f.call("10.30.0.1", "PUT", codes[0], R"({"ticket":"kv1.r"})").status, 200u);
  // A code that does not exist still tells the guesser nothing but to wait.
  EXPECT_EQ(f.call("10.30.0.1", "GET", "/room/GUESS999").status, 429u);
}

// A sweep forgets a client or block only once its bucket has filled up
// again, a block's bucket holding its share's worth: a block that spent
// most of its budget does not get it back early.
TEST(RendezvousBudget, ASweepForgetsOnlyBucketsThatFilledUpAgain) {
  struct Case {
    const char* name;
    unsigned share;
    int taken;
    int64_t swept_after_ms;
    bool forgotten;
    int left;  // tokens left to take after the sweep
  } cases[] = {
      {"a client that took one", 1, 1, 0, false, 1},
      {"a client whose token came back", 1, 1, 30000, true, 2},
      {"a block of four that took one", 4, 1, 0, false, 7},
      {"a block of four that took six of its eight", 4, 6, 0, false, 2},
      {"a block of four with half of them back", 4, 6, 22500, false, 5},
      {"a block of four with all of them back", 4, 6, 45000, true, 8},
  };
  const std::string block = "10.0.0.0/24";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimit limit(2, std::chrono::minutes(1));
    for (int i = 0; i < c.taken; ++i) ASSERT_FALSE(limit.take(block, 0, c.share));
    limit.sweep(c.swept_after_ms);
    EXPECT_EQ(limit.clients(), c.forgotten ? 0u : 1u);
    int left = 0;
    while (!limit.take(block, c.swept_after_ms, c.share)) ++left;
    EXPECT_EQ(left, c.left);
  }
}

TEST(RendezvousApi, FullStoreMakesRoomInTheBlockHoldingTheMost) {
  struct Case {
    const char* name;
    std::function<std::string(int)> body;
    std::function<std::string(int)> path;
  } cases[] = {
      {"rooms", room_body,
       [](int n) { return "/room/ROOM" + std::to_string(1000 + n); }},
      {"identities", identity_body,
       [](int n) { return "/identity/IDENT" + std::to_string(10000 + n); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiConfig config;
    config.requests_per_min = 0;
    config.rooms_per_hour = 0;
    config.identities_per_hour = 0;
    config.misses_per_min = 0;
    config.max_rooms = 6;
    config.max_identities = 6;
    ApiFixture f(config);
    const std::string post = c.path(0).substr(0, c.path(0).rfind('/'));
    // Six addresses of one /24, one record each, fill the store.
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(f.call("10.1.1." + std::to_string(1 + i), "POST", post, c.body(i)).status, 201u);
    }
    // A seventh address of that block holds nothing but is refused: its
    // block holds the most, and the others hold no more than it would.
    auto refused = f.call("10.1.1.7", "POST", post, c.body(6));
    EXPECT_EQ(refused.status, 503u) << refused.body;
    // Newcomers from elsewhere take the places of the block's oldest.
    for (int i = 0; i < 2; ++i) {
      auto in = f.call("10.2." + std::to_string(i) + ".1", "POST", post, c.body(10 + i));
      EXPECT_EQ(in.status, 201u) << in.body;
      EXPECT_EQ(f.call("10.9.9.9", "GET", c.path(i)).status, 404u) << i;
    }
    EXPECT_EQ(f.call("10.9.9.9", "GET", c.path(2)).status, 200u);
    EXPECT_EQ(f.call("10.9.9.9", "GET", c.path(10)).status, 200u);
    EXPECT_EQ(f.call("10.9.9.9", "GET", c.path(11)).status, 200u);
    // With the block down to its share, the next newcomer is refused: nobody
    // holds more than theirs.
    EXPECT_EQ(f.call("10.3.0.1", "POST", post, c.body(12)).status, 503u);
    // Once every record has expired, it is let in.
    f.now_ms += std::chrono::milliseconds(config.identity_ttl).count() + 1000;
    EXPECT_EQ(f.call("10.3.0.1", "POST", post, c.body(13)).status, 201u);
  }
}

}  // namespace
}  // namespace korva::rendezvous
