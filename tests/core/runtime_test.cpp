#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korva {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, ApiSmoke) {
  Runtime rt(2);
  EXPECT_EQ(rt.block_on([]() -> Task<int> { co_return 7; }()), 7);
  rt.block_on([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    int n = co_await run_blocking([] { return 3; });
    EXPECT_EQ(n, 3);
    co_await run_blocking([] {});
    auto h = spawn_with_context(ex, []() -> Task<std::string> { co_return "x"; }());
    EXPECT_EQ(co_await h.join(), "x");
    auto hv = spawn_with_context(ex, []() -> Task<void> { co_return; }());
    co_await hv.join();
    EXPECT_TRUE(hv.is_finished());
    hv.abort();
    auto [tx, rx] = make_watch<bool>(false);
    EXPECT_TRUE(tx.send(true));
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_TRUE(rx.borrow());
    Channel<std::unique_ptr<int>> ch(ex, 1);
    co_await ch.send(std::make_unique<int>(5));
    EXPECT_FALSE(ch.try_send(std::make_unique<int>(6)));
    auto got = co_await ch.receive();
    EXPECT_EQ(**got, 5);
    ch.close();
    EXPECT_FALSE(co_await ch.receive());
    auto [otx, orx] = make_oneshot<int>();
    otx.send(4);
    EXPECT_EQ(co_await orx.wait(), 4);
    EXPECT_EQ(co_await with_timeout(1s, []() -> Task<int> { co_return 1; }()), 1);
    co_await with_timeout(1s, sleep_for(1ms));
    auto r = co_await race(sleep_for(1h), []() -> Task<int> { co_return 2; }());
    EXPECT_EQ(r.index(), 1u);
  }());
}

}  // namespace
}  // namespace korva
