#include "engine/recv/inputs.hpp"

#include <gtest/gtest.h>

namespace korva::engine::recv {
namespace {

// A body read and a control line that finish in the same moment: the
// waiter gets both, since the line has left the input and the bytes the
// stream.
TEST(BodyOrCancel, ALineAndABodyFinishingTogetherAreBothKept) {
  Runtime rt{2};
  for (int round = 0; round < 16; ++round) {
    auto lines = make_control_lines(rt.executor());
    Channel<size_t> bytes(rt.executor(), 0);
    auto read = [](Channel<size_t> bytes) -> Task<size_t> {
      co_return (co_await bytes.receive()).value_or(0);
    };
    auto wait = [&]() -> Task<LineOr<size_t>> {
      auto both_arrive = [](Channel<size_t> bytes, ControlLines lines) -> Task<void> {
        // Both waiters are parked by now; one turn hands each its value.
        co_await sleep_for(std::chrono::milliseconds(20));
        bytes.try_send(5);
        lines.try_send("CANCEL");
      };
      spawn_with_context(co_await asio::this_coro::executor, both_arrive(bytes, lines));
      co_return co_await line_or(read(bytes), lines);
    };
    const LineOr<size_t> got = rt.block_on(wait());
    const bool line_kept = got.line && got.line->line == "CANCEL";
    const bool line_waiting = !got.line && lines.try_receive() == std::optional<std::string>("CANCEL");
    EXPECT_TRUE(line_kept || line_waiting) << "round " << round;
    EXPECT_TRUE(got.value == std::optional<size_t>(5) || bytes.try_receive() == std::optional<size_t>(5))
        << "round " << round;
  }
}

}  // namespace
}  // namespace korva::engine::recv
