#pragma once

#include <utility>
#include <variant>

namespace korva::portmap {

// A value or the typed error of a gateway operation. Gateway failures are
// ordinary outcomes here (the caller falls back to the next protocol), so
// they travel as values rather than exceptions.
template <class T, class E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  E& error() { return std::get<1>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

struct Ok {};

}  // namespace korva::portmap
