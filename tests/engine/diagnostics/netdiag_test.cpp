/*
 * Checks the network snapshot from its parts up to its printing: the table formatter, the parsers
 * for the kernel's text tables, a snapshot of the running host, and the lines the engine prints
 * for it. The parser tests use literal table text, so their results don't depend on the machine.
 * The live test does depend on it and needs Linux with a loopback interface named lo. The printing
 * tests replace the real snapshot with a callable that returns, hangs or throws, and compare the
 * captured standard output.
 */
#include "platform/netdiag.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <thread>

#include "engine/diagnostics/network_snapshot.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::diagnostics::testing {
namespace {

using namespace std::chrono_literals;
using platform::NetworkSnapshot;

TEST(SnapshotTable, AutomaticWidthsRightAlignedNumbersAndCutLines) {
  // Without rows the result is empty, so not even the header and its dashes appear.
  EXPECT_EQ(platform::format_table({{"Name"}, {"ifIndex", true}}, {}), "");
  // Each column is as wide as its longest cell or header: enp3s0f1 pads Name to 8, ifIndex stays
  // at 7, and one space separates them. The empty last cell leaves no trailing spaces.
  EXPECT_EQ(platform::format_table({{"Name"}, {"ifIndex", true}, {"Status"}},
                                   {{"lo", "1", "Unknown"}, {"enp3s0f1", "12", ""}}),
            "Name     ifIndex Status\n"
            "----     ------- ------\n"
            "lo             1 Unknown\n"
            "enp3s0f1      12\n");
  // A row of 300 characters is cut to 240. The search starts at size - 2 to step over the final
  // newline, so it finds the one before the last row.
  const auto wide = platform::format_table({{"A"}}, {{std::string(300, 'x')}});
  EXPECT_EQ(wide.substr(wide.rfind('\n', wide.size() - 2) + 1), std::string(240, 'x') + "\n");
}

TEST(SnapshotTables, KernelTablesAreRead) {
  const auto v4 = platform::parse_ipv4_routes(
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "eth1\t00000000\t0102A8C0\t0002\t0\t0\t50\t00000000\t0\t0\t0\n");
  ASSERT_EQ(v4.size(), 2u);  // the route that is not up is left out
  EXPECT_TRUE(v4[0].is_default);
  EXPECT_EQ(v4[0].prefix, "0.0.0.0/0");
  EXPECT_EQ(v4[0].next_hop, "192.168.1.1");
  EXPECT_EQ(v4[0].metric, 100u);
  EXPECT_FALSE(v4[1].is_default);
  EXPECT_EQ(v4[1].prefix, "192.168.1.0/24");

  // Unlike the IPv4 table, addresses are in network byte order and the metric is hex: 00000400 is
  // 1024.
  const auto v6 = platform::parse_ipv6_routes(
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 00000400 00000001 00000000 00450003     eth0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n");
  ASSERT_EQ(v6.size(), 1u);  // the reject route is left out
  EXPECT_TRUE(v6[0].is_default);
  EXPECT_EQ(v6[0].prefix, "::/0");
  EXPECT_EQ(v6[0].next_hop, "fe80::1");
  EXPECT_EQ(v6[0].metric, 1024u);
  EXPECT_EQ(v6[0].iface, "eth0");

  const auto udp4 = platform::parse_udp_sockets(
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode ref pointer drops\n"
      "  12: 0100007F:A1B2 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 98765 2 0000000000000000 0\n",
      false);
  ASSERT_EQ(udp4.size(), 1u);
  EXPECT_EQ(udp4[0].local_address, "127.0.0.1");
  EXPECT_EQ(udp4[0].local_port, 0xA1B2);
  EXPECT_EQ(udp4[0].inode, 98765u);
  // An IPv6 address is four words, each swapped on its own, so the last word 01000000 becomes
  // 00000001 and the whole ::1. Port 1F90 is 8080.
  const auto udp6 = platform::parse_udp_sockets(
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "   3: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 07 "
      "00000000:00000000 00:00000000 00000000     0        0 4242 2 0000000000000000 0\n",
      true);
  ASSERT_EQ(udp6.size(), 1u);
  EXPECT_EQ(udp6[0].local_address, "::1");
  EXPECT_EQ(udp6[0].local_port, 8080);

  // After the address come interface index, prefix length, scope and flags, all hex: 40 is a /64
  // and 80 a /128. Flag 40 marks a tentative address. Only the link-local address gets its
  // interface index as a zone, %2.
  const auto addrs = platform::parse_if_inet6(
      "fe800000000000000000000000000001 02 40 20 80     eth0\n"
      "20010db8000000000000000000000005 02 40 00 40     eth0\n"
      "00000000000000000000000000000001 01 80 10 80       lo\n");
  ASSERT_EQ(addrs.size(), 3u);
  EXPECT_EQ(addrs[0].address, "fe80::1%2");
  EXPECT_EQ(addrs[0].prefix_length, 64u);
  EXPECT_EQ(addrs[0].state, "Preferred");
  EXPECT_EQ(addrs[1].address, "2001:db8::5");
  EXPECT_EQ(addrs[1].state, "Tentative");
  EXPECT_EQ(addrs[2].address, "::1");
  EXPECT_EQ(addrs[2].prefix_length, 128u);

  // Zero stands for a link that names no socket inode.
  EXPECT_EQ(platform::socket_inode_of_link("socket:[98765]"), 98765u);
  EXPECT_EQ(platform::socket_inode_of_link("pipe:[1]"), 0u);
  EXPECT_EQ(platform::socket_inode_of_link("socket:[]"), 0u);
}

TEST(SnapshotTables, LiveSnapshotHasEverySectionAndOurSocket) {
  boost::asio::io_context io;
  // Port 0 lets the kernel choose a free port. The socket has to stay open until the snapshot is
  // taken, or it would not be listed.
  boost::asio::ip::udp::socket sock(
      io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const auto port = std::to_string(sock.local_endpoint().port());
  const auto snap = platform::take_network_snapshot();
  const char* headers[] = {"=== adapters ===", "=== IP interfaces ===", "=== IP addresses ===",
                           "=== default routes ===", "=== process UDP sockets ==="};
  // Each search starts at the previous header, so this checks the order as well as the presence.
  // Afterwards the position is at the last section, the UDP sockets.
  size_t at = 0;
  for (const char* h : headers) {
    auto found = snap.output.find(std::string(h) + "\n", at);
    ASSERT_NE(found, std::string::npos) << h;
    at = found;
  }
  const auto udp = snap.output.substr(at);
  EXPECT_NE(udp.find("127.0.0.1"), std::string::npos) << udp;
  // The space and the newline around the port keep 4567 from matching inside 14567 or 45671.
  EXPECT_NE(udp.find(" " + port + "\n"), std::string::npos) << udp;
  EXPECT_NE(snap.output.find("\nlo "), std::string::npos);
}

struct SnapshotCase {
  const char* name;
  NetworkSnapshot snap;
  std::vector<std::string> lines;
};

TEST(NetworkDiagnostics, LinesByOutcome) {
  // A final newline in the output yields an empty last line, while "x" without one does not. A
  // nonzero third value adds the errors line even when the error text is empty. The byte 0xff is
  // replaced by U+FFFD; its literal is split because a hex escape would otherwise take in the b.
  const std::vector<SnapshotCase> cases = {
      {"success",
       {"=== adapters ===\nrow\n", "", 0},
       {"network snapshot:", "=== adapters ===", "row", ""}},
      {"empty output", {"", "", 0}, {"network snapshot:", ""}},
      {"a section failed",
       {"=== a ===\n", "=== b === no such file\n", 1},
       {"network snapshot:", "=== a ===", "", "network snapshot errors: === b === no such file",
        ""}},
      {"failure without text",
       {"x", "", 2},
       {"network snapshot:", "x", "network snapshot errors: "}},
      {"invalid UTF-8",
       {"a\xff"
        "b",
        "", 0},
       {"network snapshot:",
        "a\xef\xbf\xbd"
        "b"}},
  };
  Runtime rt{2};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StdoutCapture out;
    auto take = [s = c.snap] { return s; };
    rt.block_on(collect_network_diagnostics(5s, take));
    EXPECT_EQ(out.lines(), c.lines);
  }
}

TEST(NetworkDiagnostics, HangOrStartFailureGivesOneUnavailableLine) {
  Runtime rt{2};
  {
    test::StdoutCapture out;
    auto hang = [] {
      std::this_thread::sleep_for(3s);
      return NetworkSnapshot{"late", "", 0};
    };
    const auto start = std::chrono::steady_clock::now();
    // The callable sleeps 3 s, so returning within 2 s shows that the limit ends the wait without
    // waiting for the callable.
    rt.block_on(collect_network_diagnostics(200ms, hang));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(out.lines(),
              std::vector<std::string>{"network snapshot unavailable: timed out after 0.2s"});
  }
  {
    test::StdoutCapture out;
    auto fail = []() -> NetworkSnapshot {
      throw std::system_error(ENOENT, std::generic_category(), "read /proc/net/route");
    };
    rt.block_on(collect_network_diagnostics(5s, fail));
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check. The message after it comes from the C library and is left open.
    EXPECT_EQ(
        lines[0].rfind("network snapshot unavailable: Os { code: 2, kind: NotFound, message: ", 0),
        0u)
        << lines[0];
  }
}

}  // namespace
}  // namespace korva::engine::diagnostics::testing
