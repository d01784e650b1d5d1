// A host with two addresses on one interface (as IPv6 hosts with temporary
// addresses have), asked at the one its route does not prefer: the relay's
// STUN answer and a receiver's QUIC packets must leave from the address
// asked, as the asker's NAT lets nothing else in. Two network namespaces
// joined by a veth pair (tests/support/veth-pair); the asking host drops UDP
// that is no answer to what it sent (nftables connection tracking, as a NAT
// does). Needs root, iproute2 and nftables; it builds named namespaces, so it
// runs outside the loopback-only launcher.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "p2p/relay/stun.hpp"
#include "p2p/ticket.hpp"
#include "support/ci_skip.hpp"
#include "support/named_netns.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

ProcessOptions patient() {
  ProcessOptions o;
  o.timeout = 120s;  // a busy machine
  return o;
}

// The two hosts, torn down whatever happens: "a" has a second address.
class TwoAddressLink {
 public:
  TwoAddressLink(std::string prefix, std::string ip)
      : prefix_(std::move(prefix)), ip_(std::move(ip)) {}
  ~TwoAddressLink() { run_process(KORVA_VETH_PAIR, {"down", prefix_}, patient()); }
  TwoAddressLink(const TwoAddressLink&) = delete;
  TwoAddressLink& operator=(const TwoAddressLink&) = delete;

  // Builds it; the error output when that failed.
  std::string up(int family) {
    run_process(KORVA_VETH_PAIR, {"down", prefix_}, patient());  // left by a killed run
    auto r =
        run_process(KORVA_VETH_PAIR, {"up", prefix_, "1500", std::to_string(family)}, patient());
    if (r.exit_code != 0) return r.out + r.err;
    const bool v4 = family == 4;
    const std::string second = v4 ? "10.203.0.3/24" : "fd6b:7600::3/64";
    std::vector<std::string> add{"-n", ns('a'), "addr", "add", second, "dev", prefix_ + "a"};
    if (!v4) add.push_back("nodad");
    r = run_process(ip_, add, patient());
    if (r.exit_code != 0) return r.out + r.err;
    // Host b takes UDP only as answers to what it sent, from where it sent it.
    ProcessOptions o = patient();
    o.stdin_text = fmt::format(R"(table inet nat_like {{
  chain in {{
    type filter hook input priority 0; policy accept;
    iifname "{0}b" ct state established,related accept
    iifname "{0}b" meta l4proto udp drop
  }}
}}
)",
                               prefix_);
    r = run_process(ip_, {"netns", "exec", ns('b'), find_tool("nft"), "-f", "-"}, o);
    if (r.exit_code != 0) return r.out + r.err;
    return {};
  }

  std::string ns(char host) const { return prefix_ + "-" + host; }
  std::vector<std::string> in(char host, const std::string& binary,
                              const std::vector<std::string>& args) const {
    std::vector<std::string> all{"netns", "exec", ns(host), binary};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // The address host a answers host b from when the route chooses.
  std::string preferred_source(const std::string& to) const {
    auto r = run_process(ip_, {"-n", ns('a'), "route", "get", to}, patient());
    std::smatch m;
    static const std::regex src(R"(\bsrc (\S+))");
    return std::regex_search(r.out, m, src) ? m[1].str() : std::string();
  }

  // A UDP socket of host b, made there by a thread that joins its namespace.
  int socket_in_b(int family) const {
    int fd = -1;
    std::thread([&] {
      const int netns = ::open(("/run/netns/" + ns('b')).c_str(), O_RDONLY | O_CLOEXEC);
      if (netns >= 0 && ::setns(netns, CLONE_NEWNET) == 0) {
        fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      }
      if (netns >= 0) ::close(netns);
    }).join();
    return fd;
  }

 private:
  std::string prefix_;
  std::string ip_;
};

struct Family {
  const char* name;
  int family;
  const char* b;             // host b's address
  const char* addresses[2];  // host a's
  const char* relay_listen;
};

void PrintTo(const Family& c, std::ostream* os) { *os << c.name; }

class SeveralAddresses : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    ip_ = find_tool("ip");
    if (auto why = named_netns_unavailable(ip_, "kvsev"); !why.empty()) {
      KORVA_CANNOT_RUN_HERE(why);
    }
    if (find_tool("nft").empty()) KORVA_CANNOT_RUN_HERE("needs nftables (nft)");
    const Family c = GetParam();
    // Namespace and interface names are global: the pid keeps runs apart.
    link_ = std::make_unique<TwoAddressLink>(
        "ks" + std::to_string(::getpid() % 100000) + std::to_string(c.family), ip_);
    const auto failed = link_->up(c.family);
    ASSERT_EQ(failed, "");
    preferred_ = link_->preferred_source(c.b);
    ASSERT_TRUE(preferred_ == c.addresses[0] || preferred_ == c.addresses[1]) << preferred_;
    asked_ = preferred_ == c.addresses[0] ? c.addresses[1] : c.addresses[0];
  }

  std::string ip_;
  std::unique_ptr<TwoAddressLink> link_;
  std::string preferred_;  // host a's route's choice towards b
  std::string asked_;      // the other one, which b asks
};

TEST_P(SeveralAddresses, RelayAnswersStunFromTheAddressAsked) {
  const Family c = GetParam();
  ChildProcess relay(
      ip_, link_->in('a', korva_relay_binary(), {"--listen", c.relay_listen, "--stun-port", "0"}),
      netns_peer("relay"));
  ASSERT_TRUE(relay.wait_for_stderr(")\n", 60s)) << relay.stderr_text();
  const std::string line = relay.stderr_text();
  const auto stun_port = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));

  for (const std::string& to : {preferred_, asked_}) {
    SCOPED_TRACE("asked " + to);
    // A socket of its own: an answer to what another one asked would pass
    // the filter.
    const int fd = link_->socket_in_b(c.family == 4 ? AF_INET : AF_INET6);
    ASSERT_GE(fd, 0);
    const udp::endpoint server(asio::ip::make_address(to), stun_port);
    const auto t = p2p::stun::new_transaction_id();
    const auto request = p2p::stun::make_binding_request(t);
    std::optional<p2p::stun::BindingResponse> answer;
    // UDP: a few tries, each given a few seconds.
    for (int attempt = 0; attempt < 5 && !answer; ++attempt) {
      if (::sendto(fd, request.data(), request.size(), 0, server.data(), server.size()) < 0) {
        ADD_FAILURE() << std::strerror(errno);
        break;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 3000) != 1) continue;
      std::array<uint8_t, 1500> buf;
      udp::endpoint from;
      socklen_t len = static_cast<socklen_t>(from.capacity());
      const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, from.data(), &len);
      if (n <= 0) continue;
      from.resize(len);
      EXPECT_EQ(from, server);
      answer = p2p::stun::parse_binding_response(
          std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    ASSERT_TRUE(answer) << "no answer came from " << to << " (the route prefers " << preferred_
                        << ")";
    EXPECT_EQ(answer->transaction, t);
    EXPECT_EQ(answer->mapped.address(), asio::ip::make_address(c.b));
  }
}

TEST_P(SeveralAddresses, SendToTheAddressTheRouteDoesNotPreferCompletes) {
  ScratchDir dir;
  const auto out = dir.mkdir("out");
  const std::string content(256 << 10, 'k');
  const auto file = dir.write("payload.bin", content);

  ChildProcess receiver(
      ip_, link_->in('a', korva_line_binary(), {"recv", "--out", out.string(), "--no-relay"}),
      netns_peer("receiver"));
  std::string ticket;
  ASSERT_NO_FATAL_FAILURE(read_ticket(receiver, ticket));
  // The sender knows the receiver only by the address it was not asked from.
  const auto full = p2p::decode_ticket(ticket);
  p2p::EndpointAddr narrowed(full.id);
  for (const auto& a : full.ip_addrs()) {
    if (a.address() == asio::ip::make_address(asked_)) narrowed.addrs.insert(a);
  }
  ASSERT_EQ(narrowed.addrs.size(), 1u) << "the ticket lacks " << asked_ << ": " << full.to_json();

  ChildProcess sender(
      ip_,
      link_->in('b', korva_line_binary(),
                {"send", p2p::encode_ticket(narrowed), file.string(), "--no-relay"}),
      netns_peer("sender"));
  auto sent = sender.wait(120s);
  ASSERT_EQ(sent.exit_code, 0) << (sent.timed_out ? "the transfer stalled" : "") << "\nsender:\n"
                               << sent.out << sent.err << "\nreceiver:\n"
                               << receiver.stdout_text() << receiver.stderr_text();
  auto received = receiver.wait(60s);
  EXPECT_NE(received.out.find("result: hash OK"), std::string::npos) << received.out;
  EXPECT_TRUE(read_file(out / "payload.bin") == content) << "the file did not arrive intact";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SeveralAddresses,
    ::testing::Values(Family{"ipv4", 4, "10.203.0.2", {"10.203.0.1", "10.203.0.3"}, "0.0.0.0:0"},
                      Family{
                          "ipv6", 6, "fd6b:7600::2", {"fd6b:7600::1", "fd6b:7600::3"}, "[::]:0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korva::test
