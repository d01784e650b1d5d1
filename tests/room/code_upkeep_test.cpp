/*
 * Drives the two long-running tasks that keep a receiver reachable, persistent_receive_room and
 * run_identity_host, through their cycles without the real waits. The tests hand the task a sleep
 * function that records the requested seconds in a shared Waits and throws StopTask at a chosen
 * wait, unless the task ends by itself first. lines_of runs the task while capturing standard
 * output, so that printed lines and waits can be compared. The service is a RendezvousServer or,
 * where exact failures are needed, an HttpTestServer with scripted replies; a port with no
 * listener plays an outage.
 */
#include "room/code_upkeep.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "room/identity.hpp"
#include "room/room_api.hpp"
#include "room_test_util.hpp"
#include "support/http_test_server.hpp"
#include "support/rendezvous_server.hpp"
#include "support/scoped_env.hpp"
#include "support/stdout_capture.hpp"

namespace korva::room {
namespace {

using namespace testing;
using korva::test::HttpTestServer;
using korva::test::RendezvousServer;
using korva::test::ScopedEnv;
using korva::test::StdoutCapture;
using korva::test::TestReply;
using korva::test::TestRequest;

// Two machine hashes in the 64-character form that machine_id_hash returns, so that a test can
// pose as two different machines.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Ends a long-running task from inside one of its waits.
struct StopTask : std::exception {};

// Records every wait the task asks for, ends the task at wait number
// `stop_at`, and otherwise waits only `real` per requested second.
struct Waits {
  std::mutex mutex;
  std::vector<uint64_t> seconds;
  size_t stop_at = 3;
  std::chrono::milliseconds real{0};
  // Called with the number of the wait, counted from 1, before the task is stopped or put to
  // sleep. A test uses it to look at the service while the task is between two cycles.
  std::function<void(size_t)> on_wait;

  std::vector<uint64_t> list() {
    std::lock_guard lock(mutex);
    return seconds;
  }
};

// Builds the sleep function for a task. The captured pointer lives in the lambda object and not in
// the coroutine it starts, so the returned function must outlive each wait it has begun.
SleepSeconds recorded(std::shared_ptr<Waits> waits) {
  return [waits](uint64_t secs) -> Task<void> {
    size_t n;
    {
      // The lock covers only the list and is released before on_wait runs, since a callback that
      // called list() would otherwise lock the same mutex twice.
      std::lock_guard lock(waits->mutex);
      waits->seconds.push_back(secs);
      n = waits->seconds.size();
    }
    if (waits->on_wait) waits->on_wait(n);
    // Comes after on_wait so that the last wait still gets its callback. With stop_at = 2, the
    // second wait is recorded and reported, then ends the task without sleeping.
    if (n >= waits->stop_at) throw StopTask();
    // The added millisecond keeps this a real suspension when `real` is zero. With real = 25ms, a
    // request for 60 seconds sleeps 1501 ms.
    co_await sleep_for(waits->real * secs + 1ms);
  };
}

// Runs a task until it ends by itself or at its last recorded wait; returns
// its output lines.
std::vector<std::string> lines_of(Task<void> task) {
  // Capturing starts before the task runs, so its first line is included. Only StopTask is
  // swallowed; another exception that leaves the task also leaves this function and fails the
  // test.
  StdoutCapture out;
  try {
    run(std::move(task));
  } catch (const StopTask&) {
  }
  return out.lines();
}

size_t count(const std::vector<std::string>& lines, const std::string& needle) {
  size_t n = 0;
  // Counts lines that contain the text, not occurrences: a line holding it twice adds one.
  for (const auto& l : lines) n += l.find(needle) != std::string::npos;
  return n;
}

bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Returns what follows the tab in the first line of that event, or an empty string if there is
// none. When a task prints several tokens, this is the oldest.
std::string token_of(const std::vector<std::string>& lines, const std::string& event) {
  for (const auto& l : lines) {
    if (l.rfind(event + "\t", 0) == 0) return l.substr(event.size() + 1);
  }
  return "";
}

// ---- persistent receive room ----

TEST(PersistentReceiveRoom, SavedTokenFirstThenFreshRoomsWithTheCurrentTicket) {
  RendezvousServer::Options o;
  // The waits last about a millisecond here, so the callback fetches the same room twice in quick
  // succession.
  o.extra_args = {"--min-poll-interval-ms", "0"};
  RendezvousServer server(o);
  auto client = client_for(server.base_url());
  auto saved = run(create_empty_room(client, "KEEP12")).edit_token;

  auto first = fresh_addr();
  auto second = fresh_addr();
  auto [tx, rx] = make_watch<p2p::EndpointAddr>(first);
  auto waits = std::make_shared<Waits>();
  waits->stop_at = 2;
  // The init-capture gives the lambda a plain reference to tx, a structured binding, which some
  // compilers refuse to capture directly.
  waits->on_wait = [&, &tx = tx](size_t n) {
    // While the first room is held the address changes; the next cycle
    // publishes the new one.
    if (n == 1) {
      EXPECT_EQ(run(fetch_room_ticket(client, "KEEP12")), p2p::encode_ticket(first));
      // Changing the address during the hold must not cut it short: the list of waits below still
      // shows two full holds of 570 seconds.
      tx.send_replace(second);
    }
    if (n == 2) {
      EXPECT_EQ(run(fetch_room_ticket(client, "KEEP12")), p2p::encode_ticket(second));
    }
  };
  auto lines = lines_of(persistent_receive_room(
      {"KEEP12", server.base_url(), saved, rx, fast_policy(), recorded(waits)}));

  EXPECT_EQ(waits->list(), (std::vector<uint64_t>{570, 570}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "REMOTE_ROOM_TOKEN\t" + saved);
  // The second cycle must print a newly issued token. Seeing the saved one again would mean the
  // old room had been kept rather than replaced.
  const std::string fresh = token_of({lines[1]}, "REMOTE_ROOM_TOKEN");
  EXPECT_TRUE(is_secret_hex(fresh));
  EXPECT_NE(fresh, saved);
  EXPECT_EQ(lines[2], "persistent receive room KEEP12 is online");
}

TEST(PersistentReceiveRoom, RejectedSavedTokenRecreatesTheRoomAtOnce) {
  RendezvousServer server;
  auto [tx, rx] = make_watch<p2p::EndpointAddr>(fresh_addr());
  auto waits = std::make_shared<Waits>();
  waits->stop_at = 1;
  // The token has a valid form, but the new server has no room GONE12, so it is refused.
  auto lines = lines_of(persistent_receive_room(
      {"GONE12", server.base_url(), std::string(48, 'a'), rx, fast_policy(), recorded(waits)}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "persistent receive room token expired; recreating room GONE12");
  EXPECT_TRUE(is_secret_hex(token_of({lines[1]}, "REMOTE_ROOM_TOKEN")));
  EXPECT_EQ(lines[2], "persistent receive room GONE12 is online");
  // One hold of 570 seconds and no 15 before it: a refused token leads straight to a new room
  // instead of counting as a failure to wait out.
  EXPECT_EQ(waits->list(), (std::vector<uint64_t>{570}));
}

TEST(PersistentReceiveRoom, FailuresAreRetriedEveryFifteenSeconds) {
  auto [tx, rx] = make_watch<p2p::EndpointAddr>(fresh_addr());
  {
    // Service down.
    auto waits = std::make_shared<Waits>();
    auto down = "http://127.0.0.1:" + std::to_string(korva::test::unused_loopback_port());
    auto lines = lines_of(persistent_receive_room(
        {"DOWN12", down, std::nullopt, rx, fast_policy(), recorded(waits)}));
    EXPECT_EQ(waits->list(), (std::vector<uint64_t>{15, 15, 15}));
    // Matching part of the line leaves out the system's own error text, which may follow and
    // differs between platforms. Three rounds give three warnings, although each round already
    // holds 3 attempts.
    EXPECT_EQ(count(lines,
                    "WARNING: could not create persistent receive room DOWN12: "
                    "rendezvous unreachable (POST /room): POST /room empty room failed "
                    "after 3 attempts"),
              3u);
  }
  {
    // Somebody else holds the code.
    RendezvousServer server;
    // The edit token returned here is dropped and the task below gets none, so it cannot claim the
    // room as its own.
    run(create_empty_room(client_for(server.base_url()), "TAKEN1"));
    auto waits = std::make_shared<Waits>();
    waits->stop_at = 1;
    auto lines = lines_of(persistent_receive_room(
        {"TAKEN1", server.base_url(), std::nullopt, rx, fast_policy(), recorded(waits)}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "WARNING: could not create persistent receive room TAKEN1: room TAKEN1 "
                         "already exists"}));
  }
  {
    // A bad URL ends the task with one line.
    auto lines = lines_of(persistent_receive_room(
        {"BADURL", std::string("ftp://x"), std::nullopt, rx, fast_policy(), real_sleep()}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "WARNING: persistent receive room is unavailable: rendezvous URL must "
                         "start with http:// or https://: ftp://x"}));
  }
}

TEST(PersistentReceiveRoom, UnpublishableRoomIsDeletedBeforeTheWarning) {
  const std::string token(48, 'd');
  // The scripted service lets the room be created, refuses the ticket with a 500 and accepts the
  // removal.
  HttpTestServer server([&](const TestRequest& req) {
    TestReply r;
    if (req.method == "POST") {
      r.status = 201;
      r.headers.emplace_back("X-Edit-Token", token);
      r.body = R"({"code":"PUBL12","ttl_secs":600})";
    } else if (req.method == "PUT") {
      r.status = 500;
      r.body = R"({"error":"disk full"})";
    } else {
      r.status = 204;
    }
    return r;
  });
  auto [tx, rx] = make_watch<p2p::EndpointAddr>(fresh_addr());
  auto waits = std::make_shared<Waits>();
  waits->stop_at = 1;
  auto lines = lines_of(persistent_receive_room(
      {"PUBL12", server.base_url(), std::nullopt, rx, fast_policy(), recorded(waits)}));
  // The warning is the only line: neither the token nor "is online" may be printed for a room that
  // never got its ticket.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARNING: could not publish persistent receive room PUBL12: update room "
                       "failed: 500 Internal Server Error disk full"}));
  EXPECT_EQ(waits->list(), (std::vector<uint64_t>{15}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The order is POST, PUT, DELETE, and the removal needs the token from the first reply. Without
  // it the empty room would go on holding the code, and the next try could find it taken.
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].header("x-edit-token"), token);
}

// ---- identity hosting ----

IdentityHostConfig host_config(const std::string& base_url, WatchReceiver<p2p::EndpointAddr> rx,
                               std::shared_ptr<Waits> waits,
                               std::optional<std::string> token = std::nullopt,
                               std::optional<std::string> hash = kHashA) {
  IdentityHostConfig cfg{rx,     base_url, "HOSTCODE12",  std::move(token),
                         "Desk", 0,        fast_policy(), recorded(waits)};
  // Replaces the lookup of the real identifier, so the result does not depend on the machine
  // running the tests. An empty optional plays a machine without one.
  cfg.machine_hash = [hash] { return hash; };
  return cfg;
}

TEST(IdentityHosting, RegistersThenBeatsAndHandsTheTokenOnlyWhenAsked) {
  for (bool ipc : {true, false}) {
    // An empty saved token must act like no token at all: both register the code instead of
    // starting with a heartbeat.
    for (std::optional<std::string> given :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
      ScopedEnv env;
      if (ipc) {
        env.set("KORVA_IDENTITY_TOKEN_IPC", "1");
      } else {
        env.unset("KORVA_IDENTITY_TOKEN_IPC");
      }
      RendezvousServer server;
      auto addr = fresh_addr();
      auto [tx, rx] = make_watch<p2p::EndpointAddr>(addr);
      auto waits = std::make_shared<Waits>();
      auto lines = lines_of(run_identity_host(host_config(server.base_url(), rx, waits, given)));
      // The first wait follows the registration and the other two follow a heartbeat each. The
      // third ends the task, hence three ONLINE lines but two "refreshed" lines.
      EXPECT_EQ(waits->list(), (std::vector<uint64_t>{60, 60, 60}));
      std::vector<std::string> expected = {"identity code HOSTCODE12 is online"};
      // The token is random, so it is copied from the output; this checks the place of the line,
      // and its form is checked below. Without the variable, the exact comparison proves that no
      // token is printed.
      if (ipc)
        expected.push_back("REMOTE_IDENTITY_TOKEN\t" + token_of(lines, "REMOTE_IDENTITY_TOKEN"));
      expected.insert(expected.end(),
                      {"REMOTE_IDENTITY_ONLINE", "identity heartbeat refreshed for HOSTCODE12",
                       "REMOTE_IDENTITY_ONLINE", "identity heartbeat refreshed for HOSTCODE12",
                       "REMOTE_IDENTITY_ONLINE"});
      EXPECT_EQ(lines, expected);
      if (ipc) {
        EXPECT_TRUE(is_secret_hex(token_of(lines, "REMOTE_IDENTITY_TOKEN")));
      }
      // Stopping the task does not withdraw the code, so the record can still be read after the
      // run.
      auto rec = run(get_identity(client_for(server.base_url()), "HOSTCODE12"));
      EXPECT_TRUE(rec.online);
      EXPECT_EQ(rec.name, "Desk");
      EXPECT_EQ(rec.endpoint_id, addr.id.to_hex());
      EXPECT_EQ(rec.ticket, p2p::encode_ticket(addr));
    }
  }
}

TEST(IdentityHosting, ForgottenCodeIsRegisteredAgain) {
  ScopedEnv env;
  env.set("KORVA_IDENTITY_TOKEN_IPC", "1");
  // At start-up: the known token's record is gone, so it registers at once.
  {
    RendezvousServer server;
    auto [tx, rx] = make_watch<p2p::EndpointAddr>(fresh_addr());
    auto waits = std::make_shared<Waits>();
    waits->stop_at = 1;
    auto lines = lines_of(
        run_identity_host(host_config(server.base_url(), rx, waits, std::string(48, 'e'))));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "identity code HOSTCODE12 was removed; registering it again");
    EXPECT_EQ(lines[1], "identity code HOSTCODE12 is online");
    EXPECT_NE(token_of(lines, "REMOTE_IDENTITY_TOKEN"), std::string(48, 'e'));
    // The first wait is already the normal 60 seconds, so registering again took no retry delay.
    EXPECT_EQ(waits->list(), (std::vector<uint64_t>{60}));
  }
  // Between heartbeats: the service forgets identities after one second here.
  {
    RendezvousServer::Options o;
    o.extra_args = {"--identity-ttl-secs", "1"};
    RendezvousServer server(o);
    auto [tx, rx] = make_watch<p2p::EndpointAddr>(fresh_addr());
    auto waits = std::make_shared<Waits>();
    waits->stop_at = 2;
    waits->real = 25ms;  // 60 "seconds" = 1.5 s: long enough to be forgotten
    auto lines = lines_of(run_identity_host(host_config(server.base_url(), rx, waits)));
    const std::string first = token_of(lines, "REMOTE_IDENTITY_TOKEN");
    // The first wait outlasts the one-second lifetime, so the only heartbeat of this run meets a
    // 404.
    EXPECT_TRUE(has_prefix(lines,
                           "WARNING: identity heartbeat failed for HOSTCODE12: identity "
                           "heartbeat failed: 404 Not Found"));
    EXPECT_EQ(count(lines, "identity code HOSTCODE12 was removed; registering it again"), 1u);
    EXPECT_EQ(count(lines, "identity code HOSTCODE12 was registered again"), 1u);
    EXPECT_EQ(count(lines, "REMOTE_IDENTITY_TOKEN\t"), 2u);
    EXPECT_EQ(lines.back(), "REMOTE_IDENTITY_ONLINE");
    // The last two lines are the new token and ONLINE. token_of gave the token of the first
    // registration, and the second must differ from it.
    EXPECT_NE(lines[lines.size() - 2], "REMOTE_IDENTITY_TOKEN\t" + first);
    // A heartbeat that ends in a new registration counts as a success: the next wait is 60 again,
    // not the 5 that follows a failed beat.
    EXPECT_EQ(waits->list(), (std::vector<uint64_t>{60, 60}));
  }
}

TEST(IdentityHosting, RestartWithANewEndpointKeyMovesTheCodeToIt) {
  ScopedEnv env;
  env.set("KORVA_IDENTITY_TOKEN_IPC", "1");
  RendezvousServer server;
  // Each call plays one start of the receiver: its own address channel and waits, but the same
  // server, code and machine hash. It stops at the first wait, once the code is online.
  auto run_once = [&](const p2p::EndpointAddr& addr, std::optional<std::string> token) {
    auto [tx, rx] = make_watch<p2p::EndpointAddr>(addr);
    auto waits = std::make_shared<Waits>();
    waits->stop_at = 1;
    return lines_of(run_identity_host(host_config(server.base_url(), rx, waits, token)));
  };
  const auto before = fresh_addr();
  const std::string token = token_of(run_once(before, std::nullopt), "REMOTE_IDENTITY_TOKEN");
  ASSERT_TRUE(is_secret_hex(token));
  // The receiver comes back with a key of its own and the saved token.
  const auto after = fresh_addr();
  auto lines = run_once(after, token);
  ASSERT_FALSE(lines.empty());
  // "is online" as the first line shows that the saved token was accepted; a refused one would
  // have printed "was removed" first.
  EXPECT_EQ(lines[0], "identity code HOSTCODE12 is online");

  auto rec = run(get_identity(client_for(server.base_url()), "HOSTCODE12"));
  EXPECT_EQ(rec.endpoint_id, after.id.to_hex());
  EXPECT_EQ(rec.ticket, p2p::encode_ticket(after));
  // The sender's lookup by code must give the new ticket as well, or transfers would still aim at
  // the old endpoint.
  EXPECT_EQ(run(resolve_room_or_identity(server.base_url(), "HOSTCODE12", fast_policy())),
            p2p::encode_ticket(after));
}

TEST(IdentityHosting, EndsOnMachineMismatchConflictOrBadUrl) {
  RendezvousServer server;
  auto client = client_for(server.base_url());
  auto [tx, rx] = make_watch<p2p::EndpointAddr>(fresh_addr());
  const std::string id = rx.borrow().id.to_hex();
  // The code is held under kHashA with the same endpoint id the task will use, so the first run
  // differs from the holder only in its machine hash.
  auto token =
      run(register_identity(client, "HOSTCODE12", "Other", id, "kv1.x", kHashA, kClientVersion));

  // The known token used from another machine: one line, no warning, the end.
  auto waits = std::make_shared<Waits>();
  auto lines =
      lines_of(run_identity_host(host_config(server.base_url(), rx, waits, token, kHashB)));
  EXPECT_EQ(lines, std::vector<std::string>{"REMOTE_IDENTITY_MACHINE_MISMATCH"});
  EXPECT_TRUE(waits->list().empty());

  // Registering a code somebody else holds.
  lines = lines_of(run_identity_host(host_config(server.base_url(), rx, waits)));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "WARNING: identity startup request failed for HOSTCODE12: identity code "
            "HOSTCODE12 already exists");
  EXPECT_EQ(lines[1], "REMOTE_IDENTITY_FAILED\tidentity code HOSTCODE12 already exists");

  lines = lines_of(run_identity_host(host_config("http:/x", rx, waits)));
  const std::string why = "rendezvous URL must start with http:// or https://: http:/x";
  EXPECT_EQ(lines, (std::vector<std::string>{"WARNING: identity service is unavailable: " + why,
                                             "REMOTE_IDENTITY_FAILED\t" + why}));
  // The same Waits served all three runs, so an empty list shows that none of them waited before
  // ending.
  EXPECT_TRUE(waits->list().empty());
}

TEST(IdentityHosting, UnreachableServiceIsRetriedEveryFifteenSeconds) {
  auto [tx, rx] = make_watch<p2p::EndpointAddr>(fresh_addr());
  auto waits = std::make_shared<Waits>();
  auto down = "http://127.0.0.1:" + std::to_string(korva::test::unused_loopback_port());
  auto lines = lines_of(run_identity_host(host_config(down, rx, waits)));
  EXPECT_EQ(waits->list(), (std::vector<uint64_t>{15, 15, 15}));
  EXPECT_EQ(count(lines,
                  "WARNING: identity startup request failed for HOSTCODE12: identity "
                  "service unreachable (POST /identity)"),
            3u);
  // Each failed round prints its warning and one OFFLINE line, so the two counts move together.
  EXPECT_EQ(count(lines, "REMOTE_IDENTITY_OFFLINE"), 3u);
  EXPECT_EQ(count(lines, "is online"), 0u);
}

TEST(IdentityHosting, HeartbeatFailuresBackOff) {
  // Registration, one good beat, six failures, a good beat, a refused beat
  // (another 403), then the service says the code belongs to another machine.
  std::atomic<int> puts{0};
  HttpTestServer server([&](const TestRequest& req) {
    TestReply r;
    if (req.method == "POST") {
      r.status = 201;
      r.headers.emplace_back("X-Edit-Token", std::string(48, 'f'));
      r.body = R"({"code":"HOSTCODE12"})";
      return r;
    }
    // Counts heartbeats from 1. An error status is not retried within a beat, so one PUT is one
    // beat. The untouched reply for 1 and 8 is the successful one.
    int n = ++puts;
    if (n == 1 || n == 8) return r;
    if (n <= 7) {
      r.status = 503;
    } else if (n == 9) {
      r.status = 403;
      r.body = R"({"error":"not yours"})";
    } else {
      r.status = 403;
      r.body = R"({"error":"machine_mismatch"})";
    }
    return r;
  });
  auto [tx, rx] = make_watch<p2p::EndpointAddr>(fresh_addr());
  auto waits = std::make_shared<Waits>();
  // Far above the 10 waits expected, so the task has to end by itself at the machine mismatch.
  waits->stop_at = 100;
  auto lines = lines_of(run_identity_host(host_config(server.base_url(), rx, waits)));
  // 60 after registering and 60 after beat 1; beats 2 to 7 fail and give 5, 10, 20, 40, 60 and
  // then 5 again, as the delay starts over after 60. Beat 8 succeeds (60), beat 9 is refused (5),
  // and beat 10 ends the task without a wait.
  EXPECT_EQ(waits->list(), (std::vector<uint64_t>{60, 60, 5, 10, 20, 40, 60, 5, 60, 5}));
  // Six 503 answers and the "not yours" refusal make seven. The final mismatch adds neither a
  // warning nor an OFFLINE line.
  EXPECT_EQ(count(lines, "WARNING: identity heartbeat failed for HOSTCODE12: "), 7u);
  EXPECT_EQ(count(lines, "REMOTE_IDENTITY_OFFLINE"), 7u);
  EXPECT_EQ(count(lines, "403 Forbidden not yours"), 1u);
  EXPECT_EQ(count(lines, "identity heartbeat refreshed for HOSTCODE12"), 2u);
  EXPECT_EQ(lines.back(), "REMOTE_IDENTITY_MACHINE_MISMATCH");
}

}  // namespace
}  // namespace korva::room
