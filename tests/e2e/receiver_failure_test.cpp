// Failures on the receiver's side, seen from both ends with two real
// korva-line processes: each side names the receiver and says why.

#include <gtest/gtest.h>

#include "support/small_disk.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ReceiverFailure = TransferPeers;

// A 4 MiB file into 1 MiB: refused before anything is written, with how much
// is missing; the sender hears the receiver's reason instead of a stream
// error, without learning where the receive folder is.
TEST_F(ReceiverFailure, FullDiskIsRefusedUpFrontAndBothSidesSayWhy) {
  const SmallDisk disk(out());
  if (!disk.refused.empty()) {
    GTEST_SKIP() << "no small file system of our own here (" << disk.refused << ")";
  }
  start_receiver();
  dir.write("src/big.bin", std::string(4 << 20, 'x'));
  auto r = send({(dir / "src/big.bin").string()});
  auto rr = receiver->wait(30s);

  const std::string reason = "not enough free space in " + out().string() + ": 3.0 MiB missing";
  EXPECT_NE(rr.exit_code, 0);
  EXPECT_TRUE(contains(rr.out, "ERROR: " + reason)) << lines_of(rr);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out,
                       "ERROR: receiver failed during transfer: not enough free space in the "
                       "receive folder: 3.0 MiB missing"))
      << lines_of(r);
  EXPECT_FALSE(contains(lines_of(r), out().string())) << lines_of(r);
  EXPECT_FALSE(contains(r.out, "ERROR: stream")) << r.out;
  EXPECT_TRUE(files_under(out()).empty());
}

// A decline with a reason (the desktop's answer to a request it cannot show)
// tells the sender why.
TEST_F(ReceiverFailure, ADeclinesReasonReachesTheSender) {
  start_receiver({"--manual-accept"});
  dir.write("a.txt", "x");
  auto sender = start_sender({(dir / "a.txt").string()});
  ASSERT_TRUE(request_arrived(*sender));
  receiver->write_stdin("DECLINE\tthe request is too large to show\n");
  auto r = sender->wait(60s);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out,
                       "ERROR: receiver declined the transfer: the request is too large to "
                       "show\n"))
      << lines_of(r);
  EXPECT_TRUE(receiver->wait_for_stdout("receiver declined incoming transfer", 30s))
      << receiver->stdout_text();
  EXPECT_TRUE(contains(receiver->stdout_text(), "declined: the request is too large to show"));
}

}  // namespace
}  // namespace korva::test
