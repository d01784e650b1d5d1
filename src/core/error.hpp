#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace korva {

// An error with a chain of messages, outermost context first, and the root
// cause's error code when there is one (so callers can recognise, say,
// "address in use" whatever context was added on the way up).
class Error : public std::exception {
 public:
  explicit Error(std::string message);
  Error(std::string message, std::error_code code);
  Error(std::vector<std::string> chain, std::error_code code);

  // Turns any exception into an Error (an Error stays itself).
  static Error from(const std::exception_ptr& e);
  static Error from(const std::exception& e);
  // `context` followed by the chain of `cause`.
  static Error wrap(std::string context, const std::exception& cause);
  static Error wrap(std::string context, const std::exception_ptr& cause);

  // A copy with `context` as the new outermost message.
  Error context(std::string context) const;

  const std::vector<std::string>& chain() const noexcept { return chain_; }
  const std::string& message() const noexcept { return chain_.front(); }
  std::error_code code() const noexcept { return code_; }
  // The chain joined by ": ".
  std::string full_text() const;
  // "Error: outer", then "Caused by:" and one indented line per cause.
  std::string report() const;
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::vector<std::string> chain_;
  std::error_code code_;
  std::string text_;
};

// Runs `f`; an exception it throws is rethrown as an Error with `context` on top.
template <class F>
auto with_context(std::string_view context, F&& f) -> std::invoke_result_t<F> {
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    throw Error::wrap(std::string(context), e);
  }
}

}  // namespace korva
