/*
 * Runs small coroutines through block_on and checks two ways of handling a task's failure. attempt
 * turns the outcome into a result that can be inspected, while with_context lets the failure
 * propagate as an Error with one more message in front. The helper tasks supply the outcomes: a
 * move-only value, an Error with a code, a plain std::runtime_error and an empty success.
 */
#include "core/attempt.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korva {
namespace {

Task<std::unique_ptr<int>> make(int v) { co_return std::make_unique<int>(v); }
Task<int> fail(std::string why) {
  throw Error(std::move(why), std::make_error_code(std::errc::address_in_use));
  // Unreachable, but the co_return makes this function a coroutine, so the throw happens inside
  // the task and not in the call expression.
  co_return 0;
}
Task<void> fail_plain() {
  throw std::runtime_error("plain");
  co_return;
}
Task<void> nothing() { co_return; }

TEST(Attempt, YieldsTheValueOrTheError) {
  Runtime rt(1);
  rt.block_on([]() -> Task<void> {
    auto ok = co_await attempt(make(5));
    EXPECT_TRUE(ok);
    EXPECT_EQ(*std::move(ok).value(), 5);  // move-only values come out whole

    auto bad = co_await attempt(fail("busy"));
    EXPECT_FALSE(bad);
    EXPECT_TRUE(bad.error());
    EXPECT_EQ(Error::from(bad.error()).full_text(), "busy");
    EXPECT_THROW(bad.value(), Error);

    EXPECT_TRUE(co_await attempt(nothing()));
    auto void_bad = co_await attempt(fail_plain());
    EXPECT_FALSE(void_bad);
    EXPECT_THROW(void_bad.rethrow(), std::runtime_error);
  }());
}

TEST(Attempt, WithContextPutsItsMessageOnTop) {
  Runtime rt(1);
  rt.block_on([]() -> Task<void> {
    EXPECT_EQ(*co_await with_context("unused", make(3)), 3);
    std::string text;
    std::error_code code;
    try {
      // The context text is a temporary: it must outlive the task's suspension.
      co_await with_context(std::string("open room ") + "ABC123", fail("busy"));
    } catch (const Error& e) {
      text = e.full_text();
      code = e.code();
    }
    EXPECT_EQ(text, "open room ABC123: busy");
    EXPECT_EQ(code, std::errc::address_in_use);  // the root cause's code survives
    try {
      co_await with_context("save", fail_plain());
    } catch (const Error& e) {
      text = e.full_text();
    }
    // A foreign exception becomes an Error too, with its what() text as the inner message.
    EXPECT_EQ(text, "save: plain");
  }());
}

}  // namespace
}  // namespace korva
