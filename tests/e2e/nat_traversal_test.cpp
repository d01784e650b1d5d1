// A transfer between two hosts that sit behind two NAT routers, on a private
// internet of network namespaces built by tests/support/nat-lab: behind easy
// NATs the hole punch must give a direct path, behind hard NATs the file must
// still arrive, over the relay. Needs root, iproute2 and nftables; it builds
// named namespaces, so it runs outside the loopback-only launcher.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/ci_skip.hpp"
#include "support/named_netns.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRelayHost = "10.201.3.2";
constexpr size_t kFileSize = 8 << 20;

// Why this machine cannot host the lab; empty when it can.
std::string lab_unavailable(const std::string& ip) {
  if (auto why = named_netns_unavailable(ip, "kvprobe"); !why.empty()) return why;
  if (find_tool("nft").empty()) return "needs nftables (nft)";
  return {};
}

// The lab for one test, torn down whatever happens.
class NatLab {
 public:
  NatLab(std::string prefix, std::string ip) : prefix_(std::move(prefix)), ip_(std::move(ip)) {}
  ~NatLab() { run_process(KORVA_NAT_LAB, {"down", prefix_}, slow()); }
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  // A lab left behind by a killed run with the same pid goes first.
  ProcessResult up(const std::string& mode) {
    run_process(KORVA_NAT_LAB, {"down", prefix_}, slow());
    return run_process(KORVA_NAT_LAB, {"up", prefix_, mode}, slow());
  }

  // `binary args...` inside the namespace PREFIX-`host`.
  std::vector<std::string> in(const std::string& host, const std::string& binary,
                              const std::vector<std::string>& args) const {
    std::vector<std::string> all{"netns", "exec", prefix_ + "-" + host, binary};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  const std::string& ip() const { return ip_; }

 private:
  // Building a lab runs dozens of ip and nft commands; a busy machine can
  // take far longer than the usual process limit.
  static ProcessOptions slow() {
    ProcessOptions o;
    o.timeout = std::chrono::seconds(180);
    return o;
  }

  std::string prefix_;
  std::string ip_;
};

struct NatCase {
  const char* mode;
  // What the sender's result line must say about the path it ended on.
  const char* path_result;
};

void PrintTo(const NatCase& c, std::ostream* os) { *os << c.mode; }

class NatTraversal : public ::testing::TestWithParam<NatCase> {};

TEST_P(NatTraversal, FileArrivesOnTheExpectedPath) {
  const NatCase c = GetParam();
  const std::string ip = find_tool("ip");
  if (auto why = lab_unavailable(ip); !why.empty()) KORVA_CANNOT_RUN_HERE(why);

  ScratchDir dir;
  const auto out = dir.mkdir("out");
  std::string content(kFileSize, '\0');
  std::mt19937 rng(7);
  for (auto& ch : content) ch = static_cast<char>(rng());
  const auto file = dir.write("payload.bin", content);

  // Namespace and interface names are global: the pid keeps runs apart.
  NatLab lab("kn" + std::to_string(::getpid() % 100000) + c.mode[0], ip);
  auto lab_up = lab.up(c.mode);
  ASSERT_EQ(lab_up.exit_code, 0) << lab_up.out << lab_up.err;

  ChildProcess relay(ip,
                     lab.in("relay", korva_relay_binary(),
                            {"--listen", std::string(kRelayHost) + ":0", "--stun-port", "3478"}));
  ASSERT_TRUE(relay.wait_for_stderr(")\n", 10s)) << relay.stderr_text();
  std::smatch m;
  const std::string relay_line = relay.stderr_text();
  ASSERT_TRUE(std::regex_search(relay_line, m, std::regex(R"(listening on (http://[0-9.]+:\d+/))")))
      << relay_line;
  const std::string relay_url = m[1];

  ChildProcess receiver(
      ip,
      lab.in("h1", korva_line_binary(), {"recv", "--out", out.string(), "--relay-url", relay_url}),
      netns_peer("nat receiver"));
  std::string ticket;
  ASSERT_NO_FATAL_FAILURE(read_ticket(receiver, ticket));

  auto sent = run_process(
      ip,
      lab.in("h2", korva_line_binary(), {"send", ticket, file.string(), "--relay-url", relay_url}),
      netns_peer("nat sender"));
  ASSERT_EQ(sent.exit_code, 0) << "sender:\n"
                               << sent.out << sent.err << "\nreceiver:\n"
                               << receiver.stdout_text() << receiver.stderr_text();
  EXPECT_NE(sent.out.find("batch result: receiver verdict OK"), std::string::npos) << sent.out;
  EXPECT_NE(sent.out.find(c.path_result), std::string::npos) << "expected " << c.path_result << "\n"
                                                             << sent.out;
  auto received = receiver.wait(30s);
  EXPECT_TRUE(read_file(out / "payload.bin") == content) << "the file did not arrive intact";
  EXPECT_NE(received.out.find("result: hash OK"), std::string::npos) << received.out;
  EXPECT_FALSE(received.timed_out) << "the receiver did not end after its transfer";
  std::printf("%s NAT: sender took %lld ms, receiver %lld ms\n", c.mode,
              static_cast<long long>(sent.elapsed.count()),
              static_cast<long long>(received.elapsed.count()));
}

INSTANTIATE_TEST_SUITE_P(Nats, NatTraversal,
                         ::testing::Values(NatCase{"easy", "current_path=DIRECT"},
                                           NatCase{"hard", "ever_direct=false current_path=RELAY"}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace korva::test
