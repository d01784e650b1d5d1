/*
 * Finds the default gateway by parsing the text of the kernel's route tables, then asks the socket
 * layer which local address would be used to reach it. default_route ties the steps together: the
 * IPv4 table first, the IPv6 table when that yields no gateway, then the address lookup. The two
 * parsers work on plain text and open no files themselves. Lines that do not parse are skipped,
 * and an unreadable file counts as empty text, so trouble there ends as "no gateway" and not as an
 * error.
 */
#include "platform/route.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace korva::platform {
namespace {

constexpr unsigned kRtfUp = 0x1;
constexpr unsigned kRtfGateway = 0x2;

// The returned views point into `line`, so its text must outlive them. A run of blanks counts as
// one separator: "a \t b" gives "a" and "b" with no empty field between, which keeps the column
// indexes of padded tables stable.
std::vector<std::string_view> split_ws(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave start == i; without the test they would add an empty field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  // A final newline adds no empty line ("a\nb\n" calls f twice), but an empty line in the middle
  // is passed on.
  while (!text.empty()) {
    auto nl = text.find('\n');
    f(text.substr(0, nl));
    // Must come before the remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Sixteen digits fill exactly 64 bits, so longer input is refused. The whole text must be hex
// digits: "0x1" fails because parsing stops at the x.
bool parse_hex(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 16) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

// Two digits per byte, first pair first: a text starting "fe80" sets out[0] = 0xfe and out[1] =
// 0x80. On failure `out` may be partly written.
bool parse_hex16(std::string_view s, std::array<unsigned char, 16>& out) {
  if (s.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint64_t b = 0;
    if (!parse_hex(s.substr(i * 2, 2), b)) return false;
    out[i] = static_cast<unsigned char>(b);
  }
  return true;
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream ss;
  // Copied to the end of the stream, since files under /proc report a size of 0.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::optional<boost::asio::ip::address_v4> parse_ipv4_default_gateway(std::string_view table) {
  std::optional<boost::asio::ip::address_v4> best;
  std::uint64_t best_metric = std::numeric_limits<std::uint64_t>::max();
  bool header = true;
  for_each_line(table, [&](std::string_view line) {
    if (header) {  // column titles
      header = false;
      return;
    }
    auto f = split_ws(line);
    // The mask at index 7 is the last column read.
    if (f.size() < 8) return;
    std::uint64_t dest = 0, gw = 0, flags = 0, metric = 0, mask = 0;
    if (!parse_hex(f[1], dest) || !parse_hex(f[2], gw) || !parse_hex(f[3], flags) ||
        !parse_hex(f[7], mask))
      return;
    // The metric is printed in decimal, unlike the hex columns around it.
    auto [p, ec] = std::from_chars(f[6].data(), f[6].data() + f[6].size(), metric);
    if (ec != std::errc()) return;
    // Destination 0 with mask 0 matches all addresses; a zero gateway means an on-link route,
    // which has no router to name.
    if (dest != 0 || mask != 0 || gw == 0) return;
    if ((flags & kRtfUp) == 0 || (flags & kRtfGateway) == 0) return;
    // Strictly lower wins, so the first of several equal metrics stays.
    if (best && metric >= best_metric) return;
    // The kernel prints the address in host (little-endian) order of a
    // network-order value: the bytes are the dotted quad in memory order.
    auto v = static_cast<std::uint32_t>(gw);
    // For example "0101A8C0" gives v = 0x0101A8C0; its lowest byte 0xC0 comes first, then 0xA8, 1
    // and 1: 192.168.1.1.
    boost::asio::ip::address_v4::bytes_type bytes{
        static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff),
        static_cast<unsigned char>((v >> 16) & 0xff), static_cast<unsigned char>(v >> 24)};
    best = boost::asio::ip::address_v4(bytes);
    best_metric = metric;
  });
  return best;
}

std::optional<boost::asio::ip::address_v6> parse_ipv6_default_gateway(std::string_view table) {
  std::optional<boost::asio::ip::address_v6> best;
  std::uint64_t best_metric = std::numeric_limits<std::uint64_t>::max();
  // This table has no title line, so the first line is parsed as a route.
  for_each_line(table, [&](std::string_view line) {
    auto f = split_ws(line);
    if (f.size() < 10) return;
    std::array<unsigned char, 16> dest{}, hop{};
    std::uint64_t plen = 1, metric = 0, flags = 0;
    if (!parse_hex16(f[0], dest) || !parse_hex(f[1], plen) || !parse_hex16(f[4], hop) ||
        !parse_hex(f[5], metric) || !parse_hex(f[8], flags))
      return;
    if (plen != 0 || dest != std::array<unsigned char, 16>{}) return;
    // An all-zero next hop is an on-link route without a router.
    if (hop == std::array<unsigned char, 16>{}) return;
    if ((flags & kRtfUp) == 0) return;
    if (best && metric >= best_metric) return;
    best = boost::asio::ip::address_v6(hop);
    best_metric = metric;
  });
  return best;
}

std::optional<boost::asio::ip::address> local_address_towards(
    const boost::asio::ip::address& remote) {
  int family = remote.is_v4() ? AF_INET : AF_INET6;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<boost::asio::ip::address> result;
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (remote.is_v4()) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(9);  // any port: connecting a UDP socket sends nothing
    auto b = remote.to_v4().to_bytes();
    // to_bytes() is already in network order, so the bytes are copied unswapped, while the port
    // needs htons.
    std::memcpy(&sa->sin_addr, b.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(9);
    auto b = remote.to_v6().to_bytes();
    std::memcpy(&sa->sin6_addr, b.data(), 16);
    // A link-local target is ambiguous without its interface index.
    sa->sin6_scope_id = remote.to_v6().scope_id();
    len = sizeof(sockaddr_in6);
  }
  // Fails when there is no route to `remote`; the result then stays empty and control still
  // reaches the close below.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
    sockaddr_storage local{};
    socklen_t llen = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) == 0) {
      if (local.ss_family == AF_INET) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&local);
        boost::asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &sa->sin_addr, 4);
        result = boost::asio::ip::address_v4(b);
      } else if (local.ss_family == AF_INET6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&local);
        boost::asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &sa->sin6_addr, 16);
        result = boost::asio::ip::address_v6(b, sa->sin6_scope_id);
      }
    }
  }
  ::close(fd);
  return result;
}

DefaultRoute default_route() {
  DefaultRoute route;
  if (auto v4 = parse_ipv4_default_gateway(read_file("/proc/net/route"))) {
    route.gateway = *v4;
  } else if (auto v6 = parse_ipv6_default_gateway(read_file("/proc/net/ipv6_route"))) {
    route.gateway = *v6;
  }
  // A failed lookup leaves `local` empty but keeps the gateway.
  if (route.gateway) route.local = local_address_towards(*route.gateway);
  return route;
}

}  // namespace korva::platform
