// Races and hops whose tasks are cancelled around the moment they start: a
// task cancelled before its body ran must still report its end, and a cancel
// that arrives as a hopped task finishes must touch nothing that is gone.

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <future>

#include "core/runtime.hpp"
#include "core/runtime_hop.hpp"

namespace korva {
namespace {

using namespace std::chrono_literals;

Task<void> fail_at_once() {
  throw Error("at once");
  co_return;
}

// Starts inline, ends on the race's strand right after a hop to another
// thread: often while the race is still starting its second task.
Task<void> fail_after_a_hop() {
  auto nothing = [] {};
  co_await run_blocking(std::move(nothing));
  throw Error("at once");
}

Task<int> value_after_a_hop() {
  auto nothing = [] {};
  co_await run_blocking(std::move(nothing));
  co_return 7;
}

Task<int> value_at_once() { co_return 7; }

Task<void> never() { co_await sleep_for(std::chrono::hours(1)); }

// Runs `make()` many times from a task that is not on a strand (so the race
// posts both of its tasks, and the first may end on another thread while the
// second is being started); a round that never ends fails the test.
template <class Make>
void run_rounds(Runtime& rt, int rounds, Make make) {
  for (int i = 0; i < rounds; ++i) {
    auto fut = asio::co_spawn(rt.executor(), make(), asio::use_future);
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready) << "round " << i << " never ended";
    fut.get();
  }
}

TEST(RaceStartTest, FirstTaskEndingBeforeTheSecondStartsNeverStallsTheRace) {
  Runtime rt(4);
  run_rounds(rt, 3000, []() -> Task<void> {
    bool failed = false;
    try {
      co_await with_timeout(std::chrono::seconds(30), fail_after_a_hop());
    } catch (const Error& e) {
      failed = e.message() == "at once";
    }
    EXPECT_TRUE(failed);
  });
  run_rounds(rt, 3000, []() -> Task<void> {
    auto r = co_await race(value_after_a_hop(), never());
    EXPECT_EQ(r.index(), 0u);
  });
}

TEST(RunOnTest, ValueErrorAndCancellationReachTheTaskOnItsStrand) {
  Runtime rt(4);
  auto strand = asio::any_io_executor(asio::make_strand(rt.context()));
  EXPECT_EQ(rt.block_on(run_on(strand, value_at_once())), 7);
  EXPECT_THROW(rt.block_on(run_on(strand, fail_at_once())), Error);
  // A race's loser waiting inside run_on is cancelled on the strand and has
  // ended when the race returns.
  auto raced = [strand]() -> Task<size_t> {
    Task<void> hop = run_on(strand, never());
    Task<void> quick = sleep_for(10ms);
    auto r = co_await race(std::move(hop), std::move(quick));
    co_return r.index();
  };
  EXPECT_EQ(rt.block_on(raced()), 1u);
}

TEST(RunOnTest, CancelsArrivingAsTheTaskEndsAreHarmless) {
  Runtime rt(4);
  auto strand = asio::any_io_executor(asio::make_strand(rt.context()));
  run_rounds(rt, 3000, [strand]() -> Task<void> {
    Task<int> hop = run_on(strand, value_at_once());
    Task<int> other = value_at_once();
    auto r = co_await race(std::move(hop), std::move(other));
    EXPECT_EQ(r.index() == 0 ? std::get<0>(r) : std::get<1>(r), 7);
  });
}

}  // namespace
}  // namespace korva
