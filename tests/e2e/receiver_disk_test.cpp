// The receiver's file system as it finds it, with two real korva-line
// processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/sha256.hpp"
#include "engine/recv/storage.hpp"
#include "support/small_disk.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

using namespace std::chrono_literals;

using ReceiverDisk = TransferPeers;

// Bytes that differ from block to block, so a block written twice, skipped
// or shifted shows.
std::string varied_bytes(size_t n) {
  std::string bytes(n, '\0');
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<char>(state);
  }
  return bytes;
}

// Whole aligned blocks of a large body are written past the page cache where
// the file system allows it; ramfs refuses, and every byte must still arrive
// through the cache (blocks, the ragged end, the verified rename).
TEST_F(ReceiverDisk, AFileSystemRefusingUncachedWritesStillGetsEveryByte) {
  const SmallDisk disk(out(), "0", "ramfs");
  if (!disk.refused.empty()) GTEST_SKIP() << "no ramfs of our own here (" << disk.refused << ")";
  {
    const std::string probe = (out() / "probe").string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      GTEST_SKIP() << "this ramfs takes uncached writes; nothing to fall back from";
    }
  }
  start_receiver();
  const std::string body = varied_bytes((5 << 20) + 12345);
  dir.write("src/large.bin", body);
  auto r = send({(dir / "src/large.bin").string()});
  auto rr = receiver->wait(60s);
  EXPECT_EQ(r.exit_code, 0) << lines_of(r);
  EXPECT_EQ(rr.exit_code, 0) << lines_of(rr);
  EXPECT_TRUE(contains(rr.out, "OK (hash matches)")) << rr.out;
  ASSERT_TRUE(std::filesystem::is_regular_file(out() / "large.bin"));
  EXPECT_TRUE(read_file(out() / "large.bin") == body) << "the received bytes differ";
}

// A retry near a full disk needs room only for what its partial file does
// not hold yet: it is taken when that fits, and refused with what is left to
// write when it does not.
TEST_F(ReceiverDisk, AResumeNearAFullDiskNeedsRoomOnlyForTheRest) {
  struct Case {
    const char* name;
    size_t size;
    size_t held;          // by the partial an earlier attempt left
    std::string refused;  // the start of the receiver's reason; empty: received
  };
  constexpr size_t kMiB = 1 << 20;
  const Case cases[] = {
      {"the rest fits", 7 * kMiB + 4321, 5 * kMiB, ""},
      {"the rest does not fit", 12 * kMiB, 2 * kMiB, "4.0 MiB missing (10.0 MiB needed, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SmallDisk disk(out(), "8m");
    if (!disk.refused.empty()) {
      GTEST_SKIP() << "no small file system of our own here (" << disk.refused << ")";
    }
    const std::string body = varied_bytes(c.size);
    const auto hash = sha256(body);
    {
      auto partial = engine::recv::prepare_resumable_file(out(), out() / "big.bin", c.size, hash);
      partial.file.write_all(
          {reinterpret_cast<const uint8_t*>(body.data()), static_cast<size_t>(c.held)});
      engine::recv::checkpoint_item(partial, c.size, hash, c.held);
      engine::recv::abandon_item(partial);
    }
    dir.write("src/big.bin", body);
    start_receiver();
    auto r = send({(dir / "src/big.bin").string()});
    auto rr = receiver->wait(60s);
    if (c.refused.empty()) {
      EXPECT_EQ(r.exit_code, 0) << lines_of(r);
      EXPECT_EQ(rr.exit_code, 0) << lines_of(rr);
      EXPECT_TRUE(read_file(out() / "big.bin") == body) << "the received bytes differ";
    } else {
      EXPECT_NE(rr.exit_code, 0);
      EXPECT_TRUE(
          contains(rr.out, "ERROR: not enough free space in " + out().string() + ": " + c.refused))
          << lines_of(rr);
      EXPECT_FALSE(std::filesystem::exists(out() / "big.bin"));
    }
    receiver.reset();
  }
}

}  // namespace
}  // namespace korva::test
