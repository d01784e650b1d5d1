/*
 * Checks the parsers that find the default gateway in the kernel's IPv4 and IPv6 route tables,
 * using fixed text, and then asks the running system for its local address towards loopback.
 */
#include "platform/route.hpp"

#include <gtest/gtest.h>

namespace korva::platform {
namespace {

TEST(Route, ParsesIpv4DefaultGatewayWithLowestMetric) {
  // IPv4 addresses here are hex in little-endian order: 010200C0 is read from its last byte as C0,
  // 00, 02, 01. Metric 100 beats 600, and the eth1 row, though its metric is 0, must be skipped
  // because its flags lack the gateway bit 0x2.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth1\t00000000\t0A00000A\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";  // no gateway flag
  auto gw = parse_ipv4_default_gateway(table);
  ASSERT_TRUE(gw);
  EXPECT_EQ(gw->to_string(), "192.0.2.1");
  EXPECT_FALSE(parse_ipv4_default_gateway("Iface\tDestination\n"));
  EXPECT_FALSE(parse_ipv4_default_gateway(""));
}

TEST(Route, ParsesIpv6DefaultGateway) {
  // IPv6 addresses are written in reading order. Only the second row has both prefix length 00 and
  // the gateway bit.
  const char* table =
      "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
  auto gw = parse_ipv6_default_gateway(table);
  ASSERT_TRUE(gw);
  EXPECT_EQ(gw->to_string(), "fd00::1");
}

TEST(Route, LocalAddressTowardsLoopback) {
  auto local = local_address_towards(boost::asio::ip::make_address("127.0.0.1"));
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->is_loopback());
}

}  // namespace
}  // namespace korva::platform
