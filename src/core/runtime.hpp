#pragma once

// The multi-threaded asynchronous runtime: one io_context driven by a thread
// per core, the pool for blocking file work, task spawning with join handles,
// timeouts and races. Watch, Channel and OneShot live in runtime_sync.hpp,
// included at the end so one include gives the whole runtime.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/runtime_park.hpp"

namespace korva {

// The first message of the error a Runtime that could not start throws.
inline constexpr std::string_view kRuntimeBuildFailed = "Failed building the Runtime";

class Runtime {
 public:
  // threads == 0: one thread per processor core. Throws Error (outermost
  // message kRuntimeBuildFailed) when the threads cannot be started.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() noexcept { return ctx_.get_executor(); }
  asio::io_context& context() noexcept { return ctx_; }
  unsigned thread_count() const noexcept { return thread_count_; }
  // True when called on one of this runtime's threads.
  bool in_runtime_thread() const noexcept;

  // Runs `task` to completion from a thread that is not one of the runtime's
  // (from one of them it would wait for itself: Error); returns its value or
  // rethrows its exception.
  template <class T>
  T block_on(Task<T> task);

  // Stops the threads; tasks that have not finished are destroyed with the
  // Runtime. Idempotent; the destructor calls it. From a runtime thread it
  // only stops; the owner's call joins.
  void shutdown() noexcept;

 private:
  asio::io_context ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  unsigned thread_count_ = 0;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool stopped_ = false;
};

namespace detail {
// The process-wide pool for blocking work (file reads, hashing, directory walks).
asio::thread_pool& blocking_pool();
// A fair coin, for starting raced tasks in random order.
bool coin_flip();
// `ex` itself when it already serialises its handlers, else a new strand on it.
asio::any_io_executor serialised(const asio::any_io_executor& ex);
}  // namespace detail

namespace detail {

template <class R>
class BlockingState : public WaiterIds {
 public:
  using Sig = void(std::exception_ptr, std::optional<Value<R>>);

  // The caller keeps waiting: `f` may use its frame until it returns.
  void on_cancel(std::uint64_t, asio::cancellation_type_t) {}

  // The caller's context is gone while `f` still runs: its frame is left be
  // (never resumed, never destroyed under `f`'s feet).
  void abandon(std::uint64_t) {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }

  void set_waiter(ParkedPtr<Sig> w) {
    std::lock_guard lock(mutex_);
    waiter_ = std::move(w);
  }

  void complete(std::optional<Value<R>> value, std::exception_ptr error) {
    ParkedPtr<Sig> w;
    bool abandoned;
    {
      std::lock_guard lock(mutex_);
      w = std::move(waiter_);
      abandoned = abandoned_;
    }
    if (!w) return;
    if (abandoned) {
      keep_forever(std::move(w));
      return;
    }
    w->resume(error, std::move(value));
  }

 private:
  std::mutex mutex_;
  bool abandoned_ = false;
  ParkedPtr<Sig> waiter_;
};

}  // namespace detail

// Runs `f` on the blocking pool; the caller resumes on its own executor with
// f's result or exception. Not cancellable: `f` always runs to its end and
// the caller waits for it.
template <class F>
auto run_blocking(F f) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using State = detail::BlockingState<R>;
  auto st = std::make_shared<State>();
  auto reg = [st, &f](detail::ParkedPtr<typename State::Sig> w, std::uint64_t) {
    st->set_waiter(std::move(w));
    asio::post(detail::blocking_pool(), [st, f = std::move(f)]() mutable {
      std::optional<detail::Value<R>> value;
      std::exception_ptr error;
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          value.emplace();
        } else {
          value.emplace(f());
        }
      } catch (...) {
        error = std::current_exception();
      }
      st->complete(std::move(value), error);
    });
  };
  auto result = co_await detail::park<typename State::Sig>(st, std::move(reg));
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

namespace detail {

template <class T>
class JoinState : public WaiterIds, public std::enable_shared_from_this<JoinState<T>> {
 public:
  explicit JoinState(asio::any_io_executor strand) : strand_(std::move(strand)) {}

  void finish(std::optional<Value<T>> value, std::exception_ptr error) {
    std::map<std::uint64_t, ParkedPtr<void(error_code)>> joiners;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      value_ = std::move(value);
      error_ = error;
      done_ = true;
      // Holding the strand would tie this state to the runtime's lifetime.
      strand_ = asio::any_io_executor();
      joiners.swap(joiners_);
    }
    for (auto& [id, p] : joiners) p->resume({});
  }

  void on_cancel(std::uint64_t id, asio::cancellation_type_t) {
    ParkedPtr<void(error_code)> p;
    {
      std::lock_guard lock(mutex_);
      auto it = joiners_.find(id);
      if (it == joiners_.end()) return;
      p = std::move(it->second);
      joiners_.erase(it);
    }
    p->resume(asio::error::operation_aborted);
  }

  void abandon(std::uint64_t id) {
    ParkedPtr<void(error_code)> p;  // dropped after the lock is released
    std::lock_guard lock(mutex_);
    if (auto it = joiners_.find(id); it != joiners_.end()) {
      p = std::move(it->second);
      joiners_.erase(it);
    }
  }

  void abort() {
    asio::any_io_executor strand;
    {
      std::lock_guard lock(mutex_);
      if (done_ || aborted_) return;
      aborted_ = true;
      strand = strand_;
    }
    // The task's cancellation state may only be touched on its own strand.
    asio::post(strand, [self = this->shared_from_this()] {
      bool done;
      {
        std::lock_guard lock(self->mutex_);
        done = self->done_;
      }
      auto signal = self->cancel_.lock();
      if (!done && signal) signal->emit(asio::cancellation_type::terminal);
    });
  }

  bool is_finished() {
    std::lock_guard lock(mutex_);
    return done_;
  }

  Task<T> join(std::shared_ptr<JoinState> self) {
    if (!is_finished()) {
      auto reg = [self](ParkedPtr<void(error_code)> p, std::uint64_t id) {
        std::unique_lock lock(self->mutex_);
        if (self->done_) {
          lock.unlock();
          p->resume({});
          return;
        }
        self->joiners_.emplace(id, std::move(p));
      };
      co_await park<void(error_code)>(self, std::move(reg));
    }
    std::unique_lock lock(mutex_);
    if (joined_) throw Error("task already joined");
    joined_ = true;
    if (error_) {
      if (aborted_) {
        throw Error("task was aborted", std::make_error_code(std::errc::operation_canceled));
      }
      std::rethrow_exception(error_);
    }
    auto value = std::move(*value_);
    lock.unlock();
    if constexpr (!std::is_void_v<T>) co_return value;
  }

  // The signal belongs to the spawned coroutine's completion handler, so that
  // it (and the strand its slot keeps) goes with the coroutine, not with
  // handles that may outlive the runtime.
  void set_cancel_signal(const std::shared_ptr<asio::cancellation_signal>& s) { cancel_ = s; }

 private:
  asio::any_io_executor strand_;
  std::weak_ptr<asio::cancellation_signal> cancel_;
  std::mutex mutex_;
  bool done_ = false;
  bool aborted_ = false;
  bool joined_ = false;
  std::optional<Value<T>> value_;
  std::exception_ptr error_;
  std::map<std::uint64_t, ParkedPtr<void(error_code)>> joiners_;
};

// The spawned coroutine's completion handler. Destroyed unused, it means the
// task was dropped by its context's shutdown: the task then counts as ended
// (so abort() posts nothing to a dead context and joiners elsewhere wake).
template <class T>
struct SpawnEnd {
  std::shared_ptr<JoinState<T>> st;
  std::shared_ptr<asio::cancellation_signal> signal;
  SpawnEnd(std::shared_ptr<JoinState<T>> s, std::shared_ptr<asio::cancellation_signal> sig)
      : st(std::move(s)), signal(std::move(sig)) {}
  SpawnEnd(SpawnEnd&&) noexcept = default;
  SpawnEnd& operator=(SpawnEnd&&) noexcept = default;
  ~SpawnEnd() {
    if (st) {
      st->finish(std::nullopt, std::make_exception_ptr(
                                   Error("the runtime shut down before the task finished",
                                         std::make_error_code(std::errc::operation_canceled))));
    }
  }
  void operator()(std::exception_ptr) { st.reset(); }
};

}  // namespace detail

// The starter's view of a task started by spawn_with_context. Dropping it
// leaves the task running. Thread-safe.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> st) : st_(std::move(st)) {}

  // The task's value, or its exception; an aborted task throws Error with
  // errc::operation_canceled. Cancelling the join leaves the task running.
  Task<T> join() {
    if (!st_) throw Error("join of an empty task handle");
    return st_->join(st_);
  }
  // Asks the task to stop at its next suspension point.
  void abort() {
    if (st_) st_->abort();
  }
  bool is_finished() const { return st_ && st_->is_finished(); }
  bool valid() const noexcept { return st_ != nullptr; }

 private:
  std::shared_ptr<detail::JoinState<T>> st_;
};

// Starts `task` as an independent task on `ex` (on its own strand unless `ex`
// is one already); it keeps running when the handle is dropped.
template <class T>
JoinHandle<T> spawn_with_context(const asio::any_io_executor& ex, Task<T> task) {
  auto strand = detail::serialised(ex);
  auto st = std::make_shared<detail::JoinState<T>>(strand);
  auto signal = std::make_shared<asio::cancellation_signal>();
  st->set_cancel_signal(signal);
  auto slot = signal->slot();
  asio::co_spawn(strand,
                 detail::run_into(std::move(task),
                                  [st](std::optional<detail::Value<T>> v, std::exception_ptr e) {
                                    st->finish(std::move(v), e);
                                  }),
                 asio::bind_cancellation_slot(slot, detail::SpawnEnd<T>(st, std::move(signal))));
  return JoinHandle<T>(std::move(st));
}

template <class T>
T Runtime::block_on(Task<T> task) {
  struct Outcome {
    bool done = false;
    std::optional<detail::Value<T>> value;
    std::exception_ptr error;
  };
  if (in_runtime_thread()) throw Error("block_on called from a runtime thread");
  auto out = std::make_shared<Outcome>();
  asio::co_spawn(
      asio::make_strand(ctx_),
      detail::run_into(std::move(task),
                       [this, out](std::optional<detail::Value<T>> v, std::exception_ptr e) {
                         std::lock_guard lock(mutex_);
                         out->value = std::move(v);
                         out->error = e;
                         out->done = true;
                         finished_.notify_all();
                       }),
      asio::detached);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return out->done || stopped_; });
  if (!out->done) throw Error("the runtime shut down before the task finished");
  if (out->error) std::rethrow_exception(out->error);
  if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

namespace detail {

// run_into behind a gate: `begin()` runs first, on the task's strand; when it
// says no, the task is dropped unrun and `sink` gets operation_aborted.
template <class T, class Begin, class Sink>
Task<void> run_started(Task<T> task, Begin begin, Sink sink) {
  if (!begin()) {
    sink(std::optional<Value<T>>{},
         std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted,
                                                             "cancelled before it ran")));
    co_return;
  }
  // Named first: g++ 12 can destroy temporaries of a co_await expression twice.
  Task<void> run = run_into(std::move(task), std::move(sink));
  co_await std::move(run);
}

// Two tasks run side by side on one strand; the first to finish cancels the
// other, and the awaiting side resumes once both have ended (so no frame of
// either outlives the call).
template <class A, class B>
class PairState : public WaiterIds, public std::enable_shared_from_this<PairState<A, B>> {
 public:
  explicit PairState(asio::any_io_executor strand) : strand_(std::move(strand)) {}

  template <int I, class V>
  void finish(std::optional<V> value, std::exception_ptr error) {
    ParkedPtr<void(error_code)> waiter;
    bool cancel_other = false;
    {
      std::lock_guard lock(mutex_);
      if constexpr (I == 0) {
        a_ = std::move(value);
        ea_ = error;
      } else {
        b_ = std::move(value);
        eb_ = error;
      }
      finished_[I] = true;
      if (first_ < 0) {
        first_ = I;
        cancel_other = !finished_[1 - I];
      }
      if (finished_[0] && finished_[1]) waiter = std::move(waiter_);
    }
    // We run on the strand shared with the other task: safe to emit here.
    if (cancel_other) cancel_task(1 - I, asio::cancellation_type::terminal);
    if (waiter) waiter->resume({});
  }

  // The awaiting side was cancelled: pass it on to both tasks, keep waiting.
  void on_cancel(std::uint64_t, asio::cancellation_type_t type) {
    asio::dispatch(strand_, [self = this->shared_from_this(), type] {
      for (int i = 0; i < 2; ++i) self->cancel_task(i, type);
    });
  }

  // On the strand. Asio 1.81's co_spawn loses the completion of a coroutine
  // cancelled before its body ran (its entry point throws outside its own
  // handler), and the race would wait for it for ever: a cancel for a task
  // that has not started is held back, and the task ends at its start.
  void cancel_task(int i, asio::cancellation_type_t type) {
    {
      std::lock_guard lock(mutex_);
      if (finished_[i]) return;
      if (!started_[i]) {
        held_cancel_[i] = true;
        return;
      }
    }
    signals_[i].emit(type);
  }

  // The task's first step, on the strand: false when it was cancelled before.
  template <int I>
  bool begin() {
    std::lock_guard lock(mutex_);
    started_[I] = true;
    return !held_cancel_[I];
  }

  void abandon(std::uint64_t) {
    ParkedPtr<void(error_code)> p;  // dropped after the lock is released
    std::lock_guard lock(mutex_);
    p = std::move(waiter_);
  }

  void start(Task<A> a, Task<B> b, bool a_first) {
    auto self = this->shared_from_this();
    auto start_a = [&] {
      asio::co_spawn(
          strand_,
          run_started(
              std::move(a), [self] { return self->template begin<0>(); },
              [self](std::optional<Value<A>> v, std::exception_ptr e) {
                self->template finish<0>(std::move(v), e);
              }),
          asio::bind_cancellation_slot(signals_[0].slot(), [self](std::exception_ptr) {}));
    };
    auto start_b = [&] {
      asio::co_spawn(
          strand_,
          run_started(
              std::move(b), [self] { return self->template begin<1>(); },
              [self](std::optional<Value<B>> v, std::exception_ptr e) {
                self->template finish<1>(std::move(v), e);
              }),
          asio::bind_cancellation_slot(signals_[1].slot(), [self](std::exception_ptr) {}));
    };
    // The first may finish before the second starts (it runs inline up to its
    // first suspension); then the second never runs at all.
    if (a_first) {
      start_a();
      if (!skip_if_decided<1>()) start_b();
    } else {
      start_b();
      if (!skip_if_decided<0>()) start_a();
    }
  }

  template <int I>
  bool skip_if_decided() {
    std::lock_guard lock(mutex_);
    if (first_ < 0) return false;
    auto aborted = std::make_exception_ptr(
        boost::system::system_error(asio::error::operation_aborted, "not started"));
    if constexpr (I == 0) {
      ea_ = aborted;
    } else {
      eb_ = aborted;
    }
    finished_[I] = true;
    return true;
  }

  Task<void> wait_both(std::shared_ptr<PairState> self) {
    auto reg = [self](ParkedPtr<void(error_code)> p, std::uint64_t) {
      std::unique_lock lock(self->mutex_);
      if (self->finished_[0] && self->finished_[1]) {
        lock.unlock();
        p->resume({});
        return;
      }
      self->waiter_ = std::move(p);
    };
    co_await park<void(error_code)>(self, std::move(reg));
  }

  // Only read after wait_both: both tasks have ended.
  int first() const noexcept { return first_; }
  std::optional<Value<A>>& a() noexcept { return a_; }
  std::optional<Value<B>>& b() noexcept { return b_; }
  std::exception_ptr a_error() const noexcept { return ea_; }
  std::exception_ptr b_error() const noexcept { return eb_; }

 private:
  asio::any_io_executor strand_;
  asio::cancellation_signal signals_[2];
  std::mutex mutex_;
  bool finished_[2] = {false, false};
  bool started_[2] = {false, false};
  bool held_cancel_[2] = {false, false};
  int first_ = -1;
  std::optional<Value<A>> a_;
  std::optional<Value<B>> b_;
  std::exception_ptr ea_, eb_;
  ParkedPtr<void(error_code)> waiter_;
};

template <class A, class B>
Task<void> run_pair(std::shared_ptr<PairState<A, B>> st, Task<A> a, Task<B> b, bool a_first) {
  st->start(std::move(a), std::move(b), a_first);
  co_await st->wait_both(st);
}

}  // namespace detail

// Waits for `d` on the calling task's executor.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Waits for SIGINT (Ctrl-C).
Task<void> wait_for_ctrl_c();

// The first of `a` and `b` to finish wins (its value, or its exception
// rethrown); the other is cancelled and has ended when this returns. The two
// are started in random order so neither is always preferred.
template <class A, class B>
Task<std::variant<detail::Value<A>, detail::Value<B>>> race(Task<A> a, Task<B> b) {
  using Result = std::variant<detail::Value<A>, detail::Value<B>>;
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<detail::PairState<A, B>>(detail::serialised(ex));
  co_await detail::run_pair(st, std::move(a), std::move(b), detail::coin_flip());
  if (st->first() == 0) {
    if (st->a_error()) std::rethrow_exception(st->a_error());
    co_return Result(std::in_place_index<0>, std::move(*st->a()));
  }
  if (st->b_error()) std::rethrow_exception(st->b_error());
  co_return Result(std::in_place_index<1>, std::move(*st->b()));
}

// `task`'s result, or Error("timed out", errc::timed_out) once `d` has passed
// (the task is then cancelled and has ended). A task that still produced its
// value while being cancelled returns it, so nothing it took is lost.
template <class T>
Task<T> with_timeout(std::chrono::steady_clock::duration d, Task<T> task) {
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<detail::PairState<T, void>>(detail::serialised(ex));
  co_await detail::run_pair(st, std::move(task), sleep_for(d), true);
  if (st->a()) {
    if constexpr (std::is_void_v<T>) {
      co_return;
    } else {
      co_return std::move(*st->a());
    }
  }
  if (st->first() == 1 && !st->b_error()) {
    throw Error("timed out", std::make_error_code(std::errc::timed_out));
  }
  std::rethrow_exception(st->a_error());
}

}  // namespace korva

#include "core/runtime_sync.hpp"
