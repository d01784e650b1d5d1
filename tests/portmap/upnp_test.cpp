/*
 * Tests UPnP mapping, release and probing against a fake gateway, and the URL and XML parsing on
 * plain strings. A request searches by SSDP, fetches the description, asks for the external
 * address and then adds the mapping; a caller that already has a gateway skips the search. The
 * fake records SOAP actions with their lease, such as "AddPortMapping/7200", so the tests compare
 * the exact order of attempts. The table tests create a new fake for each case, so port, lease and
 * failure settings do not carry over.
 */
#include "portmap/upnp.hpp"

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "portmap_test_util.hpp"
#include "support/fake_gateway_igd.hpp"

namespace korva::portmap {
namespace {

using test::FakeIgd;
using test_util::loopback;
using Strings = std::vector<std::string>;

// Sends the search to the fake's own port on loopback. The 500 ms SOAP deadline bounds the case in
// which the gateway never answers.
UpnpOptions options_for(const FakeIgd& igd) {
  UpnpOptions o;
  o.ssdp_target = {boost::asio::ip::make_address_v4("127.0.0.1"), igd.ssdp_port()};
  o.soap_deadline = std::chrono::milliseconds(500);
  return o;
}

class UpnpTest : public ::testing::Test {
 protected:
  // Without `gateway` the request starts with a search; with one it goes straight to SOAP.
  Result<Mapping, MappingError> request(std::optional<std::uint16_t> preferred,
                                        std::optional<UpnpGateway> gateway = std::nullopt) {
    return rt.block_on(request_upnp_mapping(loopback(), 40000, gateway, preferred, Protocol::Udp,
                                            options_for(igd)));
  }
  // Needs a successful result that holds a UPnP record; check ok() first. The reference points
  // into `r`, so `r` must stay alive while it is used.
  static const UpnpMapping& record(const Result<Mapping, MappingError>& r) {
    return std::get<UpnpMapping>(r.value().record);
  }
  // The counterpart for failed results: `r` must hold an error whose source is a UpnpError.
  static const UpnpError& error(const Result<Mapping, MappingError>& r) {
    return std::get<UpnpError>(r.error().source);
  }

  Runtime rt{2};
  FakeIgd igd;
};

TEST_F(UpnpTest, DiscoversAndMapsPreferredPort) {
  auto r = request(41000);
  ASSERT_TRUE(r.ok()) << r.error().report();
  const auto& m = record(r);
  EXPECT_EQ(m.external_port, 41000);
  EXPECT_EQ(m.external_ip.to_string(), "203.0.113.9");
  // Half of the 7200 s lease that was asked for.
  EXPECT_EQ(m.half_lifetime, std::chrono::seconds(3600));
  EXPECT_EQ(m.gateway.url(), "http://127.0.0.1:" + std::to_string(igd.http_port()) + "/ctl/IPConn");
  // The external address is fetched before the port is added, so an unusable address leaves no
  // mapping behind.
  EXPECT_EQ(igd.actions(), (Strings{"GetExternalIPAddress", "AddPortMapping/7200"}));
  auto call = igd.calls()[1];
  EXPECT_EQ(call.args["NewProtocol"], "UDP");
  EXPECT_EQ(call.args["NewInternalPort"], "40000");
  EXPECT_EQ(call.args["NewInternalClient"], "127.0.0.1");
  EXPECT_EQ(call.args["NewPortMappingDescription"], kUpnpDescription);
  EXPECT_EQ(igd.searches(), 1);

  // A known gateway is used as is: no search.
  auto again = request(41000, m.gateway);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(igd.searches(), 1);
  // Index 2 is the first action of the second request: even with a known gateway the external
  // address is asked for again.
  EXPECT_EQ(igd.actions()[2], "GetExternalIPAddress");

  // The release deletes it; a second release gets the gateway's error back.
  ASSERT_TRUE(rt.block_on(release_upnp_mapping(m, options_for(igd))).ok());
  EXPECT_TRUE(igd.mappings().empty());
  auto gone = rt.block_on(release_upnp_mapping(m, options_for(igd)));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, UpnpError::Kind::RemovePort);
  EXPECT_STREQ(gone.error().display(), "Remove Port");
}

TEST_F(UpnpTest, LeaseFallbacks) {
  // `taken` is a port the gateway already holds, `actions` the full expected order of attempts,
  // and `half` the half lifetime stored in the mapping.
  struct Case {
    const char* name;
    bool permanent_only;
    std::optional<std::uint16_t> taken;
    std::optional<std::uint16_t> preferred;
    Strings actions;
    std::uint16_t port;
    std::chrono::seconds half;
  };
  // The last case combines both fallbacks: 7200 is refused because leases must be permanent, then
  // 41000 with lease 0 is refused because it is taken, and the any-port attempt starts at lease 0
  // without trying 7200 again. Port 47000 is what the fake hands out when it may choose.
  const std::vector<Case> cases = {
      {"permanent only, preferred free",
       true,
       {},
       41000,
       {"GetExternalIPAddress", "AddPortMapping/7200", "AddPortMapping/0"},
       41000,
       kUpnpPermanentHalfLifetime},
      {"permanent only, no preference",
       true,
       {},
       {},
       {"GetExternalIPAddress", "AddAnyPortMapping/7200", "AddAnyPortMapping/0"},
       47000,
       kUpnpPermanentHalfLifetime},
      {"preferred taken",
       false,
       41000,
       41000,
       {"GetExternalIPAddress", "AddPortMapping/7200", "AddAnyPortMapping/7200"},
       47000,
       kUpnpHalfLease},
      {"permanent only, preferred taken",
       true,
       41000,
       41000,
       {"GetExternalIPAddress", "AddPortMapping/7200", "AddPortMapping/0", "AddAnyPortMapping/0"},
       47000,
       kUpnpPermanentHalfLifetime},
  };
  for (const auto& c : cases) {
    FakeIgd fresh;
    fresh.set_permanent_only(c.permanent_only);
    if (c.taken) fresh.take_port(*c.taken);
    test_util::Events events;
    auto r = rt.block_on(request_upnp_mapping(loopback(), 40000, std::nullopt, c.preferred,
                                              Protocol::Udp, options_for(fresh)));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().report();
    EXPECT_EQ(fresh.actions(), c.actions) << c.name;
    EXPECT_EQ(record(r).external_port, c.port) << c.name;
    EXPECT_EQ(record(r).half_lifetime, c.half) << c.name;
    if (c.permanent_only) {
      EXPECT_TRUE(
          events.has("UPnP gateway accepts only permanent leases; retrying with lease duration 0"))
          << c.name;
    }
    // Checked just for the case without permanent leases, where the taken port is the sole reason
    // for the fallback.
    if (c.taken && !c.permanent_only) {
      EXPECT_TRUE(events.has("UPnP preferred-port mapping failed")) << c.name;
    }
  }
}

TEST_F(UpnpTest, Failures) {
  struct Case {
    const char* name;
    std::function<void(FakeIgd&)> setup;
    UpnpError::Kind kind;
    const char* text;
    Strings actions;
  };
  // The expected actions show how far a request got. An empty list means it failed in the search
  // or the description, before any SOAP call; an IPv6 external address stops it before a port is
  // added.
  const std::vector<Case> cases = {
      {"zero port",
       [](FakeIgd& g) { g.set_any_port(0); },
       UpnpError::Kind::ZeroExternalPort,
       "Zero external port",
       {"GetExternalIPAddress", "AddAnyPortMapping/7200"}},
      {"ipv6 external address",
       [](FakeIgd& g) { g.set_external_ip("2001:db8::1"); },
       UpnpError::Kind::NotIpv4,
       "igd device's external ip is ipv6",
       {"GetExternalIPAddress"}},
      {"no gateway answers",
       [](FakeIgd& g) { g.set_ssdp_silent(true); },
       UpnpError::Kind::Io,
       "IO",
       {}},
      {"soap never answered",
       [](FakeIgd& g) { g.set_hang_soap(true); },
       UpnpError::Kind::GetExternalIp,
       "Get external IP",
       {"GetExternalIPAddress"}},
      {"description without the service",
       [](FakeIgd& g) { g.set_description("<root><device></device></root>"); },
       UpnpError::Kind::Search,
       "Search",
       {}},
      {"oversized description",
       [](FakeIgd& g) {
         // A valid description followed by 70000 spaces, so its size is the one thing wrong with
         // it.
         g.set_description(FakeIgd::default_description() + std::string(70000, ' '));
       },
       UpnpError::Kind::Search,
       "Search",
       {}},
  };
  for (const auto& c : cases) {
    FakeIgd fresh;
    c.setup(fresh);
    test_util::Events events;
    // No gateway and no preferred port, so the request goes through the search and then asks for
    // any port.
    auto r = rt.block_on(request_upnp_mapping(loopback(), 40000, std::nullopt, std::nullopt,
                                              Protocol::Udp, options_for(fresh)));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(error(r).kind, c.kind) << c.name;
    EXPECT_STREQ(error(r).display(), c.text) << c.name;
    EXPECT_EQ(fresh.actions(), c.actions) << c.name;
    EXPECT_STREQ(r.error().display(), "UPnP mapping failed");
    EXPECT_TRUE(events.has("UPnP mapping request failed")) << c.name;
  }
}

TEST_F(UpnpTest, SilentSearchTimesOut) {
  igd.set_ssdp_silent(true);
  auto r = request(std::nullopt);
  ASSERT_FALSE(r.ok());
  // The io detail carries both a text and a code, so callers can tell a timeout from other IO
  // errors.
  EXPECT_EQ(error(r).io->text, "UPnP gateway discovery timed out");
  EXPECT_EQ(error(r).io->code, std::errc::timed_out);

  test_util::Events events;
  // The probe turns the same timeout into an empty result and a log line instead of an error.
  EXPECT_FALSE(rt.block_on(probe_upnp(options_for(igd))));
  EXPECT_TRUE(events.has("upnp probe timed out: UPnP gateway discovery timed out"));
}

TEST_F(UpnpTest, DescriptionOnlyFetchedFromTheAnsweringHost) {
  // The answer comes from 127.0.0.1 but names a description on 127.0.0.2.
  FakeIgd elsewhere("127.0.0.2");
  igd.set_location(elsewhere.location());
  auto r = request(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error(r).kind, UpnpError::Kind::Search);
  // Neither host may see a fetch: the foreign location is refused, and it is not replaced by a
  // guess at the answering host.
  EXPECT_EQ(elsewhere.description_fetches(), 0);
  EXPECT_EQ(igd.description_fetches(), 0);
}

TEST_F(UpnpTest, Probe) {
  auto found = rt.block_on(probe_upnp(options_for(igd)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first.control_path, "/ctl/IPConn");
  // Search and description are enough to find the control path, so a probe sends no SOAP action.
  EXPECT_TRUE(igd.actions().empty());
}

TEST(UpnpParsing, ControlUrls) {
  using namespace upnp_detail;
  auto loc = *parse_http_url("http://192.168.1.1:5000/rootDesc.xml");
  // A minimal description with one WANIPConnection service, so that `control` is the one thing
  // that varies.
  auto desc = [](const std::string& control) {
    return "<root><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1"
           "</serviceType><controlURL>" +
           control + "</controlURL></service></root>";
  };
  EXPECT_EQ(control_path_from_description(desc("/ctl"), loc).value(), "/ctl");
  // A relative path is resolved against the description's address: "ctl/x" beside /rootDesc.xml
  // becomes "/ctl/x".
  EXPECT_EQ(control_path_from_description(desc("ctl/x"), loc).value(), "/ctl/x");
  // An absolute URL is accepted when host and port match the description's, and is reduced to its
  // path. Another host or https is refused below.
  EXPECT_EQ(control_path_from_description(desc("http://192.168.1.1:5000/c"), loc).value(), "/c");
  EXPECT_FALSE(control_path_from_description(desc("http://10.0.0.1:5000/c"), loc).ok());
  EXPECT_FALSE(control_path_from_description(desc("https://192.168.1.1/c"), loc).ok());
  // User info in the host part is refused, and so is a port above 65535.
  EXPECT_FALSE(parse_http_url("http://user@host/x"));
  EXPECT_FALSE(parse_http_url("http://host:99999/x"));
  // The brackets belong to the URL syntax and are dropped from the host.
  EXPECT_EQ(parse_http_url("http://[fe80::1]:80/d")->host, "fe80::1");
  // The header name matches in lower case too, and the blanks around the value are trimmed.
  EXPECT_EQ(*ssdp_location("HTTP/1.1 200 OK\r\nlocation:  http://a/b \r\n\r\n"), "http://a/b");
  // The element is found by its local name whatever the prefix, and entities are decoded.
  EXPECT_EQ(*element_text("<a:x>1 &amp; 2</a:x>", "x"), "1 & 2");
}

}  // namespace
}  // namespace korva::portmap
