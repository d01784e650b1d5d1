#include "engine/recv/body_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/runtime.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::recv {
namespace {

// A large body's checkpoints as a hard kill would leave them on disk: after
// every block written, the best one never claims a byte not written and lags
// what is written by at most a third of it (or less than a block early on),
// and never by more than 64 MiB.
TEST(BodyStoreCheckpoints, AHardKillLosesLittleOfWhatWasWritten) {
  constexpr uint64_t kBlock = 1048576;
  constexpr uint64_t kBlocks = 200;
  constexpr uint64_t kSize = kBlocks * kBlock + 123;
  Runtime rt(1);
  test::ScratchDir out;
  Sha256Digest hash{};
  hash.fill(0x42);
  const auto partials = PartialsFolder::open(out.path());
  BodyStore::Options options;
  options.out_dir = out.path();
  options.partials = partials;
  options.listed_partials = std::make_shared<const std::unordered_set<std::string>>();
  options.block_bytes = kBlock;
  BodyStore store(rt.executor(), options);
  const fs::path dest = out / "big.bin";
  const PartialPaths paths = partial_paths(partials, out.path(), dest, kSize, hash);

  // The best checkpoint on disk after each block.
  auto run = [&]() -> Task<std::vector<uint64_t>> {
    std::vector<uint64_t> best_after;
    std::vector<BodyStore::Order> orders = {{0, dest, kSize, hash, false}};
    auto opening = store.open_resumable(std::move(orders));
    auto opened = co_await opening.wait();
    if (opened.size() != 1 || opened[0].error) co_return best_after;
    const auto item = opened[0].store;
    for (uint64_t b = 0; b < kBlocks; ++b) {
      BodyBlock block = co_await store.block();
      auto writing = store.write(item, block, 0, kBlock);
      block.reset();
      co_await writing.wait();
      const uint64_t length = fs::file_size(paths.part);
      uint64_t best = 0;
      for (const fs::path* slot : {&paths.meta0, &paths.meta1}) {
        if (auto at = read_checkpoint(paths, *slot, kSize, hash, length))
          best = std::max(best, *at);
      }
      best_after.push_back(best);
    }
    co_return best_after;
  };
  const std::vector<uint64_t> best_after = rt.block_on(run());
  ASSERT_EQ(best_after.size(), kBlocks);
  for (uint64_t b = 0; b < kBlocks; ++b) {
    const uint64_t written = (b + 1) * kBlock;
    SCOPED_TRACE("written " + std::to_string(written));
    ASSERT_LE(best_after[b], written);
    const uint64_t lost = written - best_after[b];
    EXPECT_TRUE(lost < kBlock || lost * 3 <= written) << "lost " << lost;
    EXPECT_LE(lost, 64 * kBlock);
  }
}

}  // namespace
}  // namespace korva::engine::recv
