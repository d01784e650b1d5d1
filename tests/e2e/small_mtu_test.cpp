// Transfers over a link that carries smaller packets than Ethernet (a VPN, a
// tunnel, a mobile network), and over one whose MTU drops under way: two
// network namespaces joined by a veth pair (tests/support/veth-pair), `recv`
// in one and `send --no-relay` in the other. Each file must arrive whole.
// Needs root and iproute2; it builds named namespaces, so it runs outside
// the loopback-only launcher.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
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

ProcessOptions slow() {
  ProcessOptions o;
  o.timeout = 180s;  // a busy machine
  return o;
}

// The two hosts for one case, torn down whatever happens.
class Link {
 public:
  explicit Link(std::string prefix) : prefix_(std::move(prefix)) {}
  ~Link() { veth({"down", prefix_}); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  static ProcessResult veth(const std::vector<std::string>& args) {
    return run_process(KORVA_VETH_PAIR, args, slow());
  }
  // Left behind by a killed run with the same pid: it goes first.
  ProcessResult up(int mtu, int family) {
    veth({"down", prefix_});
    return veth({"up", prefix_, std::to_string(mtu), std::to_string(family)});
  }
  std::vector<std::string> in(char host, const std::vector<std::string>& args) const {
    std::vector<std::string> all{"netns", "exec", prefix_ + "-" + host, korva_line_binary()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  const std::string& prefix() const { return prefix_; }

  // Bytes the sending host has put on the link so far.
  uint64_t sent_bytes(const std::string& ip) const {
    auto r = run_process(ip, {"netns", "exec", prefix_ + "-b", "cat",
                              "/sys/class/net/" + prefix_ + "b/statistics/tx_bytes"},
                         slow());
    return r.exit_code == 0 ? std::stoull(r.out) : 0;
  }

 private:
  std::string prefix_;
};

struct MtuCase {
  const char* name;
  int family;
  int mtu;
  int lowered_to;  // 0: the MTU stays
  size_t mib;
};

void PrintTo(const MtuCase& c, std::ostream* os) { *os << c.name; }

class SmallMtu : public ::testing::TestWithParam<MtuCase> {};

TEST_P(SmallMtu, FileArrivesWhole) {
  const MtuCase c = GetParam();
  const std::string ip = find_tool("ip");
  if (auto why = named_netns_unavailable(ip, "kvmtu"); !why.empty()) KORVA_CANNOT_RUN_HERE(why);

  ScratchDir dir;
  const auto out = dir.mkdir("out");
  std::string content(c.mib << 20, '\0');
  std::mt19937_64 rng(static_cast<uint64_t>(c.mtu));
  for (size_t i = 0; i + 8 <= content.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(content.data() + i, &v, 8);
  }
  const auto file = dir.write("payload.bin", content);

  // Namespace and interface names are global: the pid keeps runs apart.
  Link link("km" + std::to_string(::getpid() % 100000) + std::to_string(c.family) +
            std::to_string(c.lowered_to ? 0 : c.mtu));
  auto built = link.up(c.mtu, c.family);
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  if (c.lowered_to) {
    // Slow enough that the drop lands well inside the transfer.
    auto held = Link::veth({"rate", link.prefix(), "100mbit"});
    ASSERT_EQ(held.exit_code, 0) << held.out << held.err;
  }

  ChildProcess receiver(ip, link.in('a', {"recv", "--out", out.string(), "--no-relay"}),
                        netns_peer("mtu receiver"));
  std::string ticket;
  ASSERT_NO_FATAL_FAILURE(read_ticket(receiver, ticket));

  ChildProcess sender(ip, link.in('b', {"send", ticket, file.string(), "--no-relay"}),
                      netns_peer("mtu sender"));
  if (c.lowered_to) {
    // Once a few MiB have gone, the route narrows under the transfer.
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (link.sent_bytes(ip) < (2u << 20) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    auto lowered = Link::veth({"mtu", link.prefix(), std::to_string(c.lowered_to)});
    ASSERT_EQ(lowered.exit_code, 0) << lowered.out << lowered.err;
    EXPECT_LT(link.sent_bytes(ip), content.size()) << "the MTU dropped only after the transfer";
  }
  auto sent = sender.wait(180s);
  ASSERT_EQ(sent.exit_code, 0) << (sent.timed_out ? "the transfer stalled" : "") << "\nsender:\n"
                               << sent.out << sent.err << "\nreceiver:\n"
                               << receiver.stdout_text() << receiver.stderr_text();
  EXPECT_NE(sent.out.find("batch result: receiver verdict OK"), std::string::npos) << sent.out;
  auto received = receiver.wait(60s);
  EXPECT_NE(received.out.find("result: hash OK"), std::string::npos) << received.out;
  EXPECT_TRUE(read_file(out / "payload.bin") == content) << "the file did not arrive intact";
  std::printf("%s: sender took %lld ms\n", c.name, static_cast<long long>(sent.elapsed.count()));
}

INSTANTIATE_TEST_SUITE_P(Links, SmallMtu,
                         ::testing::Values(MtuCase{"ipv4_1420", 4, 1420, 0, 8},
                                           MtuCase{"ipv4_1280", 4, 1280, 0, 8},
                                           MtuCase{"ipv6_1420", 6, 1420, 0, 8},
                                           MtuCase{"ipv6_1280", 6, 1280, 0, 8},
                                           MtuCase{"ipv4_1500_lowered_to_1280", 4, 1500, 1280, 16},
                                           MtuCase{"ipv6_1500_lowered_to_1280", 6, 1500, 1280, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korva::test
