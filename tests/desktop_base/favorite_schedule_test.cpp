/*
 * Drives the periodic check of favourites by passing in the time of each tick, so no test has to
 * wait. The starter callback takes the place of the real work and records or refuses each round.
 * The schedule carries the running flag and the next due time from one call to the next; the check
 * sets the flag, and the test clears it when a round is meant to end.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "desktop/base/workers/identity_workers.hpp"

namespace korva::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(FavoriteCheckSchedule, AtMostOneRoundEveryThirtySeconds) {
  FavoriteMap favorites;
  // Inserted with e2 first, yet the starter is expected to receive the code of e1 first.
  favorites["e2"] = {"BBBBBBBBBB", "B", "e2", std::nullopt, false};
  favorites["e1"] = {"AAAAAAAAAA", "A", "e1", std::nullopt, false};
  UiSettings settings{{"sendRendezvous", "https://r.example"}};
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  const FavoriteCheckStarter start = [&](std::string url, std::vector<std::string> codes) {
    started.emplace_back(std::move(url), std::move(codes));
  };

  const Clock::time_point t0 = Clock::now();
  FavoriteCheckSchedule schedule{false, t0};
  // Every 120 ms tick for a minute: the running round holds off the next one.
  for (auto t = t0; t < t0 + 60s; t += 120ms) {
    // The tick at 30 s is already past the due time, so only the running flag prevents a second
    // round there.
    check_favorite_status_due(schedule, favorites, settings, t, start);
  }
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, "https://r.example");
  EXPECT_EQ(started[0].second, (std::vector<std::string>{"AAAAAAAAAA", "BBBBBBBBBB"}));

  // The round ends: the next starts 30 s after the previous start, not before.
  schedule.running = false;
  check_favorite_status_due(schedule, favorites, settings, t0 + 29s, start);
  EXPECT_EQ(started.size(), 1u);
  check_favorite_status_due(schedule, favorites, settings, t0 + 30s, start);
  EXPECT_EQ(started.size(), 2u);
  EXPECT_TRUE(schedule.running);
}

TEST(FavoriteCheckSchedule, NoFavouritesOrAFailedStartOnlyMovesTheNextTry) {
  UiSettings settings;
  int calls = 0;
  const Clock::time_point t0 = Clock::now();
  FavoriteCheckSchedule schedule{false, t0};
  check_favorite_status_due(schedule, {}, settings, t0, [&](auto, auto) { ++calls; });
  EXPECT_EQ(calls, 0);
  // With no favourites the starter is not called, but the due time still moves on by 30 s.
  EXPECT_EQ(schedule.next, t0 + 30s);

  FavoriteMap favorites;
  favorites["e1"] = {"AAAAAAAAAA", "A", "e1", std::nullopt, false};
  std::string url = "unset";
  const FavoriteCheckStarter failing = [&](std::string u, auto) {
    url = std::move(u);
    // The check has to absorb this exception, leave running false and still move the due time, or
    // a failing start would be repeated on every tick.
    throw Error("no thread");
  };
  check_favorite_status_due(schedule, favorites, settings, t0 + 30s, failing);
  EXPECT_EQ(url, "");  // no sendRendezvous setting: the empty text
  EXPECT_FALSE(schedule.running);
  EXPECT_EQ(schedule.next, t0 + 60s);
}

}  // namespace
}  // namespace korva::desktop
