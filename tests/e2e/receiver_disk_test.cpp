// The receiver's file system as it finds it, with two real korva-line
// processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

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

}  // namespace
}  // namespace korva::test
