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
    BackgroundJob job;
    job.st_ = std::make_shared<State>(ex);
    asio::post(where, [st = job.st_, f = std::move(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          st->value.emplace();
        } else {
          st->value.emplace(f());
        }
      } catch (...) {
        st->error = std::current_exception();
      }
      st->finished.store(true, std::memory_order_release);
      st->done.try_send(true);
    });
    return job;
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
