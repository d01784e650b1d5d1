/*
 * Feeds hand-written probe results for one or two relays to assemble_net_report and compares the
 * summary it derives. No network is involved, so each row of the table fixes exactly which answers
 * came back. A final check covers the order of the latency list.
 */
#include "p2p/net_report_probes.hpp"

#include <gtest/gtest.h>

namespace korva::p2p {
namespace {

using std::chrono::microseconds;

UdpAddr addr(const char* a, uint16_t port) { return {boost::asio::ip::make_address(a), port}; }

TEST(NetReportAssembly, DerivesFlagsAddressesMappingAndPreferredRelay) {
  const auto r1 = RelayUrl::parse("https://r1.example/");
  const auto r2 = RelayUrl::parse("https://r2.example/");
  const auto me = addr("203.0.113.7", 41641);
  // Differs from me only in the port, which is enough to count as another mapping.
  const auto me_other_port = addr("203.0.113.7", 50000);
  const auto me6 = addr("2001:db8::7", 41641);

  // An unset varies flag means unknown, not false: it takes answers from two destinations of one
  // family to decide. The last case has two for IPv4 but one for IPv6, so only varies_v4 is set.
  // Its five latencies are three from r1 and two from r2.
  struct Case {
    const char* name;
    std::vector<RelayProbeResult> results;
    bool v4, v6;
    std::optional<bool> varies_v4, varies_v6;
    std::optional<RelayUrl> preferred;
    std::optional<UdpAddr> global_v4, global_v6;
    size_t latencies;
  } cases[] = {
      {"nothing answered", {{r1}, {r2}}, false, false, {}, {}, {}, {}, {}, 0},
      {"https only",
       {{r1, microseconds(900)}, {r2, microseconds(400)}},
       false,
       false,
       {},
       {},
       r2,
       {},
       {},
       2},
      {"one destination: mapping unknown",
       {{r1, microseconds(900), microseconds(800), {}, addr("198.51.100.1", 3478), {}, me}},
       true,
       false,
       {},
       {},
       r1,
       me,
       {},
       2},
      {"two destinations, same mapping",
       {{r1, microseconds(900), microseconds(800), {}, addr("198.51.100.1", 3478), {}, me},
        {r2, microseconds(500), microseconds(450), {}, addr("198.51.100.2", 3478), {}, me}},
       true,
       false,
       false,
       {},
       r2,
       me,
       {},
       4},
      {"two destinations, different mapping; v6 too",
       {{r1, microseconds(300), microseconds(200), microseconds(250), addr("198.51.100.1", 3478),
         addr("2001:db8::1", 3478), me, me6},
        {r2,
         microseconds(500),
         microseconds(450),
         {},
         addr("198.51.100.2", 3478),
         {},
         me_other_port}},
       true,
       true,
       true,
       {},
       r1,
       me,
       me6,
       5},
  };
  for (const auto& c : cases) {
    const auto r = assemble_net_report(c.results);
    EXPECT_EQ(r.udp_v4, c.v4) << c.name;
    EXPECT_EQ(r.udp_v6, c.v6) << c.name;
    EXPECT_EQ(r.mapping_varies_by_dest_v4, c.varies_v4) << c.name;
    EXPECT_EQ(r.mapping_varies_by_dest_v6, c.varies_v6) << c.name;
    // The relay with the lower latencies is expected: with HTTPS alone, r2 at 400 microseconds
    // beats r1 at 900.
    EXPECT_EQ(r.preferred_relay, c.preferred) << c.name;
    EXPECT_EQ(r.global_v4, c.global_v4) << c.name;
    EXPECT_EQ(r.global_v6, c.global_v6) << c.name;
    EXPECT_EQ(r.relay_latencies.size(), c.latencies) << c.name;
  }
  // Latencies come grouped by kind: IPv4, IPv6, then HTTPS.
  const auto last = assemble_net_report(cases[4].results);
  std::vector<std::string> kinds;
  for (const auto& l : last.relay_latencies) kinds.push_back(l.probe);
  EXPECT_EQ(kinds, (std::vector<std::string>{"udp_v4", "udp_v4", "udp_v6", "https", "https"}));
}

}  // namespace
}  // namespace korva::p2p
