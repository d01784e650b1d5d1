/*
 * Runs background jobs on one static Runtime and checks when their work starts, how its result or
 * Error comes back through wait(), and what happens once the handle is gone. Findings leave each
 * coroutine as a returned struct or a shared atomic flag, so the assertions run on the test
 * thread.
 */
#include "engine/transfer/background_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace korva::engine::transfer {
namespace {

Runtime& job_runtime() {
  static Runtime rt(2);
  return rt;
}

TEST(BackgroundJob, RunsAtOnceAndHandsBackItsValueOrItsError) {
  struct Outcome {
    int value = 0;
    bool ran_before_wait = false;
    std::string error;
  };
  const Outcome got = job_runtime().block_on([]() -> Task<Outcome> {
    auto ex = co_await asio::this_coro::executor;
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto job = BackgroundJob<int>::start(ex, [started] {
      started->store(true);
      return 42;
    });
    // The work starts without being awaited.
    for (int i = 0; i < 500 && !job.ready(); ++i) co_await sleep_for(std::chrono::milliseconds(2));
    Outcome out;
    // Read before the first wait(), so a job that only began when awaited would leave this false.
    out.ran_before_wait = started->load() && job.ready();
    out.value = co_await job.wait();
    auto failing = BackgroundJob<void>::start(ex, [] { throw Error("disk gone"); });
    try {
      co_await failing.wait();
    } catch (const Error& e) {
      out.error = e.full_text();
    }
    co_return out;
  }());
  EXPECT_TRUE(got.ran_before_wait);
  EXPECT_EQ(got.value, 42);
  EXPECT_EQ(got.error, "disk gone");
}

TEST(BackgroundJob, WorkOutlivesAHandleThatIsDropped) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  job_runtime().block_on([](std::shared_ptr<std::atomic<bool>> flag) -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    // The lambda owns a share of the flag, which keeps the store valid after the coroutine frame
    // and the handle are destroyed.
    auto job = BackgroundJob<void>::start(ex, [flag] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      flag->store(true);
    });
    (void)job;  // dropped unwaited
    co_return;
  }(done));
  // Bounded to 500 polls of 2 ms, about one second, so lost work fails the assertion instead of
  // hanging.
  for (int i = 0; i < 500 && !done->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(done->load());
}

}  // namespace
}  // namespace korva::engine::transfer
