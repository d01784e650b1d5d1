#pragma once

// Blocking work started at once on the blocking pool and awaited later, so
// that disk reads, writes and hashing overlap with network I/O. Whatever the
// work touches must be owned by the work itself (shared pointers): a session
// torn down while a job runs never waits for it.

#include <atomic>
#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime.hpp"

namespace korva::engine::transfer {

template <class R>
class BackgroundJob {
  struct Nothing {};
  using Stored = std::conditional_t<std::is_void_v<R>, Nothing, R>;

  struct State {
    explicit State(const asio::any_io_executor& ex) : done(ex, 1) {}
    std::optional<Stored> value;
    std::exception_ptr error;
    std::atomic<bool> finished{false};
    Channel<bool> done;
  };

 public:
  BackgroundJob() = default;

  template <class F>
  static BackgroundJob start(const asio::any_io_executor& ex, F f) {
    return start_on(korva::detail::blocking_pool().get_executor(), ex, std::move(f));
  }

  // The same on `where` (a strand over the blocking pool keeps jobs in order).
  template <class Where, class F>
  static BackgroundJob start_on(const Where& where, const asio::any_io_executor& ex, F f) {
    auto [job, end] = pending(ex);
    asio::post(where, [end = std::move(end), f = std::move(f)]() mutable { end.run(f); });
    return job;
  }

  // Ends a pending job, from whichever thread does its last part.
  class Ending {
   public:
    // Runs `f` and ends the job with its value or its exception. Once.
    template <class F>
    void run(F& f) noexcept {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          st_->value.emplace();
        } else {
          st_->value.emplace(f());
        }
      } catch (...) {
        st_->error = std::current_exception();
      }
      st_->finished.store(true, std::memory_order_release);
      st_->done.try_send(true);
    }

   private:
    friend class BackgroundJob;
    explicit Ending(std::shared_ptr<State> st) : st_(std::move(st)) {}
    std::shared_ptr<State> st_;
  };

  // A job whose work is spread over several places: it ends when its Ending
  // runs.
  static std::pair<BackgroundJob, Ending> pending(const asio::any_io_executor& ex) {
    BackgroundJob job;
    job.st_ = std::make_shared<State>(ex);
    return {job, Ending(job.st_)};
  }

  bool valid() const noexcept { return st_ != nullptr; }
  // Finished already (its result can be taken without waiting).
  bool ready() const noexcept { return st_ && st_->finished.load(std::memory_order_acquire); }

  // The job's result or its exception; the handle is empty afterwards.
  Task<R> wait() {
    auto st = std::move(st_);
    co_await st->done.receive();
    if (st->error) std::rethrow_exception(st->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*st->value);
  }

 private:
  std::shared_ptr<State> st_;
};

}  // namespace korva::engine::transfer
