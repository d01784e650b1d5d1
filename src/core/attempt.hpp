#pragma once

// co_await cannot stand inside a catch block, so code that must await
// something after a failure (report it, clean up, retry) first captures the
// failure: `auto r = co_await attempt(task); if (!r) ...`.

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace korva {

namespace detail {

// The failure side that every Attempt has.
class AttemptFailure {
 public:
  bool ok() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return ok(); }
  const std::exception_ptr& error() const noexcept { return error_; }
  // Rethrows the failure, if any.
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 protected:
  std::exception_ptr error_;
};

}  // namespace detail

// What a task ended with: its value, or the exception it threw.
template <class T>
class Attempt : public detail::AttemptFailure {
 public:
  static Attempt success(T value) {
    Attempt a;
    a.value_.emplace(std::move(value));
    return a;
  }
  static Attempt failure(std::exception_ptr error) {
    Attempt a;
    a.error_ = std::move(error);
    return a;
  }

  // The value; rethrows the failure.
  T& value() & {
    rethrow();
    return *value_;
  }
  T value() && {
    rethrow();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class Attempt<void> : public detail::AttemptFailure {
 public:
  static Attempt success() { return {}; }
  static Attempt failure(std::exception_ptr error) {
    Attempt a;
    a.error_ = std::move(error);
    return a;
  }
};

// Runs `task` to its end and yields its value or the exception it threw.
template <class T>
Task<Attempt<T>> attempt(Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return Attempt<void>::success();
    } else {
      co_return Attempt<T>::success(co_await std::move(task));
    }
  } catch (...) {
    co_return Attempt<T>::failure(std::current_exception());
  }
}

// Runs `task`; an exception it throws is rethrown as an Error with `context`
// on top (the coroutine form of with_context).
template <class T>
Task<T> with_context(std::string context, Task<T> task) {
  auto result = co_await attempt(std::move(task));
  if (!result) throw Error::wrap(std::move(context), result.error());
  if constexpr (!std::is_void_v<T>) co_return std::move(result).value();
}

}  // namespace korva
