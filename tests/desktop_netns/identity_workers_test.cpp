/*
 * Checks the workers that look up identity codes, against a rendezvous service run inside the
 * test. Each worker turns its answers, failures included, into events on a queue, and the tests
 * read that queue. Most tests call the worker directly, so its events are there on return; the
 * last one starts real threads and has to wait for them.
 */
#include "desktop/base/workers/identity_workers.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "room/identity.hpp"
#include "room/room_test_util.hpp"
#include "support/http_test_server.hpp"
#include "support/rendezvous_server.hpp"
#include "support/scoped_env.hpp"

namespace korva::desktop {
namespace {

using room::testing::fast_policy;
using room::testing::fresh_addr;
using room::testing::run;

// A rendezvous service with one registered, online identity.
struct Service {
  test::RendezvousServer server;
  // The order of these members matters: the ticket is built from the address, so the address has
  // to come first.
  p2p::EndpointAddr addr = fresh_addr();
  std::string ticket = p2p::encode_ticket(addr);
  std::string code = "ABCDEFGH23";

  Service() {
    auto client = room::new_room_client(server.base_url(), fast_policy());
    run(room::register_identity(client, code, "Desk", addr.id.to_hex(), ticket, std::nullopt,
                                room::kClientVersion));
  }
};

std::vector<UiEvent> drained(const UiEventQueueHandle& queue) { return queue->drain(); }

// Runs one lookup on this thread and returns its single event, which carries either the info or
// the error.
IdentityCodeChecked check(const std::string& rendezvous, const std::string& code) {
  auto queue = std::make_shared<UiEventQueue>();
  check_identity_code(rendezvous, code, queue, fast_policy());
  auto events = drained(queue);
  EXPECT_EQ(events.size(), 1u);
  return std::get<IdentityCodeChecked>(events.at(0));
}

TEST(IdentityCodeCheck, AnswersAgainstALocalService) {
  Service service;
  const auto found = check(service.server.base_url(), service.code);
  EXPECT_EQ(found.code, service.code);
  ASSERT_TRUE(found.info);
  EXPECT_FALSE(found.error);
  EXPECT_EQ(found.info->name, "Desk");
  EXPECT_EQ(found.info->endpoint_id, service.addr.id.to_hex());
  EXPECT_EQ(found.info->ticket, service.ticket);
  EXPECT_EQ(found.info->state, "registered");

  struct Case {
    std::string rendezvous, code, error_start;
  };
  // Only the start of each error is compared. The empty start fits every text, so that row just
  // asks for some error, and the last row stops before the part that depends on the system.
  const Case cases[] = {
      {service.server.base_url(), "ZZZZZZZZZZ", "identity code ZZZZZZZZZZ not found"},
      {"not a url", service.code, ""},  // whatever the client says of it
      {"http://127.0.0.1:" + std::to_string(test::unused_loopback_port()), service.code,
       "identity service unreachable (GET /identity): GET /identity failed after 3 attempts: "},
  };
  for (const Case& c : cases) {
    const auto failed = check(c.rendezvous, c.code);
    EXPECT_FALSE(failed.info) << c.rendezvous;
    ASSERT_TRUE(failed.error) << c.rendezvous;
    EXPECT_FALSE(failed.error->empty());
    EXPECT_EQ(failed.error->substr(0, c.error_start.size()), c.error_start);
  }
}

TEST(IdentityCodeCheck, BlankRendezvousTextMeansTheDefaultService) {
  Service service;
  test::ScopedEnv env;
  // This variable names the default service, so a lookup with blank text can succeed only by
  // falling back to it.
  env.set("KORVA_RENDEZVOUS_URL", service.server.base_url());
  EXPECT_TRUE(check("   ", service.code).info);
  EXPECT_TRUE(check("", service.code).info);
}

TEST(FavoriteStatus, EveryCodeInOrderThenTheEnd) {
  Service service;
  struct Case {
    std::string rendezvous;
    std::vector<bool> found;
  };
  // A code that is not found, or a service that cannot be asked, still gets its status, only
  // without info. Two codes therefore give three events in both rows, the last one marking the end
  // of the round.
  const Case cases[] = {
      {service.server.base_url(), {false, true}},
      {"not a url", {false, false}},
  };
  for (const Case& c : cases) {
    auto queue = std::make_shared<UiEventQueue>();
    favorite_status_worker(c.rendezvous, {"ZZZZZZZZZZ", service.code}, queue, fast_policy());
    const auto events = drained(queue);
    ASSERT_EQ(events.size(), 3u);
    const auto& first = std::get<FavoriteStatus>(events[0]);
    const auto& second = std::get<FavoriteStatus>(events[1]);
    EXPECT_EQ(first.code, "ZZZZZZZZZZ");
    EXPECT_EQ(second.code, service.code);
    EXPECT_EQ(first.info.has_value(), c.found[0]);
    EXPECT_EQ(second.info.has_value(), c.found[1]);
    EXPECT_TRUE(std::holds_alternative<FavoriteCheckFinished>(events[2]));
  }
}

TEST(FavoriteStatus, StartedThreadsReportThroughTheQueue) {
  Service service;
  test::ScopedEnv env;
  env.set("KORVA_RENDEZVOUS_URL", service.server.base_url());
  auto queue = std::make_shared<UiEventQueue>();
  start_identity_code_check("", service.code, queue);
  start_favorite_status_check("", {service.code}, queue);
  std::vector<UiEvent> events;
  // Events are gathered over several drains until three are there, for at most 200 rounds of 50
  // ms, about 10 s.
  for (int i = 0; i < 200 && events.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& e : queue->drain()) events.push_back(std::move(e));
  }
  ASSERT_EQ(events.size(), 3u);
  int checked = 0, statuses = 0, finished = 0;
  // The two threads run side by side, so their events can come in different orders and are counted
  // by kind.
  for (const UiEvent& e : events) {
    checked += std::holds_alternative<IdentityCodeChecked>(e);
    statuses += std::holds_alternative<FavoriteStatus>(e);
    finished += std::holds_alternative<FavoriteCheckFinished>(e);
  }
  // Each comparison adds 0 or 1, so a sum of 3 shows that no event of another kind was among them.
  EXPECT_EQ(checked + statuses + finished, 3);
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace korva::desktop
