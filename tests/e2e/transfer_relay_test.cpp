// A transfer that can only go through a local korva-relay: both korva-line
// processes drop every direct UDP datagram (their test hook), so the file
// arrives over the relay.

#include <gtest/gtest.h>

#include "support/relay_process.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

using namespace std::chrono_literals;

using TransferRelay = TransferPeers;

TEST_F(TransferRelay, RelayOnlyTransferArrivesAndVerifies) {
  RelayProcess relay;
  link_args = {"--relay-url", relay.url()};
  line_binary = korva_line_testhooks_binary();
  extra_env["KORVA_TEST_BLOCK_DIRECT"] = "1";
  start_receiver();
  dir.write("src/a.txt", "over the relay");
  dir.write("src/tree/b.bin", std::string(300000, 'r'));
  auto r = send({(dir / "src/a.txt").string(), (dir / "src/tree").string(), "--tries", "1",
                 "--probe-secs", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out,
                       "batch result: receiver verdict OK | ever_direct=false "
                       "current_path=RELAY"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "batch dial matrix: #1:relay-kept(rtt ")) << r.out;
  auto rr = receiver->wait(60s);
  EXPECT_EQ(rr.exit_code, 0) << rr.out;
  EXPECT_TRUE(contains(rr.out,
                       "transfer #1 result: hash OK | ever_direct=false "
                       "current_path=RELAY"))
      << rr.out;
  EXPECT_EQ(read_file(out() / "a.txt"), "over the relay");
  EXPECT_EQ(read_file(out() / "tree/b.bin"), std::string(300000, 'r'));
}

}  // namespace
}  // namespace korva::test
