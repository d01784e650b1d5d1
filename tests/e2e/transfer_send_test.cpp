// "send" against a real "recv", both korva-line processes, in a network
// namespace of the test's own that holds only loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "p2p/ticket.hpp"
#include "support/held_udp_port.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starting options for the processes these tests spawn. The two KORVA variables are removed so
// that values from the developer's shell do not reach a child. The device name is fixed because a
// test looks for it in the sender's output; start_receiver overrides it for its own side.
ProcessOptions e2e_env() {
  ProcessOptions o;
  o.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET"};
  o.env["KORVA_DEVICE_NAME"] = "e2e sender";
  o.timeout = 120s;
  return o;
}

// Holds one receiver process and the ticket it printed. Call start_receiver before send_args,
// because send_args copies the ticket as it stands at that moment; a test without a receiver
// assigns a ticket of its own. The receiver is declared after dir, so it is destroyed first, while
// the scratch folder object still exists.
struct TransferSend : ::testing::Test {
  ScratchDir dir;
  std::unique_ptr<ChildProcess> receiver;
  std::string ticket;

  void SetUp() override {
    // The skip macro returns from SetUp, so the out folder is not made and gtest does not run the
    // test body.
    if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    fs::create_directories(dir / "out");
  }

  // Returns once the ticket has been read from the receiver's output. The ASSERT macros leave only
  // this function: after a failure here the calling test runs on, with ticket still empty.
  void start_receiver(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"recv", "--out", (dir / "out").string(), "--no-relay"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto options = e2e_env();
    options.env["KORVA_DEVICE_NAME"] = "e2e receiver";
    receiver = std::make_unique<ChildProcess>(korva_line_binary(), args, options);
    ASSERT_TRUE(receiver->wait_for_stdout("ticket (send this to the sender):", 30s))
        << receiver->stdout_text() << receiver->stderr_text();
    // Lines before the one that starts with kv1. are skipped. The 10 seconds apply to each read,
    // so the loop ends at the ticket or at the first read that yields no line.
    for (;;) {
      auto line = receiver->read_stdout_line(10s);
      ASSERT_TRUE(line) << receiver->stdout_text();
      if (line->rfind("kv1.", 0) == 0) {
        ticket = *line;
        break;
      }
    }
  }

  // The ticket has to follow the subcommand directly; rest may mix paths with flags and their
  // values, since --no-relay goes after all of them.
  std::vector<std::string> send_args(std::vector<std::string> rest) {
    std::vector<std::string> args = {"send", ticket};
    args.insert(args.end(), rest.begin(), rest.end());
    args.push_back("--no-relay");
    return args;
  }
};

TEST_F(TransferSend, FilesFoldersTextAndImageArriveAndVerify) {
  start_receiver();
  dir.write("src/a.txt", "alpha");
  dir.write("src/tree/b.bin", std::string(700000, 'b'));
  dir.write("src/tree/nested/c.txt", "c");
  dir.write("src/tree/empty.txt", "");
  fs::create_directories(dir / "src/tree/void");
  dir.write("src/typed.txt", "typed words");
  dir.write("src/pic.png", "\x89PNG fake");
  auto r = run_process(
      korva_line_binary(),
      send_args({(dir / "src/a.txt").string(), (dir / "src/tree").string(), "--text-file",
                 (dir / "src/typed.txt").string(), "--image", (dir / "src/pic.png").string()}),
      e2e_env());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("preparing sender manifest"), std::string::npos);
  EXPECT_NE(r.out.find("waiting for receiver approval; sender device: e2e sender"),
            std::string::npos);
  EXPECT_NE(r.out.find("batch result: receiver verdict OK | ever_direct=true current_path=DIRECT"),
            std::string::npos)
      << r.out;
  // Folders count as entries, too: a.txt, the folders tree, nested and void, the files b.bin,
  // c.txt and empty.txt, the typed text and the image make nine.
  EXPECT_NE(r.out.find("batch summary: 9 entries sent"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("batch dial matrix: #1:DIRECT@\\d+ms")));

  // The sender's exit does not show that the receiver has finished printing, so its files and
  // output are checked after this wait.
  auto rr = receiver->wait(30s);
  EXPECT_EQ(read_file(dir / "out/a.txt"), "alpha");
  EXPECT_EQ(read_file(dir / "out/tree/b.bin"), std::string(700000, 'b'));
  EXPECT_EQ(read_file(dir / "out/tree/nested/c.txt"), "c");
  EXPECT_TRUE(fs::exists(dir / "out/tree/empty.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "out/tree/void"));
  EXPECT_NE(rr.out.find("OK (hash matches)"), std::string::npos) << rr.out;
}

TEST_F(TransferSend, BadTicketFailsBeforeAnyInputIsRead) {
  dir.write("a.txt", "a");
  // The prefix is right but an asterisk is outside the base64url alphabet, so decoding has to
  // fail. No receiver is needed, and the absent manifest line below shows that the ticket is
  // checked first.
  ticket = "kv1.not*a*ticket";
  auto r = run_process(korva_line_binary(), send_args({(dir / "a.txt").string()}), e2e_env());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out.find("preparing sender manifest"), std::string::npos) << r.out;
  EXPECT_NE((r.out + r.err).find("ERROR: ticket is not valid base64url"), std::string::npos)
      << r.out << r.err;
}

TEST_F(TransferSend, CancelOnStdinWhileAwaitingApprovalReachesTheReceiver) {
  start_receiver({"--manual-accept"});
  dir.write("a.txt", "a");
  ChildProcess sender(korva_line_binary(), send_args({(dir / "a.txt").string(), "--cancel-stdin"}),
                      e2e_env());
  // Both sides must have reached the approval stage before CANCEL is written. Without these two
  // waits the cancel could land during an earlier stage and the test would no longer cover a
  // pending request.
  ASSERT_TRUE(sender.wait_for_stdout("waiting for receiver approval", 60s)) << sender.stdout_text();
  ASSERT_TRUE(receiver->wait_for_stdout("INCOMING_REQUEST", 30s)) << receiver->stdout_text();
  sender.write_stdin("CANCEL\n");
  auto r = sender.wait(30s);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("TRANSFER_CANCELLED_BY_SENDER"), std::string::npos) << r.out;
  EXPECT_NE((r.out + r.err).find("ERROR: transfer cancelled by sender"), std::string::npos)
      << r.out << r.err;
  EXPECT_TRUE(receiver->wait_for_stdout("CANCELLED_BY_SENDER", 30s)) << receiver->stdout_text();
  // The snapshot folder went with the send.
  EXPECT_EQ(r.out.find("batch summary"), std::string::npos);
}

// With --cancel-stdin the sender watches its input for a CANCEL line. Here the input ends without
// one, and a reader that took end of input for a cancel would fail the exit code check.
TEST_F(TransferSend, EndOfInputIsNoCancel) {
  start_receiver();
  dir.write("a.txt", "abc");
  auto options = e2e_env();
  options.stdin_text = "";  // closed at once
  auto r = run_process(korva_line_binary(), send_args({(dir / "a.txt").string(), "--cancel-stdin"}),
                       options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("batch summary: 1 entries sent"), std::string::npos);
}

TEST_F(TransferSend, BusyFixedPortFallsBackToAnAutomaticPort) {
  start_receiver();
  // Hold a UDP port on every IPv4 address.
  const HeldUdpPort held;
  const std::string port = held.text();
  dir.write("a.txt", "abc");
  auto r = run_process(korva_line_binary(),
                       send_args({(dir / "a.txt").string(), "--bind-port", port}), e2e_env());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("local IPv4 UDP bind port: " + port), std::string::npos);
  EXPECT_NE(r.out.find("WARNING: configured UDP port " + port +
                       " is already in use; retrying with an automatic port"),
            std::string::npos);
  // The newline straight after the port makes the match cover the whole field: an expected 4000 is
  // not satisfied by 40001.
  EXPECT_NE(r.out.find("BIND_PORT_FALLBACK\t" + port + "\n"), std::string::npos) << r.out;
}

// A ticket padded with thousands of made-up addresses still reaches its
// receiver: the sender dials a few, the receiver's own among them, and says
// in one line how many it left out.
TEST_F(TransferSend, ATicketPaddedWithThousandsOfAddressesIsDialledAtAFewAndSaysSo) {
  start_receiver();
  p2p::EndpointAddr padded = p2p::decode_ticket(ticket);
  const size_t own = padded.ip_addrs().size();
  const HeldUdpPort nowhere;  // where the made-up addresses lead
  const auto port = static_cast<uint16_t>(std::stoi(nowhere.text()));
  const uint32_t first = boost::asio::ip::make_address_v4("127.0.1.1").to_uint();
  constexpr size_t kMadeUp = 2500;
  for (uint32_t i = 0; i < kMadeUp; ++i) {
    padded.addrs.insert(p2p::UdpAddr(boost::asio::ip::address_v4(first + i), port));
  }
  ticket = p2p::encode_ticket(padded);
  dir.write("a.txt", "abc");
  auto r = run_process(korva_line_binary(), send_args({(dir / "a.txt").string()}), e2e_env());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The sum is exact only while no made-up address equals one already in the ticket, as inserting
  // a duplicate would not add an entry.
  const size_t listed = own + kMadeUp;
  EXPECT_NE(r.out.find("WARNING: the ticket lists " + std::to_string(listed) +
                       " direct addresses; dialling " + std::to_string(p2p::kMaxDialAddrs) +
                       " of them, " + std::to_string(listed - p2p::kMaxDialAddrs) + " left out\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(dir / "out/a.txt"), "abc");
}

// A ticket that lists only local multicast groups, with no relay to fall
// back on: the send dials none of them and ends with the reason.
TEST_F(TransferSend, ATicketOfMulticastGroupsOnlyEndsWithAClearError) {
  p2p::EndpointAddr groups(p2p::SecretKey::generate().public_key());
  const uint32_t first = boost::asio::ip::make_address_v4("224.0.0.1").to_uint();
  for (uint32_t i = 0; i < 8; ++i) {
    groups.addrs.insert(p2p::UdpAddr(boost::asio::ip::address_v4(first + i), 4000));
  }
  ticket = p2p::encode_ticket(groups);
  dir.write("a.txt", "abc");
  auto r = run_process(korva_line_binary(), send_args({(dir / "a.txt").string()}), e2e_env());
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("no usable direct address for "), std::string::npos)
      << r.out << r.err;
}

}  // namespace
}  // namespace korva::test
