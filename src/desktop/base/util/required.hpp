#pragma once

#include <concepts>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace korva::desktop {

// A member that a bundle of services cannot be made without. It has no
// default, so a bundle built with a member left out does not compile; an
// empty function or a null pointer handed in is refused where the bundle is
// built, at start-up, not at the first click that needs it.
template <class T>
class Required {
 public:
  Required() = delete;

  template <class U>
    requires std::constructible_from<T, U&&> &&
             (!std::same_as<std::remove_cvref_t<U>, Required>)
  Required(U&& value) : value_(std::forward<U>(value)) {  // NOLINT: implicit on purpose
    if constexpr (requires { static_cast<bool>(value_); }) {
      if (!static_cast<bool>(value_)) {
        throw std::invalid_argument("a required service was not supplied");
      }
    }
  }

  const T& get() const { return value_; }
  const T& operator*() const { return value_; }
  const T& operator->() const
    requires std::is_pointer_v<T>
  {
    return value_;
  }

  template <class... A>
  decltype(auto) operator()(A&&... args) const {
    return value_(std::forward<A>(args)...);
  }

 private:
  T value_;
};

}  // namespace korva::desktop
