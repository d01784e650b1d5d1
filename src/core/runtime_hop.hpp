#pragma once

// run_on: runs a task on another executor (a strand that owns some state) and
// resumes the caller on its own, passing the caller's cancellation on.
//
// Why not `co_await co_spawn(strand, task, use_awaitable)`: in Asio 1.81 the
// cancellation handler co_spawn installs forwards a cancel through a raw
// pointer posted to the strand. When the task finishes before that post runs
// (a race whose loser was just completing), the pointer names a freed or
// reused slot: a crash, or a cancel that lands on an unrelated later wait.
// Here the signal lives in a shared state and is only emitted, on the strand,
// while the task has not finished.

#include "core/runtime.hpp"

namespace korva {

namespace detail {

template <class T>
class HopState : public WaiterIds, public std::enable_shared_from_this<HopState<T>> {
 public:
  explicit HopState(asio::any_io_executor strand) : strand_(std::move(strand)) {}

  void start(Task<T> task) {
    auto self = this->shared_from_this();
    asio::co_spawn(strand_,
                   run_started(
                       std::move(task), [self] { return self->begin(); },
                       [self](std::optional<Value<T>> v, std::exception_ptr e) {
                         self->finish(std::move(v), e);
                       }),
                   asio::bind_cancellation_slot(signal_.slot(), [self](std::exception_ptr) {}));
  }

  // The caller was cancelled: pass it on; the caller resumes once the task
  // has ended, so whatever the task took is handed over, never lost.
  void on_cancel(std::uint64_t, asio::cancellation_type_t type) {
    asio::dispatch(strand_, [self = this->shared_from_this(), type] {
      {
        std::lock_guard lock(self->mutex_);
        if (self->done_) return;
        if (!self->started_) {
          // Emitted now it would be lost with the task (see run_started).
          self->held_cancel_ = true;
          return;
        }
      }
      self->signal_.emit(type);
    });
  }

  void abandon(std::uint64_t) {
    ParkedPtr<void(error_code)> p;  // dropped after the lock is released
    std::lock_guard lock(mutex_);
    p = std::move(waiter_);
  }

  Task<void> wait(std::shared_ptr<HopState> self) {
    auto reg = [self](ParkedPtr<void(error_code)> p, std::uint64_t) {
      std::unique_lock lock(self->mutex_);
      if (self->done_) {
        lock.unlock();
        p->resume({});
        return;
      }
      self->waiter_ = std::move(p);
    };
    co_await park<void(error_code)>(self, std::move(reg));
  }

  // Only read after wait(): the task has ended.
  std::optional<Value<T>>& value() noexcept { return value_; }
  std::exception_ptr error() const noexcept { return error_; }

 private:
  bool begin() {
    std::lock_guard lock(mutex_);
    started_ = true;
    return !held_cancel_;
  }

  void finish(std::optional<Value<T>> value, std::exception_ptr error) {
    ParkedPtr<void(error_code)> waiter;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      error_ = error;
      done_ = true;
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->resume({});
  }

  asio::any_io_executor strand_;
  asio::cancellation_signal signal_;
  std::mutex mutex_;
  bool done_ = false;
  bool started_ = false;
  bool held_cancel_ = false;
  std::optional<Value<T>> value_;
  std::exception_ptr error_;
  ParkedPtr<void(error_code)> waiter_;
};

}  // namespace detail

// `task` run on `ex`; its value or exception. A cancellation of the caller is
// passed to the task, and the call returns only once the task has ended.
template <class T>
Task<T> run_on(asio::any_io_executor ex, Task<T> task) {
  auto st = std::make_shared<detail::HopState<T>>(std::move(ex));
  st->start(std::move(task));
  co_await st->wait(st);
  if (st->error()) std::rethrow_exception(st->error());
  if constexpr (!std::is_void_v<T>) co_return std::move(*st->value());
}

}  // namespace korva
