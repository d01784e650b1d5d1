#include "p2p/path_router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <variant>

#include "p2p/config.hpp"

namespace korva::p2p {
namespace {

// A peer's announced addresses become paths the router pings: never one no
// peer answers from, however it is written.
TEST(PathRouterCandidates, AnnouncedAddressesNoPeerAnswersFromGetNoPath) {
  boost::asio::io_context io;
  EndpointConfig config;
  config.set_bind_addr_v4(*parse_socket_addr("127.0.0.1:0"));
  config.bind_ipv6 = false;
  PathRouter router(boost::asio::make_strand(io.get_executor()), config,
                    [](auto, const auto&, const auto&) {}, [] {});
  PathRouter::Route route;
  std::vector<std::string> refused = {"255.255.255.255:9", "[::ffff:255.255.255.255]:9",
                                      "0.0.0.0:9",         "[::ffff:0.0.0.0]:9",
                                      "224.0.0.251:5353",  "[::ffff:239.255.255.250]:1900",
                                      "127.0.0.1:0"};
  // This machine's own networks' broadcasts, where it has any.
  for (const auto& b : PathRouter::subnet_broadcasts()) {
    refused.push_back(format_socket_addr(UdpAddr(b, 9)));
    refused.push_back("[::ffff:" + b.to_string() + "]:9");
  }
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(router.add_candidate(route, *parse_socket_addr(text)), std::nullopt);
  }
  EXPECT_TRUE(route.paths.empty());
  // A real address is taken, in either form, as one path.
  const auto peer = router.add_candidate(route, *parse_socket_addr("127.0.0.2:9"));
  ASSERT_TRUE(peer);
  EXPECT_EQ(router.add_candidate(route, *parse_socket_addr("[::ffff:127.0.0.2]:9")), peer);
  ASSERT_EQ(route.paths.size(), 1u);
  EXPECT_EQ(std::get<UdpAddr>(route.paths[0].remote), *parse_socket_addr("127.0.0.2:9"));
}

}  // namespace
}  // namespace korva::p2p
