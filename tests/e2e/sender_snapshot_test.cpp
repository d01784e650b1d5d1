// The sender's snapshot folders, seen from outside: gone after every ending
// the process controls, leftovers of ended senders cleared at start, and a
// clear error when the temporary folder cannot hold the copies.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "support/byte_pattern.hpp"
#include "support/ci_skip.hpp"
#include "support/small_disk.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SenderSnapshots : public TransferPeers {
 protected:
  fs::path tmp() const { return dir / "tmp"; }

  void SetUp() override {
    TransferPeers::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(tmp());
    extra_env["TMPDIR"] = tmp().string();
  }

  // The snapshot folders in the senders' temporary folder.
  std::vector<std::string> snapshots() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("KorvaLine-send-")) names.push_back(name);
    }
    return names;
  }

  // A large folder goes after the sender has ended, by a remover of its own:
  // waits for that, for a busy disk's while at most.
  bool snapshots_gone() const {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!snapshots().empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

// Success, failure and every signal that ends the process: no snapshot is left.
TEST_F(SenderSnapshots, EveryEndingRemovesTheSnapshot) {
  dir.write("src/a.txt", "alpha");
  const std::string file = (dir / "src/a.txt").string();
  {
    SCOPED_TRACE("success");
    start_receiver();
    auto r = send({file});
    EXPECT_EQ(r.exit_code, 0) << lines_of(r);
    EXPECT_TRUE(snapshots().empty());
    receiver->wait(30s);
  }
  {
    SCOPED_TRACE("failure");
    start_receiver({"--manual-accept"});
    auto sender = start_sender({file});
    ASSERT_TRUE(request_arrived(*sender));
    receiver->write_stdin("DECLINE\n");
    auto r = sender->wait(60s);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(lines_of(r), "ERROR: receiver declined the transfer")) << lines_of(r);
    EXPECT_TRUE(snapshots().empty());
    receiver.reset();
  }
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(::strsignal(sig));
    start_receiver({"--manual-accept"});
    auto sender = start_sender({file});
    ASSERT_TRUE(sender->wait_for_stdout("waiting for receiver approval", 60s))
        << sender->stdout_text();
    ASSERT_EQ(snapshots().size(), 1u);
    sender->signal(sig);
    auto r = sender->wait(30s);
    EXPECT_EQ(r.term_signal, sig) << lines_of(r);
    EXPECT_TRUE(snapshots().empty());
    receiver.reset();
  }
}

// A folder of many items: snapshots of saved items are removed while the rest
// goes out, and what is left goes after the send by a remover nobody waits
// for. Whether the send ends whole or is ended by a signal while bodies go
// out, nothing is left behind.
TEST_F(SenderSnapshots, ManyItemsLeaveNoSnapshotHoweverTheSendEnds) {
  constexpr int kFiles = 400;  // above what is removed inline
  for (int i = 0; i < kFiles; ++i) dir.write("src/tree/f" + std::to_string(i), std::to_string(i));
  const std::string folder = (dir / "src/tree").string();
  {
    SCOPED_TRACE("whole");
    start_receiver();
    auto r = send({folder});
    EXPECT_EQ(r.exit_code, 0) << lines_of(r);
    EXPECT_TRUE(snapshots_gone());
    receiver->wait(30s);
    for (int i = 0; i < kFiles; i += 37) {
      EXPECT_EQ(read_file(out() / "tree" / ("f" + std::to_string(i))), std::to_string(i));
    }
  }
  {
    SCOPED_TRACE("ended while bodies go out");
    fs::remove_all(out());
    fs::create_directories(out());
    start_receiver();
    auto sender = start_sender({folder});
    // Past the first items: saved ones have been released by then.
    ASSERT_TRUE(sender->wait_for_stdout("=== item #200/", 240s)) << sender->stdout_text();
    sender->signal(SIGTERM);
    auto r = sender->wait(60s);
    // A send that ended just before the signal ends well.
    EXPECT_TRUE(r.term_signal == SIGTERM || r.exit_code == 0) << lines_of(r);
    EXPECT_TRUE(snapshots_gone());
    receiver.reset();
  }
}

// A hangup the sender was started ignoring (nohup) stays ignored.
TEST_F(SenderSnapshots, AnIgnoredHangupStaysIgnored) {
  dir.write("src/a.txt", "alpha");
  start_receiver({"--manual-accept"});
  std::vector<std::string> args = {"-c", "trap '' HUP; exec \"$0\" \"$@\"", korva_line_binary()};
  for (auto& a : send_args({(dir / "src/a.txt").string()})) args.push_back(a);
  ChildProcess sender("/bin/sh", args, env("e2e sender"));
  ASSERT_TRUE(sender.wait_for_stdout("waiting for receiver approval", 60s)) << sender.stdout_text();
  ASSERT_TRUE(request_arrived(sender));
  sender.signal(SIGHUP);
  std::this_thread::sleep_for(500ms);
  receiver->write_stdin("ACCEPT\n");
  auto r = sender.wait(60s);
  EXPECT_EQ(r.term_signal, 0) << lines_of(r);
  EXPECT_EQ(r.exit_code, 0) << lines_of(r);
  EXPECT_EQ(read_file(out() / "a.txt"), "alpha");
  EXPECT_TRUE(snapshots().empty());
}

// A pid that no process holds any more: a child that has ended.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(SenderSnapshots, LeftoversOfEndedSendersAreRemovedAtStart) {
  const pid_t dead = ended_pid();
  const fs::path stale = tmp() / ("KorvaLine-send-" + std::to_string(dead) + "-1-1");
  fs::create_directories(stale);
  std::ofstream(stale / "item-0.snapshot") << "left behind";
  std::ofstream(stale / ".korvaline-snapshot")
      << "korva-line sender snapshot\npid " << dead << "\nstart unknown\n";
  // Named like ours but without the marker: not ours to remove.
  const fs::path unmarked = tmp() / ("KorvaLine-send-" + std::to_string(dead) + "-2-2");
  fs::create_directories(unmarked);
  std::ofstream(unmarked / "item-0.snapshot") << "someone's";

  start_receiver();
  dir.write("src/a.txt", "alpha");
  auto r = send({(dir / "src/a.txt").string()});
  EXPECT_EQ(r.exit_code, 0) << lines_of(r);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(unmarked / "item-0.snapshot"));
  EXPECT_EQ(snapshots(), std::vector<std::string>{unmarked.filename().string()});
}

// A batch whose snapshot needs more than the temporary folder's free space
// fails before any copy. What a snapshot needs is what it holds: a sparse
// file's data without its holes, a file with several names once; such a
// batch fits where a copy of every byte of every name would not, and its
// bytes arrive as they were.
TEST_F(SenderSnapshots, TooLittleSpaceFailsBeforeCopying) {
  const SmallDisk small(tmp(), "1m");
  if (!small.refused.empty()) {
    KORVA_CANNOT_RUN_HERE("no temporary folder of our own: " + small.refused);
  }
  const auto to_text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
  const std::string large = to_text(pattern(2 << 20, 3));
  const std::string linked = to_text(pattern(600 << 10, 7));
  const std::string data = to_text(pattern(4096, 9));
  dir.write("big/large.bin", large);
  const fs::path a = dir.write("home/a.bin", linked);
  fs::create_directories(dir / "home/sub");
  fs::create_hard_link(a, dir / "home/sub/b.bin");
  constexpr off_t kSparse = 64 << 20;
  std::string sparse(kSparse, '\0');
  sparse.replace(1 << 20, data.size(), data);
  {
    const fs::path p = dir / "home/sparse.bin";
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 1 << 20), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::ftruncate(fd, kSparse), 0);
    ::close(fd);
  }
  {
    SCOPED_TRACE("more than the room");
    start_receiver();
    auto r = send({(dir / "big/large.bin").string()});
    EXPECT_NE(r.exit_code, 0);
    const std::string text = lines_of(r);
    EXPECT_TRUE(contains(text, "ERROR: not enough free space for the sender snapshot in " +
                                   tmp().string() + ": " + std::to_string(large.size()) +
                                   " bytes ("))
        << text;
    EXPECT_FALSE(contains(text, "No space left on device")) << text;
    EXPECT_TRUE(snapshots().empty());
    receiver.reset();
  }
  {
    SCOPED_TRACE("holes and a second name");
    start_receiver();
    auto r = send({(dir / "home").string()});
    EXPECT_EQ(r.exit_code, 0) << lines_of(r);
    receiver->wait(30s);
    EXPECT_TRUE(read_file(out() / "home/a.bin") == linked) << "the content differs";
    EXPECT_TRUE(read_file(out() / "home/sub/b.bin") == linked) << "the content differs";
    EXPECT_TRUE(read_file(out() / "home/sparse.bin") == sparse) << "the content differs";
    EXPECT_TRUE(snapshots_gone());
  }
}

// The snapshot folders in `folder`.
std::vector<std::string> snapshots_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("KorvaLine-send-")) names.push_back(name);
  }
  return names;
}

// /tmp in memory and smaller than a file sent, as many systems mount it, and
// no TMPDIR: the snapshot is made in /var/tmp where that has the room, and
// nothing is left in either afterwards. Where neither has it, the send fails
// before any copy, naming both.
TEST_F(SenderSnapshots, ASmallTmpGivesWayToVarTmp) {
  const std::string body = [] {
    const auto bytes = pattern(4 << 20, 5);
    return std::string(bytes.begin(), bytes.end());
  }();
  const fs::path file = dir.write("src/big.bin", body);
  const struct {
    const char* what;
    const char* var_tmp_size;
    bool sent;
  } cases[] = {{"room in /var/tmp", "16m", true}, {"room in neither", "2m", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The test's folder and the executable stay in view wherever they live.
    const std::vector<fs::path> keep = {dir.path(), line_binary};
    const SmallDisk tmp_disk("/tmp", "1m", "tmpfs", keep);
    if (!tmp_disk.refused.empty()) KORVA_CANNOT_RUN_HERE("no /tmp of our own: " + tmp_disk.refused);
    const SmallDisk var_tmp_disk("/var/tmp", c.var_tmp_size, "tmpfs", keep);
    if (!var_tmp_disk.refused.empty()) {
      KORVA_CANNOT_RUN_HERE("no /var/tmp of our own: " + var_tmp_disk.refused);
    }
    ASSERT_TRUE(fs::exists(file));
    fs::remove_all(out());
    fs::create_directories(out());
    start_receiver();
    ProcessOptions options = env("e2e sender");
    options.env.erase("TMPDIR");
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) options.unset_env.push_back(name);
    auto r = run_process(line_binary, send_args({file.string()}), options);
    if (c.sent) {
      EXPECT_EQ(r.exit_code, 0) << lines_of(r);
      receiver->wait(30s);
      EXPECT_TRUE(read_file(out() / "big.bin") == body) << "the content differs";
    } else {
      EXPECT_NE(r.exit_code, 0);
      const std::string text = lines_of(r);
      EXPECT_TRUE(contains(text, "ERROR: not enough free space for the sender snapshot in /tmp: " +
                                     std::to_string(body.size()) + " bytes ("))
          << text;
      EXPECT_TRUE(contains(text, "; in /var/tmp: ")) << text;
      EXPECT_FALSE(contains(r.out, "ticket peer candidates")) << r.out;
      receiver.reset();
    }
    EXPECT_TRUE(snapshots_in("/tmp").empty());
    EXPECT_TRUE(snapshots_in("/var/tmp").empty());
  }
}

}  // namespace
}  // namespace korva::test
