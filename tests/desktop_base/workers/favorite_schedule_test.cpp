/*
 * Drives the schedule of the favourite status rounds by hand, with a manual clock for the time and
 * a starter that only notes its arguments in place of the worker. A tick starts a round once the
 * next time has come and none is running, and sets the next time 30 s on. No worker runs here to
 * end a round, so the test clears the running flag itself.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "desktop/base/workers/identity_workers.hpp"

namespace korva::desktop {
namespace {

using namespace std::chrono_literals;

struct Desk {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppState state;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  // The lambda holds this Desk's address, so a copied Desk would still record into the first one.
  FavoriteCheckStarter start = [this](std::string url, std::vector<std::string> codes) {
    started.emplace_back(std::move(url), std::move(codes));
  };
  Desk() {
    state.clock = clock;
    state.favorite_check.next = clock->now();
  }
  void tick() {
    check_favorite_status_due(state.favorite_check, state.favorites, clock->now(),
                              state.settings.send_rendezvous.get(), state.ui_event_queue, start);
  }
};

TEST(FavoriteCheckSchedule, AtMostOneRoundEveryThirtySeconds) {
  Desk d;
  d.state.favorites["e2"] = {"BBBBBBBBBB", "B", "e2", std::nullopt, false};
  d.state.favorites["e1"] = {"AAAAAAAAAA", "A", "e1", std::nullopt, false};
  d.state.settings.send_rendezvous.set_text("https://r.example");
  // Every 120 ms tick for a minute: the running round holds off the next one.
  for (int i = 0; i < 500; ++i, d.clock->advance(120ms)) d.tick();
  // 500 ticks of 120 ms cover 60 s, twice the interval, yet the unfinished round blocks a second
  // start.
  ASSERT_EQ(d.started.size(), 1u);
  EXPECT_EQ(d.started[0].first, "https://r.example");
  EXPECT_EQ(d.started[0].second, (std::vector<std::string>{"AAAAAAAAAA", "BBBBBBBBBB"}));

  // The round ends: the next starts 30 s after the previous start, not before.
  Desk e;
  e.state.favorites = d.state.favorites;
  e.tick();
  e.state.favorite_check.running = false;
  e.clock->advance(29s);
  e.tick();
  EXPECT_EQ(e.started.size(), 1u);
  e.clock->advance(1s);
  e.tick();
  EXPECT_EQ(e.started.size(), 2u);
  EXPECT_TRUE(e.state.favorite_check.running);
}

TEST(FavoriteCheckSchedule, NoFavouritesOrAFailedStartOnlyMovesTheNextTry) {
  Desk d;
  const auto t0 = d.clock->now();
  d.tick();
  EXPECT_TRUE(d.started.empty());
  EXPECT_EQ(d.state.favorite_check.next, t0 + 30s);

  d.state.favorites["e1"] = {"AAAAAAAAAA", "A", "e1", std::nullopt, false};
  std::string url = "unset";
  d.start = [&](std::string u, auto) {
    url = std::move(u);
    // The error must not leave the tick, and the running flag must drop again, or no later round
    // could start.
    throw Error("no thread");
  };
  d.clock->advance(30s);
  d.tick();
  EXPECT_EQ(url, "");  // no sendRendezvous setting: the empty text
  EXPECT_FALSE(d.state.favorite_check.running);
  EXPECT_EQ(d.state.favorite_check.next, t0 + 60s);
}

}  // namespace
}  // namespace korva::desktop
