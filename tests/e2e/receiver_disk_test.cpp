// The receiver's file system as it finds it, with two real korva-line
// processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "engine/recv/folder_resume.hpp"
#include "engine/recv/storage.hpp"
#include "support/small_disk.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

using namespace std::chrono_literals;

using ReceiverDisk = TransferPeers;

// Bytes that differ from block to block, so a block written twice, skipped
// or shifted shows; another `seed` gives other bytes.
std::string varied_bytes(size_t n, uint64_t seed = 0x9e3779b97f4a7c15ULL) {
  std::string bytes(n, '\0');
  uint64_t state = seed;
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

// A retry near a full disk needs room only for what is not on the disk
// already: the rest of a partial file, and nothing for the saved files of a
// folder it takes again. It is taken when that fits, and refused with what is
// left to write, before anyone is asked, when it does not. Saved files whose
// items changed at the sender since make way for their new bytes: the room
// they free counts.
TEST_F(ReceiverDisk, AResumeNearAFullDiskNeedsRoomOnlyForTheRest) {
  constexpr size_t kMiB = 1 << 20;
  struct Body {
    std::string path;  // as sent and stored: a file, or one in folder "F"
    size_t size;
    size_t held;           // by an earlier attempt: all of it saved, or a partial
    bool changed = false;  // at the sender since
  };
  struct Case {
    const char* name;
    std::vector<Body> bodies;
    std::string refused;  // the start of the receiver's reason; empty: received
  };
  const Case cases[] = {
      {"the rest fits", {{"big.bin", 7 * kMiB + 4321, 5 * kMiB}}, ""},
      {"the rest does not fit",
       {{"big.bin", 12 * kMiB, 2 * kMiB}},
       "4.0 MiB missing (10.0 MiB needed, "},
      {"a folder taken again",
       {{"F/a", 5 * kMiB / 2, 5 * kMiB / 2}, {"F/b", 5 * kMiB / 2, 5 * kMiB / 2},
        {"F/c", 2 * kMiB, kMiB}},
       ""},
      {"a folder whose saved files changed at the sender since",
       {{"F/a", 5 * kMiB / 2, 5 * kMiB / 2, true}, {"F/b", 5 * kMiB / 2, 5 * kMiB / 2, true},
        {"F/c", 2 * kMiB, kMiB}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SmallDisk disk(out(), "8m");
    if (!disk.refused.empty()) {
      GTEST_SKIP() << "no small file system of our own here (" << disk.refused << ")";
    }
    const std::string top = std::filesystem::path(c.bodies.front().path).begin()->string();
    const bool folder = top != c.bodies.front().path;
    std::vector<std::string> sent;
    // The items as the earlier attempt had them, where it put them.
    std::vector<engine::transfer::WireItem> earlier;
    std::vector<std::string> destinations;
    if (folder) {
      earlier.push_back({engine::common::TransferItemKind::Directory, top, 0, {}});
      destinations.push_back((out() / top).native());
    }
    for (const auto& b : c.bodies) {
      const std::string kept = varied_bytes(b.size, b.size + b.path.size());
      sent.push_back(b.changed ? varied_bytes(b.size) : kept);
      dir.write("src/" + b.path, sent.back());
      earlier.push_back({engine::common::TransferItemKind::File, b.path, b.size, sha256(kept)});
      destinations.push_back((out() / b.path).native());
      if (b.held == b.size) {
        dir.write("out/" + b.path, kept);
        continue;
      }
      auto partial =
          engine::recv::prepare_resumable_file(out(), out() / b.path, b.size, sha256(kept));
      partial.file.write_all(
          {reinterpret_cast<const uint8_t*>(kept.data()), static_cast<size_t>(b.held)});
      engine::recv::checkpoint_item(partial, b.size, sha256(kept), b.held);
      engine::recv::abandon_item(partial);
    }
    if (folder) {
      engine::recv::FolderResume(engine::recv::PartialsFolder::open(out()), out(), earlier)
          .remember(destinations);
    }
    const auto left = files_under(out());
    start_receiver({"--manual-accept"});
    auto sender = start_sender({(dir / "src" / top).string()});
    if (c.refused.empty()) {
      ASSERT_TRUE(request_arrived(*sender));
      receiver->write_stdin("ACCEPT\n");
    }
    auto rr = receiver->wait(60s);
    auto r = sender->wait(60s);
    if (c.refused.empty()) {
      EXPECT_EQ(r.exit_code, 0) << lines_of(r);
      EXPECT_EQ(rr.exit_code, 0) << lines_of(rr);
      for (size_t i = 0; i < c.bodies.size(); ++i) {
        EXPECT_TRUE(read_file(out() / c.bodies[i].path) == sent[i])
            << c.bodies[i].path << ": the received bytes differ";
      }
    } else {
      EXPECT_NE(rr.exit_code, 0);
      EXPECT_TRUE(
          contains(rr.out, "ERROR: not enough free space in " + out().string() + ": " + c.refused))
          << lines_of(rr);
      EXPECT_FALSE(contains(rr.out, "INCOMING_REQUEST")) << lines_of(rr);
      EXPECT_TRUE(files_under(out()) == left) << "written to before it was refused";
    }
    receiver.reset();
  }
}

}  // namespace
}  // namespace korva::test
