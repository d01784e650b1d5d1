// "send" against "recv" through a real korva-relay, all on loopback: relay
// only (direct UDP blocked by the endpoints' test hook), and with direct UDP
// open, where the transfer ends on a direct path.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "p2p/ticket.hpp"
#include "support/named_netns.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/relay_process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RelayCase {
  const char* name;
  bool block_direct;
  const char* receiver_line;  // the receiver's result line ends with it
  const char* sender_line;
  const char* dial_line;  // how the sender's dialling ended
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class RelayTransfer : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayTransfer, FileArrivesThroughTheRelayNetwork) {
  const RelayCase& c = GetParam();
  if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
  RelayProcess relay;
  ScratchDir dir;
  fs::create_directories(dir / "out");
  std::string data(3 << 20, '\0');
  std::mt19937 rng(7);
  for (auto& ch : data) ch = static_cast<char>(rng());
  std::ofstream(dir / "payload.bin", std::ios::binary) << data;

  ProcessOptions o;
  o.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET"};
  // Direct UDP is dropped by the test variant of the executable only: the
  // shipped one must not let an inherited variable force the relay.
  const std::string line = c.block_direct ? korva_line_testhooks_binary() : korva_line_binary();
  o.env["KORVA_TEST_BLOCK_DIRECT"] = "1";
  o.timeout = 120s;
  ChildProcess receiver(line, {"recv", "--out", (dir / "out").string(), "--relay-url", relay.url()},
                        o);
  std::string ticket;
  ASSERT_NO_FATAL_FAILURE(read_ticket(receiver, ticket));
  // The receiver came online through the relay, and its ticket names it.
  const std::string out = receiver.stdout_text();
  EXPECT_NE(out.find("\nonline.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("--- NAT report ---"), std::string::npos) << out;
  const auto addr = p2p::decode_ticket(ticket);
  ASSERT_EQ(addr.relay_urls().size(), 1u) << ticket;
  EXPECT_EQ(addr.relay_urls()[0].str(), relay.url());

  std::vector<std::string> send_args{"send", ticket, (dir / "payload.bin").string(), "--relay-url",
                                     relay.url()};
  // With direct UDP dropped, one short dial is enough to settle on the relay.
  if (c.block_direct) send_args.insert(send_args.end(), {"--tries", "1", "--probe-secs", "1"});
  auto sent = run_process(line, send_args, o);
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_NE(sent.out.find(c.sender_line), std::string::npos) << sent.out;
  EXPECT_NE(sent.out.find(c.dial_line), std::string::npos) << sent.out;
  ASSERT_TRUE(receiver.wait_for_stdout("transfer #1 result:", 30s)) << receiver.stdout_text();
  EXPECT_NE(receiver.stdout_text().find(c.receiver_line), std::string::npos)
      << receiver.stdout_text();
  EXPECT_EQ(read_file(dir / "out" / "payload.bin"), data);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RelayTransfer,
    ::testing::Values(
        RelayCase{"RelayOnly", true,
                  "transfer #1 result: hash OK | ever_direct=false current_path=RELAY",
                  "batch result: receiver verdict OK | ever_direct=false current_path=RELAY",
                  "dial #1: no DIRECT after 1s - last dial"},
        RelayCase{"DirectOpen", false,
                  "transfer #1 result: hash OK | ever_direct=true current_path=DIRECT",
                  "batch result: receiver verdict OK | ever_direct=true current_path=DIRECT",
                  "DIRECT path selected - using this connection"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korva::test
