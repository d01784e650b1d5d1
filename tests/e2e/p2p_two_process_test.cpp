// Two endpoints in two processes (tests/e2e/p2p_peer) on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using korva::test::ChildProcess;

// Each test starts an accepting peer, takes its id and port from the line it prints, and runs a
// dialling peer against that address until it ends. Assertions then compare the lines printed by
// both processes and their exit codes, so the peer's output format is part of the contract. Id and
// port stay strings because they are passed straight on as arguments.
struct PeerAddr {
  std::string id;
  std::string port;
};

// Starts an accepting peer and reads the address it prints.
PeerAddr start_acceptor(std::unique_ptr<ChildProcess>& child) {
  // The caller owns the process, so the acceptor outlives this function and its stderr can still
  // be shown when a check fails.
  child = std::make_unique<ChildProcess>(KORVA_P2P_PEER_BIN, std::vector<std::string>{"accept"});
  auto line = child->read_stdout_line(10s);
  PeerAddr a;
  if (!line) return a;
  std::istringstream in(*line);
  std::string tag;
  in >> tag >> a.id >> a.port;
  // A missing line and a line with another tag both end in an empty id, which is what callers test
  // for.
  if (tag != "ADDR") a = {};
  return a;
}

// Blocks until the dialler exits or the timeout passes. The reason is a single argument, so spaces
// in it need no quoting.
korva::test::ProcessResult dial(const PeerAddr& to, int streams, size_t bytes,
                                const std::string& code, const std::string& reason,
                                std::chrono::seconds timeout = 60s) {
  korva::test::ProcessOptions o;
  o.timeout = timeout;
  return korva::test::run_process(
      KORVA_P2P_PEER_BIN,
      {"dial", to.id, to.port, std::to_string(streams), std::to_string(bytes), code, reason}, o);
}

struct TransferCase {
  const char* name;
  int streams;
  size_t bytes;
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class TwoProcessTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TwoProcessTransfer, EveryStreamArrivesIntactAndTheCloseReachesThePeer) {
  const auto& c = GetParam();
  std::unique_ptr<ChildProcess> acceptor;
  const auto addr = start_acceptor(acceptor);
  ASSERT_FALSE(addr.id.empty()) << acceptor->stderr_text();

  const auto r = dial(addr, c.streams, c.bytes, "42", "bye now");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (int i = 0; i < c.streams; ++i) {
    EXPECT_NE(r.out.find("STREAM " + std::to_string(i) + " OK\n"), std::string::npos) << r.out;
  }
  // The dialler learns the acceptor's id, the acceptor the dialler's.
  EXPECT_NE(r.out.find("CONNECTED " + addr.id + "\n"), std::string::npos) << r.out;
  // Both sides see the code and reason, each from its own side.
  EXPECT_NE(r.out.find("LOCAL LocallyClosed 42 bye now\n"), std::string::npos) << r.out;
  // The dialler can exit before the acceptor has noticed the close, so this waits for the line
  // rather than checking once. The acceptor ends by itself after printing it.
  ASSERT_TRUE(acceptor->wait_for_stdout("CLOSED ApplicationClosed 42 bye now\n", 10s))
      << acceptor->stdout_text() << acceptor->stderr_text();
  const auto ended = acceptor->wait(10s);
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
}

// One stream carries 32 MiB; the other case sends 32 streams of 256 KiB, 8 MiB in total, all open
// together.
INSTANTIATE_TEST_SUITE_P(Cases, TwoProcessTransfer,
                         ::testing::Values(TransferCase{"OneStream", 1, 32u << 20},
                                           TransferCase{"ManyStreams", 32, 256u << 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second acceptor only supplies a well-formed id that does not belong to the port being
// dialled. Exit code 2 tells a failed connect from a failed stream, which would give 1, and no
// STREAM line may appear because the dialler returns before opening one.
TEST(TwoProcess, AWrongPinnedIdIsRefusedOnBothSides) {
  std::unique_ptr<ChildProcess> acceptor;
  std::unique_ptr<ChildProcess> other;
  const auto addr = start_acceptor(acceptor);
  const auto stranger = start_acceptor(other);
  ASSERT_FALSE(addr.id.empty());
  ASSERT_FALSE(stranger.id.empty());
  // The acceptor's port, but somebody else's id.
  const auto r = dial({stranger.id, addr.port}, 1, 1024, "0", "x");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("CONNECT-FAILED"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("STREAM"), std::string::npos) << r.out;
  // The acceptor never hands the refused connection to its caller.
  EXPECT_EQ(acceptor->stdout_text().find("CONNECTED"), std::string::npos)
      << acceptor->stdout_text();
}

}  // namespace
