/*
 * Drives a coroutine runtime and the tools that run on it: spawned tasks with join handles,
 * blocking work, watch cells, channels, one-shots, timeouts and races. A typical test builds a
 * Runtime, hands block_on a root task, and spawns further tasks on that task's executor. Short
 * sleeps give those tasks time to start waiting before they are woken, aborted or torn down. Two
 * rules recur: a cancelled wait consumes nothing, and a cancelled task's frame is destroyed before
 * its join, timeout or race returns. The last group repeats the main operations under load from
 * several threads and compares results that do not depend on scheduling.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korva {
namespace {

using namespace std::chrono_literals;

// Lets every handler already queued on a one-thread runtime run first.
Task<void> yield_a_few(int times = 4) {
  // Each post puts this task behind the handlers already queued. With one thread that fixes the
  // order; with more threads it only gives the others a chance to run.
  for (int i = 0; i < times; ++i) co_await asio::post(asio::use_awaitable);
}

// Sets a flag when the frame holding it is destroyed (also a frame that
// never got to run, as a race's loser may be).
struct DropFlag {
  explicit DropFlag(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  // A moved-from shared_ptr is null, so of all the objects a flag passes through only the last
  // holder sets it. Declaring the move also removes the copy, which would set the flag too early.
  DropFlag(DropFlag&&) noexcept = default;
  ~DropFlag() {
    if (flag) flag->store(true);
  }
  std::shared_ptr<std::atomic<bool>> flag;
};

// Not a coroutine itself: it calls one and returns its task, so the flag sits in that task's frame
// even if the body never starts. The flag is a parameter and not a capture because captures live
// in the lambda object, which is gone once this returns, while parameters are moved into the
// frame.
Task<void> wait_forever(std::shared_ptr<std::atomic<bool>> dropped) {
  return [](DropFlag) -> Task<void> { co_await sleep_for(24h); }(DropFlag(std::move(dropped)));
}

// ---- Runtime and block_on ----

TEST(RuntimeTest, BuildsThreadsAndBlocksOnTasks) {
  Runtime one(1);
  EXPECT_EQ(one.thread_count(), 1u);
  Runtime rt;
  // hardware_concurrency may return 0 when the count is unknown, and the runtime still needs one
  // thread.
  EXPECT_EQ(rt.thread_count(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_FALSE(rt.in_runtime_thread());

  EXPECT_EQ(rt.block_on([]() -> Task<std::string> { co_return "seven"; }()), "seven");
  rt.block_on([](Runtime* rt) -> Task<void> {
    EXPECT_TRUE(rt->in_runtime_thread());
    // A nested block_on from a runtime thread is refused with an Error instead of blocking that
    // thread.
    EXPECT_THROW(rt->block_on([]() -> Task<int> { co_return 1; }()), Error);
    co_return;
  }(&rt));
  EXPECT_THROW(rt.block_on([]() -> Task<int> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // exception is raised inside the task and has to travel out through block_on with its type
    // intact.
    throw std::runtime_error("boom");
    co_return 1;
  }()),
               std::runtime_error);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Builds a Runtime that cannot map its thread stacks; exits 101 with the
// error text when that fails as it should.
[[noreturn]] void build_runtime_with_capped_memory() {
  // Near what is mapped already: no room for thread stacks.
  std::size_t pages = 0;
  // The first field of statm is the mapped size of the process in pages. If it cannot be read,
  // pages is 0 and the cap below is tighter still.
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  // Leaves 2 MiB beyond what is mapped. With 1000 pages of 4096 bytes the cap is 4096000 + 2097152
  // = 6193152 bytes, too little for the stacks of eight threads at usual sizes.
  const rlim_t cap = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
  const rlimit limit{cap, cap};
  setrlimit(RLIMIT_AS, &limit);
  try {
    Runtime rt(8);
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.full_text().c_str());
    std::fflush(stderr);
    // _Exit skips destructors and exit handlers and need not flush streams, hence the explicit
    // flush before it.
    std::_Exit(101);
  }
  // Reached only if the Runtime was built after all; status 0 does not match the 101 the test
  // expects.
  std::_Exit(0);
}

TEST(RuntimeDeathTest, ReportsARuntimeThatCannotBeBuilt) {
  // The threadsafe style starts the test program afresh for the child instead of only forking, so
  // threads of the parent do not matter. The memory cap binds the child alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_runtime_with_capped_memory(), testing::ExitedWithCode(101),
              "Failed building the Runtime: .+");
}
#endif

TEST(RuntimeTest, ShutdownIsIdempotentAndRefusesLaterWork) {
  Runtime rt(2);
  rt.shutdown();
  // The second call must do nothing, and the destructor then meets a runtime that is already shut
  // down.
  rt.shutdown();
  EXPECT_THROW(rt.block_on([]() -> Task<int> { co_return 1; }()), Error);
}

TEST(RuntimeTest, ShutdownDestroysTasksStillWaitingOnLongerLivedValues) {
  // The cells outlive the runtime; the tasks waiting on them must not.
  auto [tx, rx] = make_watch<int>(0);
  auto [otx, orx] = make_oneshot<int>();
  // Held by pointer because a channel needs an executor to be built, which exists only inside the
  // block, while the channel itself must outlive the block.
  std::unique_ptr<Channel<int>> ch;
  auto dropped = std::make_shared<std::atomic<int>>(0);
  JoinHandle<void> handle;
  {
    Runtime rt(2);
    ch = std::make_unique<Channel<int>>(rt.executor(), 1);
    // A day-long sleep cannot end by itself here, so only the teardown can make the handle report
    // finished.
    handle = spawn_with_context(rt.executor(), sleep_for(24h));
    rt.block_on([](WatchReceiver<int> rx, OneShotReceiver<int> orx, Channel<int> ch,
                   std::shared_ptr<std::atomic<int>> dropped) -> Task<void> {
      auto ex = co_await asio::this_coro::executor;
      // Counts destroyed frames. As with DropFlag, a moved-from object holds a null pointer and
      // adds nothing, so each task counts once however often its argument is moved.
      struct Count {
        std::shared_ptr<std::atomic<int>> n;
        explicit Count(std::shared_ptr<std::atomic<int>> n) : n(std::move(n)) {}
        Count(Count&&) noexcept = default;
        ~Count() {
          if (n) ++*n;
        }
      };
      // The returned handle is dropped at once, which leaves the task running on its own.
      spawn_with_context(ex, [](WatchReceiver<int> rx, Count) -> Task<void> {
        co_await rx.changed();
      }(rx, Count(dropped)));
      spawn_with_context(ex, [](OneShotReceiver<int> rx, Count) -> Task<void> {
        co_await rx.wait();
      }(std::move(orx), Count(dropped)));
      spawn_with_context(ex, [](Channel<int> ch, Count) -> Task<void> {
        co_await ch.receive();
      }(ch, Count(dropped)));
      // Gives the three tasks time to start waiting before the runtime is destroyed at the end of
      // the block.
      co_await sleep_for(2ms);
    }(rx, std::move(orx), *ch, dropped));
  }
  EXPECT_EQ(dropped->load(), 3);
  // A handle that outlives its runtime sees the task ended; abort is harmless.
  EXPECT_TRUE(handle.is_finished());
  handle.abort();
  // Still true because the outer rx was copied into the root task, not moved, and remains a live
  // receiver.
  EXPECT_TRUE(tx.send(1));
  EXPECT_FALSE(otx.send(1));  // its receiver went with the task
  // The channel holds one value, so this also shows that the destroyed receive left the slot free,
  // and that sending works with the runtime gone.
  EXPECT_TRUE(ch->try_send(1));
}

// ---- run_blocking ----

TEST(RuntimeTest, RunBlockingRunsOffTheIoThreadsAndResumesOnTheCallersStrand) {
  Runtime rt(2);
  rt.block_on([](Runtime* rt) -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    // target returns null unless the executor really is a strand of this type, so the check proves
    // that block_on runs its task on a strand. The pointer refers into ex, which must therefore
    // stay alive.
    auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>();
    EXPECT_NE(strand, nullptr);

    // Starts with the wrong answer, so work that never ran would be noticed. Capturing by
    // reference is fine as the awaiting frame stays suspended until the work is done.
    bool on_io_thread = true;
    const int v = co_await run_blocking([&] {
      on_io_thread = rt->in_runtime_thread();
      return 41 + 1;
    });
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(on_io_thread);
    EXPECT_TRUE(strand->running_in_this_thread());

    co_await run_blocking([] {});
    EXPECT_TRUE(strand->running_in_this_thread());

    bool caught = false;
    try {
      // An exception thrown by the work crosses back to the awaiting task with its type and text,
      // and the task is again on its strand afterwards.
      co_await run_blocking([]() -> int { throw std::invalid_argument("bad file"); });
    } catch (const std::invalid_argument& e) {
      caught = std::string(e.what()) == "bad file";
    }
    EXPECT_TRUE(caught);
    EXPECT_TRUE(strand->running_in_this_thread());

    // Move-only results come back whole.
    auto make = [] { return std::make_unique<int>(9); };
    auto p = co_await run_blocking(std::move(make));
    EXPECT_EQ(*p, 9);
  }(&rt));
}

TEST(RuntimeTest, ShutdownWhileBlockingWorkRunsLeavesItsCallerBe) {
  // Set when the pool has dropped the work, which it does after completing it.
  struct Dropped {
    std::atomic<bool>* flag;
    // Sets the flag on every destruction, so the object must exist only once; the work holds it
    // through a shared_ptr, which lets the closure be moved or copied without firing early.
    ~Dropped() { flag->store(true); }
  };
  std::promise<void> gate;
  // A shared_future can be copied into the task and from there into the work, while a plain future
  // could only be moved.
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> dropped{false};
  std::atomic<bool> resumed{false};
  {
    // The destructor has to return while the work is still blocked: the gate opens only after this
    // block, so a destructor that waited for the work would hang the test.
    Runtime rt(2);
    rt.block_on([](std::shared_future<void> opened, std::atomic<bool>* dropped,
                   std::atomic<bool>* resumed) -> Task<void> {
      spawn_with_context(co_await asio::this_coro::executor,
                         [](std::shared_future<void> opened, std::atomic<bool>* dropped,
                            std::atomic<bool>* resumed) -> Task<void> {
                           auto work = [opened, guard = std::make_shared<Dropped>(dropped)] {
                             opened.wait();
                           };
                           co_await run_blocking(std::move(work));
                           resumed->store(true);
                         }(opened, dropped, resumed));
      // Gives the inner task time to hand its work to the pool before the runtime goes away.
      co_await sleep_for(2ms);
    }(opened, &dropped, &resumed));
  }
  // The work ends after its runtime: it must not resume anything on it.
  gate.set_value();
  while (!dropped.load()) std::this_thread::yield();
  EXPECT_FALSE(resumed.load());
}

TEST(RuntimeTest, ResumesDuringTeardownPostOnlyFromTheTearingThread) {
  // A waiter dropped at teardown runs the destructors of its frame on the
  // thread tearing the context down; they may resume other waiters there.
  // A resume from any other thread at that time must not touch the context.
  bool from_teardown = false;
  bool from_other = true;
  {
    asio::io_context ctx;
    auto& registry = asio::use_service<detail::ParkedRegistry>(ctx);
    // Nothing runs ctx, so the callback fires when ctx is destroyed at the end of the block, on
    // this thread.
    ASSERT_TRUE(registry.add(1, [&] {
      bool counted = false;
      from_teardown = registry.begin_resume(2, counted);
      // end_resume pairs only with a begin_resume that returned true and also set counted.
      if (from_teardown && counted) registry.end_resume();
      std::thread other([&] {
        bool counted_there = false;
        from_other = registry.begin_resume(3, counted_there);
        if (from_other && counted_there) registry.end_resume();
      });
      // Joining inside the callback keeps the other thread's attempt within the teardown.
      other.join();
    }));
  }
  EXPECT_TRUE(from_teardown);
  EXPECT_FALSE(from_other);
}

// ---- spawn_with_context, JoinHandle ----

TEST(RuntimeTest, SpawnJoinAbort) {
  Runtime rt(4);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;

    // Value and exception come through join.
    auto ok = spawn_with_context(ex, []() -> Task<int> { co_return 5; }());
    EXPECT_EQ(co_await ok.join(), 5);
    EXPECT_TRUE(ok.is_finished());
    auto bad = spawn_with_context(ex, []() -> Task<int> {
      throw Error("no luck");
      co_return 0;
    }());
    try {
      co_await bad.join();
      ADD_FAILURE() << "join did not throw";
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), "no luck");
    }

    // Abort: the task's frame is gone, join reports the cancellation.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    auto h = spawn_with_context(ex, wait_forever(dropped));
    // Lets the task reach its sleep, so that the abort usually meets a waiting task and not one
    // that has yet to start.
    co_await yield_a_few();
    EXPECT_FALSE(h.is_finished());
    h.abort();
    try {
      co_await h.join();
      ADD_FAILURE() << "aborted join did not throw";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::operation_canceled));
    }
    // The flag is set when the frame is destroyed, so a join that reported the cancellation too
    // early would be caught here.
    EXPECT_TRUE(dropped->load());
    EXPECT_TRUE(h.is_finished());

    // Abort after the end changes nothing; a second join is refused.
    auto done = spawn_with_context(ex, []() -> Task<int> { co_return 3; }());
    EXPECT_EQ(co_await done.join(), 3);
    done.abort();
    // The first join used up the result; another one throws instead of waiting for ever.
    EXPECT_THROW(co_await done.join(), Error);
  }());
}

TEST(RuntimeTest, DroppedHandleLeavesTaskRunningAndCancelledJoinLeavesItToo) {
  Runtime rt(2);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_oneshot<int>();
    {
      auto h = spawn_with_context(ex, [](OneShotSender<int> tx) -> Task<void> {
        // The sleep lets the handle go out of scope first, so the value 11 comes from a task that
        // nobody holds.
        co_await sleep_for(1ms);
        tx.send(11);
      }(std::move(tx)));
    }
    EXPECT_EQ(co_await rx.wait(), 11);

    auto [gate_tx, gate_rx] = make_oneshot<int>();
    auto h = spawn_with_context(ex, [](OneShotReceiver<int> rx) -> Task<int> {
      co_return co_await rx.wait() * 2;
    }(std::move(gate_rx)));
    // The timeout cancels the wait for the task, not the task. The handle stays usable: after 21
    // is sent, a second join returns 21 * 2 = 42.
    EXPECT_THROW(co_await with_timeout(1ms, h.join()), Error);
    EXPECT_FALSE(h.is_finished());
    gate_tx.send(21);
    EXPECT_EQ(co_await h.join(), 42);
  }());
}

TEST(RuntimeTest, AbortReachesTasksWaitingInsidePrimitives) {
  Runtime rt(4);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_watch<int>(0);
    Channel<int> ch(ex, 1);
    auto [otx, orx] = make_oneshot<int>();

    // One task for each kind of wait: watch, channel, one-shot, timeout and race. The last two
    // must pass the abort on to the tasks inside them.
    std::vector<JoinHandle<void>> handles;
    handles.push_back(spawn_with_context(
        ex, [](WatchReceiver<int> rx) -> Task<void> { co_await rx.changed(); }(rx)));
    handles.push_back(
        spawn_with_context(ex, [](Channel<int> ch) -> Task<void> { co_await ch.receive(); }(ch)));
    handles.push_back(spawn_with_context(
        ex, [](OneShotReceiver<int> rx) -> Task<void> { co_await rx.wait(); }(std::move(orx))));
    handles.push_back(spawn_with_context(
        ex, []() -> Task<void> { co_await with_timeout(24h, sleep_for(24h)); }()));
    handles.push_back(spawn_with_context(
        ex, []() -> Task<void> { co_await race(sleep_for(24h), sleep_for(24h)); }()));
    co_await sleep_for(5ms);
    // All aborts are sent before the first join, so the cancellations can overlap on the four
    // threads.
    for (auto& h : handles) h.abort();
    for (auto& h : handles) {
      try {
        co_await h.join();
        ADD_FAILURE() << "aborted task finished normally";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::operation_canceled));
      }
    }
    // The aborted waits took nothing.
    EXPECT_TRUE(tx.send(1));
    // A receive that was still registered after its abort could take this 7, and the try_receive
    // below would then find nothing.
    EXPECT_TRUE(ch.try_send(7));
    EXPECT_EQ(ch.try_receive(), 7);
  }());
}

// ---- Watch ----

TEST(WatchTest, SendNeedsAReceiverSendReplaceDoesNot) {
  // For the rows with replace set, returns is true by construction, since the result variable
  // keeps its initial value there. What they check is that the value is stored even without a
  // receiver, where a plain send leaves 0.
  struct Case {
    const char* name;
    bool keep_receiver;
    bool replace;
    bool returns;
    int stored;
  };
  const Case cases[] = {
      {"send with receiver", true, false, true, 1},
      {"send without receiver", false, false, false, 0},
      {"replace with receiver", true, true, true, 1},
      {"replace without receiver", false, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_watch<int>(0);
    std::optional<WatchReceiver<int>> kept;
    // When the receiver is kept, rx is already moved from and the drop on the next line releases
    // nothing; otherwise that drop ends the only receiver.
    if (c.keep_receiver) kept.emplace(std::move(rx));
    { auto drop = std::move(rx); }
    EXPECT_EQ(tx.receiver_count(), c.keep_receiver ? 1u : 0u);
    bool returned = true;
    if (c.replace) {
      tx.send_replace(1);
    } else {
      returned = tx.send(1);
    }
    EXPECT_EQ(returned, c.returns);
    EXPECT_EQ(tx.borrow(), c.stored);
    if (kept) {
      EXPECT_EQ(kept->has_changed(), c.stored == 1);
    }
  }
}

TEST(WatchTest, ReceiverCountFollowsCopiesAndSubscriptions) {
  auto [tx, rx] = make_watch<int>(0);
  EXPECT_EQ(tx.receiver_count(), 1u);
  {
    auto copy = rx;
    auto sub = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 3u);
    // A move hands over the existing registration, so the count stays at three: rx, moved and sub.
    auto moved = std::move(copy);
    EXPECT_EQ(tx.receiver_count(), 3u);
  }
  EXPECT_EQ(tx.receiver_count(), 1u);
}

TEST(WatchTest, ChangedSemantics) {
  Runtime rt(2);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;

    // Several sends before looking: one change, the latest value.
    {
      auto [tx, rx] = make_watch<int>(0);
      EXPECT_FALSE(rx.has_changed());
      tx.send(1);
      tx.send(2);
      tx.send(3);
      EXPECT_TRUE(rx.has_changed());
      EXPECT_TRUE(co_await rx.changed());
      EXPECT_EQ(rx.borrow(), 3);
      EXPECT_FALSE(rx.has_changed());
      tx.send(4);
      // Marks the 4 as seen without waiting, so the next has_changed is false although changed()
      // was not called for it.
      rx.mark_seen();
      EXPECT_FALSE(rx.has_changed());
      // A subscription starts with the current value seen; a copy keeps its own view.
      auto sub = tx.subscribe();
      EXPECT_FALSE(sub.has_changed());
      tx.send(5);
      // Copied while 5 is still unseen, so the copy inherits the unseen state, and sub consuming
      // the change does not clear it for the copy.
      auto copy = sub;
      EXPECT_TRUE(co_await sub.changed());
      EXPECT_TRUE(copy.has_changed());
    }

    // Dropping the sender: an unseen value is still reported, then false.
    {
      auto [tx, rx] = make_watch<bool>(false);
      tx.send(true);
      { auto gone = std::move(tx); }
      // The closed cell first reports the value that was sent but not yet seen; only the next call
      // returns false.
      EXPECT_TRUE(co_await rx.changed());
      EXPECT_TRUE(rx.borrow());
      EXPECT_FALSE(co_await rx.changed());
      EXPECT_TRUE(rx.is_closed());
    }

    // The cancel flag's watcher ends without "CANCEL": waiters wake, flag false.
    {
      auto [tx, rx] = make_watch<bool>(false);
      auto waiter = spawn_with_context(ex, [](WatchReceiver<bool> rx) -> Task<bool> {
        const bool changed = co_await rx.changed();
        // With the sender gone and nothing sent, changed is false and the stored flag is false, so
        // the result is false. Had true been sent, either part would give true.
        co_return changed || rx.borrow();
      }(rx));
      auto waiter2 = spawn_with_context(
          ex, [](WatchReceiver<bool> rx) -> Task<bool> { co_return co_await rx.changed(); }(rx));
      co_await sleep_for(1ms);
      { auto gone = std::move(tx); }
      EXPECT_FALSE(co_await waiter.join());
      EXPECT_FALSE(co_await waiter2.join());
    }

    // A waiter woken by a send on another thread.
    {
      auto [tx, rx] = make_watch<int>(0);
      auto waiter = spawn_with_context(ex, [](WatchReceiver<int> rx) -> Task<int> {
        EXPECT_TRUE(co_await rx.changed());
        co_return rx.borrow();
      }(rx));
      // The thread gets its own copy of the sender, so the cell stays open when the thread ends.
      // It does not matter whether the waiter is already waiting: its receiver still counts 9 as
      // unseen.
      std::thread([tx = tx] {
        std::this_thread::sleep_for(1ms);
        tx.send(9);
      }).join();
      EXPECT_EQ(co_await waiter.join(), 9);
    }
  }());
}

TEST(WatchTest, CancelledChangedConsumesNothing) {
  Runtime rt(2);
  rt.block_on([]() -> Task<void> {
    auto [tx, rx] = make_watch<int>(0);
    EXPECT_THROW(co_await with_timeout(1ms, rx.changed()), Error);
    // The timed-out wait leaves the receiver as it was, so the send below is reported exactly as
    // if that wait had never happened.
    EXPECT_FALSE(rx.has_changed());
    tx.send(1);
    EXPECT_TRUE(co_await with_timeout(1s, rx.changed()));
    EXPECT_EQ(rx.borrow(), 1);
  }());
}

// ---- Channel ----

TEST(ChannelTest, BoundedChannelWaitsWhileFull) {
  // One thread makes the order certain: after yield_a_few the sender has run up to its blocked
  // send.
  Runtime rt(1);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    Channel<int> ch(ex, 2);
    EXPECT_TRUE(ch.try_send(1));
    EXPECT_TRUE(ch.try_send(2));
    EXPECT_FALSE(ch.try_send(99));
    auto sender =
        spawn_with_context(ex, [](Channel<int> ch) -> Task<void> { co_await ch.send(3); }(ch));
    co_await yield_a_few();
    EXPECT_FALSE(sender.is_finished());
    // Taking 1 frees a slot for the waiting 3, so the size returns to 2 and the order is 2, then
    // 3. The refused 99 never shows up.
    EXPECT_EQ(co_await ch.receive(), 1);
    co_await sender.join();
    EXPECT_EQ(ch.size(), 2u);
    EXPECT_EQ(co_await ch.receive(), 2);
    EXPECT_EQ(co_await ch.receive(), 3);
    EXPECT_EQ(ch.try_receive(), std::nullopt);
  }());
}

TEST(ChannelTest, UnboundedChannelNeverWaits) {
  Runtime rt(1);
  rt.block_on([]() -> Task<void> {
    // A capacity of 0 means no limit, not a hand-over without a buffer. Nobody receives during the
    // first loop, so a send that waited would hang the test.
    Channel<int> ch(co_await asio::this_coro::executor, 0);
    for (int i = 0; i < 1000; ++i) co_await ch.send(i);
    EXPECT_EQ(ch.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(ch.try_receive(), i);
  }());
}

TEST(ChannelTest, CloseDrainsThenEndsAndWakesWaiters) {
  Runtime rt(2);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    Channel<std::string> ch(ex, 2);

    auto receiver = spawn_with_context(ex, [](Channel<std::string> ch) -> Task<bool> {
      // Closing an empty channel wakes the waiting receive with an empty optional, which has_value
      // turns into false.
      co_return (co_await ch.receive()).has_value();
    }(ch));
    co_await sleep_for(1ms);
    ch.close();
    EXPECT_FALSE(co_await receiver.join());

    Channel<std::string> full(ex, 1);
    co_await full.send("a");
    auto blocked = spawn_with_context(
        ex, [](Channel<std::string> ch) -> Task<void> { co_await ch.send("b"); }(full));
    co_await sleep_for(1ms);
    full.close();
    // The blocked send throws and its "b" is not queued. After the close the channel still yields
    // "a", which was accepted earlier, and only then the empty optional.
    EXPECT_THROW(co_await blocked.join(), Error);
    EXPECT_THROW(co_await full.send("c"), Error);
    EXPECT_FALSE(full.try_send("d"));
    EXPECT_EQ(co_await full.receive(), "a");
    EXPECT_EQ(co_await full.receive(), std::nullopt);
    EXPECT_TRUE(full.is_closed());
  }());
}

TEST(ChannelTest, CancelledSendAndReceiveConsumeNothing) {
  Runtime rt(2);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    Channel<int> ch(ex, 1);
    EXPECT_THROW(co_await with_timeout(1ms, ch.receive()), Error);
    co_await ch.send(1);
    // The channel is full with 1, so this send waits and is cancelled. The 2 must not slip in
    // later: once 1 is taken the channel is empty, and 3 fits in the single slot.
    EXPECT_THROW(co_await with_timeout(1ms, ch.send(2)), Error);
    EXPECT_EQ(ch.try_receive(), 1);
    EXPECT_EQ(ch.try_receive(), std::nullopt);
    EXPECT_TRUE(ch.try_send(3));
    EXPECT_EQ(co_await ch.receive(), 3);
  }());
}

// ---- OneShot ----

TEST(OneShotTest, SendWaitAndDrops) {
  Runtime rt(2);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    {
      auto [tx, rx] = make_oneshot<std::unique_ptr<int>>();
      EXPECT_TRUE(tx.send(std::make_unique<int>(1)));
      // A one-shot accepts one value; the second send is refused and does not replace the first.
      EXPECT_FALSE(tx.send(std::make_unique<int>(2)));
      EXPECT_EQ(*co_await rx.wait(), 1);
    }
    {
      auto [tx, rx] = make_oneshot<int>();
      auto waiter = spawn_with_context(ex, [](OneShotReceiver<int> rx) -> Task<int> {
        co_return co_await rx.wait();
      }(std::move(rx)));
      co_await sleep_for(1ms);
      // The sender is destroyed with the thread's closure right after sending, so the value must
      // reach the waiter even though its sender is gone.
      std::thread([tx = std::move(tx)]() mutable { tx.send(8); }).join();
      EXPECT_EQ(co_await waiter.join(), 8);
    }
    {
      auto [tx, rx] = make_oneshot<int>();
      auto waiter = spawn_with_context(ex, [](OneShotReceiver<int> rx) -> Task<int> {
        co_return co_await rx.wait();
      }(std::move(rx)));
      co_await sleep_for(1ms);
      { auto gone = std::move(tx); }
      try {
        co_await waiter.join();
        ADD_FAILURE() << "wait did not throw";
      } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "sender dropped");
      }
    }
    {
      auto [tx, rx] = make_oneshot<int>();
      { auto gone = std::move(tx); }
      // Here the sender is dropped before the wait begins, while the case above drops it under a
      // task that is already waiting; both must throw.
      EXPECT_THROW(co_await rx.wait(), Error);
    }
    {
      auto [tx, rx] = make_oneshot<int>();
      { auto gone = std::move(rx); }
      EXPECT_FALSE(tx.is_receiver_alive());
      EXPECT_FALSE(tx.send(1));
    }
  }());
}

// ---- with_timeout and race ----

TEST(TimeoutTest, ResultErrorOrTimedOut) {
  Runtime rt(2);
  rt.block_on([]() -> Task<void> {
    // The hour is only a limit: the result must come back as soon as the task ends, without
    // waiting for the timer.
    EXPECT_EQ(co_await with_timeout(1h, []() -> Task<int> { co_return 4; }()), 4);
    co_await with_timeout(1h, sleep_for(1ms));
    EXPECT_THROW(co_await with_timeout(1h,
                                       []() -> Task<int> {
                                         // An exception from the task keeps its type, so a caller
                                         // can tell it from the Error that reports a timeout.
                                         throw std::runtime_error("inner");
                                         co_return 0;
                                       }()),
                 std::runtime_error);

    auto dropped = std::make_shared<std::atomic<bool>>(false);
    try {
      co_await with_timeout(1ms, wait_forever(dropped));
      ADD_FAILURE() << "no timeout";
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), "timed out");
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::timed_out));
    }
    // The timed-out task has ended by the time with_timeout returns.
    EXPECT_TRUE(dropped->load());
  }());
}

TEST(RaceTest, FirstWinsLoserIsCancelledAndEnded) {
  Runtime rt(2);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    // The first task cannot end by itself, so index 1 wins whichever task is started first.
    auto r = co_await race(wait_forever(dropped), []() -> Task<int> { co_return 2; }());
    EXPECT_EQ(r.index(), 1u);
    if (r.index() == 1) {
      EXPECT_EQ(std::get<1>(r), 2);
    }
    EXPECT_TRUE(dropped->load());

    // A loser waiting on a channel takes nothing.
    Channel<int> ch(ex, 4);
    auto r2 = co_await race(ch.receive(), sleep_for(1ms));
    EXPECT_EQ(r2.index(), 1u);
    // Sent after the losing receive was cancelled; if that receive were still registered it could
    // swallow the 5.
    ch.try_send(5);
    EXPECT_EQ(ch.try_receive(), 5);

    // The winner's exception is rethrown.
    bool threw = false;
    try {
      co_await race(sleep_for(1h), []() -> Task<void> {
        throw std::runtime_error("first");
        co_return;
      }());
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_TRUE(threw);

    // Same result types are told apart by position.
    auto same = co_await race(sleep_for(1h), sleep_for(1ms));
    EXPECT_EQ(same.index(), 1u);
  }());
}

TEST(RaceTest, StartsInRandomOrder) {
  Runtime rt(1);
  rt.block_on([]() -> Task<void> {
    int wins[2] = {0, 0};
    // Both tasks end as soon as they run, so on one thread the one started first should win. With
    // an even choice, one side taking all 200 rounds has a chance of 2 in 2^200.
    for (int i = 0; i < 200; ++i) {
      auto r =
          co_await race([]() -> Task<int> { co_return 0; }(), []() -> Task<int> { co_return 1; }());
      ++wins[r.index()];
    }
    EXPECT_GT(wins[0], 0);
    EXPECT_GT(wins[1], 0);
  }());
}

TEST(RaceTest, CancellingTheRaceCancelsBoth) {
  Runtime rt(2);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = std::make_shared<std::atomic<bool>>(false);
    auto b = std::make_shared<std::atomic<bool>>(false);
    auto h = spawn_with_context(ex, race(wait_forever(a), wait_forever(b)));
    // Time for both inner tasks to start sleeping, so that the abort has to pass through the race
    // to each of them.
    co_await sleep_for(1ms);
    h.abort();
    EXPECT_THROW(co_await h.join(), Error);
    EXPECT_TRUE(a->load());
    EXPECT_TRUE(b->load());
  }());
}

// ---- Ctrl-C ----

TEST(RuntimeTest, WaitForCtrlCSeesSigint) {
  Runtime rt(1);
  rt.block_on([]() -> Task<void> {
    auto h = spawn_with_context(co_await asio::this_coro::executor, wait_for_ctrl_c());
    // The signal handler must be registered before the signal is raised; otherwise the default
    // action of SIGINT would end the whole test process.
    co_await yield_a_few();
    std::raise(SIGINT);
    co_await with_timeout(10s, h.join());
  }());
}

// ---- Many threads at once ----

TEST(HammerTest, ChannelManyProducersManyConsumers) {
  Runtime rt(4);
  // Static constants can be used inside the lambdas without a capture.
  static constexpr int kProducers = 6, kConsumers = 4, kEach = 3000;
  const long total = rt.block_on([]() -> Task<long> {
    auto ex = co_await asio::this_coro::executor;
    Channel<int> ch(ex, 8);
    std::vector<JoinHandle<void>> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.push_back(spawn_with_context(ex, [](Channel<int> ch, int p) -> Task<void> {
        for (int i = 1; i <= kEach; ++i) {
          // Every third value tries the path that does not wait, and falls through to the waiting
          // send when the channel is full, so both paths mix under load.
          if (i % 3 == 0 && ch.try_send(p * kEach + i)) continue;
          // Gives each value from 1 to 18000 to exactly one producer: p = 0 sends 1 to 3000, p = 5
          // sends 15001 to 18000.
          co_await ch.send(p * kEach + i);
        }
      }(ch, p)));
    }
    std::vector<JoinHandle<long>> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.push_back(spawn_with_context(ex, [](Channel<int> ch) -> Task<long> {
        long sum = 0;
        while (auto v = co_await ch.receive()) sum += *v;
        co_return sum;
      }(ch)));
    }
    // All producers must be done before the close, because closing makes a waiting send throw.
    for (auto& p : producers) co_await p.join();
    ch.close();
    long sum = 0;
    for (auto& c : consumers) sum += co_await c.join();
    co_return sum;
  }());
  const long n = long(kProducers) * kEach;
  // n is 18000, so the sum is 18000 * 18001 / 2 = 162009000; a single lost or repeated value would
  // change it.
  EXPECT_EQ(total, n * (n + 1) / 2);
}

TEST(HammerTest, ReceivesCutShortByTimeoutsLoseNoValue) {
  Runtime rt(4);
  static constexpr int kValues = 4000, kConsumers = 4;
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    Channel<int> ch(ex, 2);
    auto producer = spawn_with_context(ex, [](Channel<int> ch) -> Task<void> {
      for (int i = 1; i <= kValues; ++i) {
        co_await ch.send(i);
        if (i % 25 == 0) co_await sleep_for(50us);  // let the consumers time out
      }
    }(ch));
    std::vector<JoinHandle<std::pair<long, int>>> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.push_back(spawn_with_context(ex, [](Channel<int> ch) -> Task<std::pair<long, int>> {
        long sum = 0;
        int timeouts = 0;
        for (;;) {
          try {
            // A 5 microsecond limit often expires close to a delivery. The value must then either
            // be returned or stay in the channel for another receive.
            auto v = co_await with_timeout(5us, ch.receive());
            // An empty optional means closed and drained, the only way out of the loop; a timeout
            // arrives as an exception and is followed by another try.
            if (!v) break;
            sum += *v;
          } catch (const Error&) {
            ++timeouts;
          }
        }
        co_return std::pair{sum, timeouts};
      }(ch)));
    }
    co_await producer.join();
    ch.close();
    long sum = 0;
    // Only the sums are added up, to 4000 * 4001 / 2 = 8002000; the number of timeouts depends on
    // timing and is not checked.
    for (auto& c : consumers) sum += (co_await c.join()).first;
    EXPECT_EQ(sum, long(kValues) * (kValues + 1) / 2);
  }());
}

TEST(HammerTest, WatchReceiversSeeOnlyNewerValuesAndTheLast) {
  Runtime rt(4);
  static constexpr int kLast = 20000, kReceivers = 6;
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_watch<int>(0);
    std::vector<JoinHandle<int>> readers;
    for (int r = 0; r < kReceivers; ++r) {
      readers.push_back(spawn_with_context(ex, [](WatchReceiver<int> rx) -> Task<int> {
        int last = 0;
        while (co_await rx.changed()) {
          const int v = rx.borrow();
          // Values may be skipped but never go back. Equal is allowed, since a send between
          // changed() and borrow() may let one value be read in two rounds.
          EXPECT_GE(v, last);
          last = v;
        }
        // The loop ends once the cell is closed and its last value has been seen, so this returns
        // kLast.
        co_return rx.borrow();
      }(rx)));
    }
    { auto drop = std::move(rx); }
    // One writer counts up while another thread keeps subscribing and
    // dropping receivers on the same cell.
    std::atomic<bool> writing{true};
    // Holds its own copy of the sender, so subscribing stays possible whatever the writer thread
    // does with the other one.
    std::thread churn([&writing, tx = tx] {
      while (writing.load()) {
        auto r = tx.subscribe();
        auto copy = r;
      }
    });
    std::thread([tx = std::move(tx)]() mutable {
      for (int i = 1; i <= kLast; ++i) tx.send(i);
      auto gone = std::move(tx);
    }).join();
    // The readers leave their loops only when the cell closes, so the writer's and churn's senders
    // both have to be gone before the joins below.
    writing.store(false);
    churn.join();
    for (auto& r : readers) EXPECT_EQ(co_await r.join(), kLast);
  }());
}

TEST(HammerTest, ManySpawnsAbortsAndOneShotsAcrossThreads) {
  Runtime rt(4);
  static constexpr int kTasks = 300;
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<JoinHandle<int>> handles;
    std::vector<OneShotSender<int>> senders;
    for (int i = 0; i < kTasks; ++i) {
      auto [tx, rx] = make_oneshot<int>();
      senders.push_back(std::move(tx));
      handles.push_back(spawn_with_context(ex, [](OneShotReceiver<int> rx) -> Task<int> {
        co_return co_await rx.wait();
      }(std::move(rx))));
    }
    // Half get a value from another thread, half are aborted from another thread,
    // at the same time.
    std::thread sender([&] {
      for (int i = 0; i < kTasks; i += 2) senders[i].send(i);
    });
    std::thread aborter([&] {
      for (int i = 1; i < kTasks; i += 2) handles[i].abort();
    });
    sender.join();
    aborter.join();
    for (int i = 0; i < kTasks; ++i) {
      if (i % 2 == 0) {
        EXPECT_EQ(co_await handles[i].join(), i);
      } else {
        // The senders of the odd tasks are still alive in the vector, so the Error here comes from
        // the abort and not from a dropped sender.
        EXPECT_THROW(co_await handles[i].join(), Error);
      }
    }
  }());
}

}  // namespace
}  // namespace korva
