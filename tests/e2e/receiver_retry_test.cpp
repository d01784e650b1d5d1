// A retry of an unfinished folder transfer, with two real korva-line
// processes: what it takes again, what it sends again, and what a Ctrl-C of
// the receiver leaves for it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.hpp"
#include "engine/recv/folder_resume.hpp"
#include "engine/recv/storage.hpp"
#include "support/byte_pattern.hpp"
#include "support/ci_skip.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using engine::common::TransferItemKind;
using engine::transfer::WireItem;

using ReceiverRetry = TransferPeers;

std::string retry_bytes(size_t n, uint32_t seed) {
  const auto v = pattern(n, seed);
  return {v.begin(), v.end()};
}

uint64_t inode_of(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

constexpr size_t kKiB = 1024;

// Bytes the loopback carried so far, in this process's network namespace
// (which holds only loopback and both peers).
uint64_t loopback_bytes() {
  std::ifstream dev("/proc/net/dev");
  std::string line;
  while (std::getline(dev, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto name = line.substr(0, colon);
    if (name.find_first_not_of(' ') == std::string::npos ||
        name.substr(name.find_first_not_of(' ')) != "lo") {
      continue;
    }
    return std::stoull(line.substr(colon + 1));
  }
  return 0;
}

// An earlier try of folder "F" left a, b and e saved, c half received and d
// not begun; the folder, its record and its saved-files log are as that try
// left them. Edited since, at either end, the retry takes F again: it sends
// the changed items and what had not arrived, and nothing else; the items
// saved and unchanged stay as they are; an item changed at the sender takes
// its earlier version's place; and a file the user changed on the receiver
// is never replaced: its item lands beside it.
TEST_F(ReceiverRetry, EditsCostOnlyTheItemsTheyTouch) {
  struct File {
    std::string name;
    size_t size;
    size_t held;  // by the earlier try: all of it saved, part of it, or none
  };
  const std::vector<File> earlier = {{"a", 256 * kKiB, 256 * kKiB},
                                     {"b", 256 * kKiB, 256 * kKiB},
                                     {"c", 512 * kKiB, 256 * kKiB},
                                     {"d", 256 * kKiB, 0},
                                     {"e", 256 * kKiB, 256 * kKiB}};
  struct Case {
    const char* name;
    const char* changed_at_sender;    // other bytes, same size
    const char* changed_by_user;      // on the receiver, same size
    const char* added;                // at the sender
    const char* removed;              // at the sender
    size_t resent;                    // bytes the retry must send
  };
  const Case cases[] = {
      // The rest of c and all of d, and what the edit costs.
      {"a saved file changed at the sender", "a", nullptr, nullptr, nullptr, 768 * kKiB},
      {"a file not yet arrived changed at the sender", "d", nullptr, nullptr, nullptr,
       512 * kKiB},
      {"a half-received file changed at the sender", "c", nullptr, nullptr, nullptr, 768 * kKiB},
      {"a saved file changed on the receiver", nullptr, "b", nullptr, nullptr, 768 * kKiB},
      {"a file added at the sender", nullptr, nullptr, "g", nullptr, 768 * kKiB},
      {"a file removed at the sender", nullptr, nullptr, nullptr, "e", 512 * kKiB},
  };
  uint32_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out());
    fs::remove_all(dir / "src");
    fs::create_directories(out());
    // The earlier try.
    std::vector<WireItem> items = {{TransferItemKind::Directory, "F", 0, {}}};
    std::vector<std::string> destinations = {(out() / "F").native()};
    std::map<std::string, std::string> sent;  // name -> bytes the retry sends
    for (const auto& f : earlier) {
      const std::string bytes = retry_bytes(f.size, seed++);
      items.push_back({TransferItemKind::File, "F/" + f.name, f.size, sha256(bytes)});
      destinations.push_back((out() / "F" / f.name).native());
      sent[f.name] = bytes;
      if (f.held == f.size) {
        dir.write("out/F/" + f.name, bytes);
      } else if (f.held > 0) {
        auto partial = engine::recv::prepare_resumable_file(out(), out() / "F" / f.name, f.size,
                                                            sha256(bytes));
        partial.file.write_all(
            {reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(f.held)});
        engine::recv::checkpoint_item(partial, f.size, sha256(bytes), f.held);
        engine::recv::abandon_item(partial);
      }
    }
    fs::create_directories(out() / "F");
    {
      engine::recv::FolderResume first(engine::recv::PartialsFolder::open(out()), out(), items);
      first.remember(destinations);
      for (size_t i = 1; i < items.size(); ++i) {
        if (fs::exists(destinations[i])) first.on_saved(i, destinations[i])(destinations[i]);
      }
      first.keep_saved();
    }
    // The edits.
    if (c.changed_at_sender) {
      sent[c.changed_at_sender] = retry_bytes(sent[c.changed_at_sender].size(), seed++);
    }
    std::string users;
    if (c.changed_by_user) {
      users = retry_bytes(sent[c.changed_by_user].size(), seed++);
      dir.write(fs::path("out/F") / c.changed_by_user, users);
    }
    if (c.added) sent[c.added] = retry_bytes(256 * kKiB, seed++);
    if (c.removed) sent.erase(c.removed);
    for (const auto& [name, bytes] : sent) dir.write(fs::path("src/F") / name, bytes);
    std::map<std::string, uint64_t> inodes;
    for (const auto& f : earlier) inodes[f.name] = inode_of(out() / "F" / f.name);

    start_receiver();
    const uint64_t carried_before = loopback_bytes();
    auto r = send({(dir / "src/F").string()});
    auto rr = receiver->wait(60s);
    const uint64_t carried = loopback_bytes() - carried_before;
    ASSERT_EQ(r.exit_code, 0) << lines_of(r);
    ASSERT_EQ(rr.exit_code, 0) << lines_of(rr);
    EXPECT_FALSE(fs::exists(out() / "F(1)")) << "the folder went beside";
    // The bodies and the protocol's own bytes, far below another 256 KiB.
    EXPECT_GE(carried, c.resent);
    EXPECT_LT(carried, c.resent + 192 * kKiB) << "sent again what the receiver held";
    for (const auto& [name, bytes] : sent) {
      const bool users_file = c.changed_by_user && name == c.changed_by_user;
      const fs::path landed = out() / "F" / (users_file ? name + "(1)" : name);
      EXPECT_TRUE(read_file(landed) == bytes) << name << ": the received bytes differ";
      const bool saved_unchanged =
          !users_file && inodes[name] != 0 && (!c.changed_at_sender || name != c.changed_at_sender);
      if (saved_unchanged) {
        EXPECT_EQ(inode_of(landed), inodes[name]) << name << " was written again";
      }
    }
    if (c.changed_by_user) {
      EXPECT_TRUE(read_file(out() / "F" / c.changed_by_user) == users)
          << "the user's file was replaced";
      // The receiver says where the item went instead.
      const std::string name = std::string("F/") + c.changed_by_user;
      EXPECT_TRUE(contains(rr.out, "saved item: file\t" + name + "\t" +
                                       (out() / (name + "(1)")).string() + "\n"))
          << rr.out;
    }
    if (c.removed) {
      EXPECT_TRUE(fs::exists(out() / "F" / c.removed)) << "a saved file went";
    }
    receiver.reset();
  }
}

// A receiver ended by Ctrl-C (or SIGTERM) in the middle of a folder writes
// down the files it saved there, as any other unfinished end does, however
// few: the retry takes them on their stamps rather than reading them all
// again.
TEST_F(ReceiverRetry, ASignalEndingTheReceiverLeavesItsSavedFilesLog) {
  // A 20 Mbit/s loopback keeps the last, large file under way for seconds.
  if (std::system("tc qdisc add dev lo root tbf rate 20mbit burst 32kb latency 50ms "
                  ">/dev/null 2>&1") != 0) {
    KORVA_CANNOT_RUN_HERE("tc cannot throttle this namespace's loopback");
  }
  constexpr size_t kSmall = 20;
  const auto small_name = [](size_t i) { return "a" + std::to_string(10 + i); };
  for (size_t i = 0; i < kSmall; ++i) {
    dir.write("src/F/" + small_name(i), retry_bytes(8 * kKiB, static_cast<uint32_t>(i)));
  }
  dir.write("src/F/z.bin", retry_bytes(32 << 20, 99));
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "Ctrl-C" : "SIGTERM");
    fs::remove_all(out());
    fs::create_directories(out());
    start_receiver();
    auto sender = start_sender({(dir / "src/F").string()});
    // Every small file saved, and the large one under way.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    const auto under_way = [&] {
      for (size_t i = 0; i < kSmall; ++i) {
        if (!fs::exists(out() / "F" / small_name(i))) return false;
      }
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(out() / ".korvaline-partials", ec)) {
        if (e.path().extension() == ".part" && e.file_size(ec) > (1u << 20)) return true;
      }
      return false;
    };
    while (!under_way()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << receiver->stdout_text();
      ASSERT_FALSE(fs::exists(out() / "F/z.bin")) << "the large file arrived before the signal";
      std::this_thread::sleep_for(5ms);
    }
    receiver->signal(sig);
    auto rr = receiver->wait(60s);
    EXPECT_NE(rr.exit_code, 0) << lines_of(rr);
    sender->signal(SIGKILL);
    sender->wait(10s);
    const fs::path log = out() / ".korvaline-partials" / engine::recv::saved_files_name("F");
    ASSERT_TRUE(fs::exists(log)) << "no saved-files log";
    EXPECT_EQ(fs::file_size(log),
              engine::recv::kSavedFilesMagic.size() + kSmall * engine::recv::SavedLine::kBytes)
        << "not every saved file has its line";
    receiver.reset();
  }
}

}  // namespace
}  // namespace korva::test
