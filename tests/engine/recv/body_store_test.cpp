#include "engine/recv/body_store.hpp"

#include <gtest/gtest.h>

#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/attempt.hpp"
#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "support/scratch_dir.hpp"
#include "support/small_disk.hpp"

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
      const uint64_t length = fs::file_size(paths.part());
      uint64_t best = 0;
      for (const fs::path& slot : {paths.meta0(), paths.meta1()}) {
        if (auto at = read_checkpoint(paths, slot, kSize, hash, length))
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

// A body resumed from its partial file: what the store counts as stored, and
// what it reports as each block is stored, starts at the bytes the partial
// held and only grows from there to the body's end.
TEST(BodyStoreProgress, AResumedBodyCountsOnFromWhatItsPartialHeld) {
  constexpr size_t kBlock = 65536;
  constexpr size_t kHeld = 2 * kBlock;
  std::string body(5 * kBlock + 100, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  const Sha256Digest hash = sha256(body);
  Runtime rt(1);
  test::ScratchDir out;
  BodyStore::Options options;
  options.out_dir = out.path();
  options.partials = PartialsFolder::open(out.path());
  options.block_bytes = kBlock;
  const fs::path dest = out / "resumed.bin";
  const std::vector<BodyStore::Order> orders = {{0, dest, body.size(), hash, false}};
  // Blocks [from, to) of the body, each stored before the next is queued.
  struct Seen {
    uint64_t opened_at = 0;
    uint64_t stored_at_open = 0;
    std::vector<uint64_t> reported;
    std::vector<uint64_t> stored_after;
    bool saved = false;
  };
  auto run = [&](size_t from, size_t to, bool finish) -> Task<Seen> {
    Seen seen;
    BodyStore store(rt.executor(), options);
    auto opening = store.open_resumable(orders);
    auto opened = co_await opening.wait();
    if (opened.size() != 1 || opened[0].error) co_return seen;
    const auto item = opened[0].store;
    seen.opened_at = item->item.offset;
    seen.stored_at_open = item->stored.load();
    for (size_t at = from; at < to; at += kBlock) {
      const size_t n = std::min(kBlock, to - at);
      BodyBlock block = co_await store.block();
      std::copy_n(body.data() + at, n, block->data());
      auto writing = store.write(item, block, 0, n,
                                 [&seen](uint64_t upto) { seen.reported.push_back(upto); });
      block.reset();
      co_await writing.wait();
      seen.stored_after.push_back(item->stored.load());
    }
    if (finish) {
      auto finishing = store.finish(item);
      const Settlement settled = co_await finishing.wait();
      seen.saved = settled.settled == Settled::Saved;
    } else {
      co_await store.keep_partial(item);
    }
    co_return seen;
  };
  // The first transfer stops with two blocks written.
  const Seen first = rt.block_on(run(0, kHeld, false));
  EXPECT_EQ(first.opened_at, 0u);
  EXPECT_EQ(first.stored_after, (std::vector<uint64_t>{kBlock, kHeld}));
  // Its retry goes on from there.
  const Seen retry = rt.block_on(run(kHeld, body.size(), true));
  ASSERT_EQ(retry.opened_at, kHeld);
  EXPECT_EQ(retry.stored_at_open, kHeld);
  const std::vector<uint64_t> steps = {3 * kBlock, 4 * kBlock, 5 * kBlock, body.size()};
  EXPECT_EQ(retry.reported, steps);
  EXPECT_EQ(retry.stored_after, steps);
  EXPECT_TRUE(retry.saved);
  std::ifstream in(dest, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
}

// A disk that fills part-way through a body, its blocks written and hashed
// while the next ones are queued: the write that failed, the store's next
// block and the item's end all fail with the disk's own error, and the
// blocks queued behind the failure come back (nothing waits for them).
TEST(BodyStorePipeline, AFullDiskFailsTheWriteTheNextBlockAndTheEnd) {
  constexpr size_t kBlock = 1048576;
  constexpr size_t kBlocks = 4;
  constexpr uint64_t kSize = 16 * kBlock;
  test::ScratchDir scratch;
  // Before the runtime and the blocking pool: their threads see it too.
  test::SmallDisk disk(scratch / "disk", "2m");
  if (!disk.refused.empty()) GTEST_SKIP() << "no small file system here: " << disk.refused;
  Runtime rt(1);
  const fs::path where = disk.at;
  const bool pool_sees_it = rt.block_on(run_blocking([where] {
    struct statfs st {};
    return ::statfs(where.c_str(), &st) == 0 && st.f_blocks * st.f_bsize <= 2 * kBlock;
  }));
  if (!pool_sees_it) GTEST_SKIP() << "the blocking pool started before the small disk";

  BodyStore::Options options;
  options.out_dir = disk.at;
  options.block_bytes = kBlock;
  options.blocks = kBlocks;
  BodyStore store(rt.executor(), options);
  Sha256Digest hash{};

  struct Seen {
    std::vector<int> write_errors;  // errno of each failed write
    int block_error = 0;
    int finish_error = 0;
  };
  auto code_of = [](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const Error& error) {
      return error.code().value();
    } catch (...) {
    }
    return -1;
  };
  auto run = [&]() -> Task<Seen> {
    Seen seen;
    auto item = co_await store.open_legacy(disk.at / "big.bin", kSize, hash);
    std::vector<transfer::BackgroundJob<void>> jobs;
    std::exception_ptr stopped;
    for (uint64_t at = 0; at < kSize && !stopped; at += kBlock) {
      try {
        BodyBlock block = co_await store.block();
        std::fill(block->begin(), block->end(), uint8_t{0x5a});
        jobs.push_back(store.write(item, block, 0, kBlock));
      } catch (...) {
        stopped = std::current_exception();
      }
    }
    for (auto& job : jobs) {
      auto waited = co_await attempt(job.wait());
      if (!waited) seen.write_errors.push_back(code_of(waited.error()));
    }
    if (stopped) seen.block_error = code_of(stopped);
    auto finished = co_await attempt(store.finish(item).wait());
    if (!finished) seen.finish_error = code_of(finished.error());
    co_return seen;
  };
  const Seen seen = rt.block_on(run());
  ASSERT_FALSE(seen.write_errors.empty());
  for (const int code : seen.write_errors) EXPECT_EQ(code, ENOSPC);
  EXPECT_EQ(seen.block_error, ENOSPC);
  EXPECT_EQ(seen.finish_error, ENOSPC);
}

}  // namespace
}  // namespace korva::engine::recv
