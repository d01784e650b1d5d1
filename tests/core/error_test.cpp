/*
 * Checks how an Error gathers context messages, prints them on one line or as a report, and keeps
 * the root cause's code.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korva {
namespace {

TEST(Error, ChainJoinsOutermostFirstAndKeepsRootCode) {
  Error root("bind failed", std::make_error_code(std::errc::address_in_use));
  // Each call puts its message in front, so the one added last leads the text.
  Error outer = root.context("bind endpoint").context("start receiver");
  EXPECT_EQ(outer.full_text(), "start receiver: bind endpoint: bind failed");
  EXPECT_STREQ(outer.what(), "start receiver: bind endpoint: bind failed");
  EXPECT_EQ(outer.code(), std::errc::address_in_use);
  EXPECT_EQ(outer.message(), "start receiver");
}

TEST(Error, ReportListsCauses) {
  EXPECT_EQ(Error("alone").report(), "Error: alone");
  EXPECT_EQ(Error("inner").context("outer").report(), "Error: outer\n\nCaused by:\n    inner");
  // A single cause is printed without a number; two are numbered from 0, outermost first.
  EXPECT_EQ(Error("c").context("b").context("a").report(),
            "Error: a\n\nCaused by:\n    0: b\n    1: c");
}

TEST(Error, WithContextWrapsForeignExceptions) {
  try {
    with_context("read empty-room response", [] { throw std::runtime_error("eof"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "read empty-room response: eof");
  }
  // Without an exception the callable's result is passed through.
  EXPECT_EQ(with_context("x", [] { return 7; }), 7);
}

}  // namespace
}  // namespace korva
