#pragma once

// A text snapshot of the machine's network configuration for transfer logs:
// adapters, IP interfaces, IP addresses, default routes and this process's
// UDP sockets, one section each ("=== adapters ===" ...), every section a
// table with automatic column widths and lines of at most 240 characters.
// Read from the kernel's own files (/sys/class/net, /proc/net, /proc/self/fd)
// and getifaddrs(), so no helper program is started.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korva::platform {

struct NetworkSnapshot {
  std::string output;  // the sections, in order
  std::string errors;  // one line per section that could not be read
  int exit_code = 0;   // non-zero when some section failed
};

NetworkSnapshot take_network_snapshot();

inline constexpr size_t kSnapshotLineWidth = 240;

struct TableColumn {
  std::string name;
  bool right_aligned = false;  // numbers
};

// Header, a dashed rule under each column name, then the rows; columns one
// blank apart, trailing blanks dropped, each line cut to 240 characters.
// Nothing at all for no rows.
std::string format_table(const std::vector<TableColumn>& columns,
                         const std::vector<std::vector<std::string>>& rows);

struct RouteRow {
  std::string iface;
  std::string prefix;    // "0.0.0.0/0", "192.168.1.0/24", "::/0"
  std::string next_hop;  // "0.0.0.0" / "::" when on-link
  uint32_t metric = 0;
  bool is_default = false;
};

// Usable (up, not reject) routes from the text of /proc/net/route and
// /proc/net/ipv6_route.
std::vector<RouteRow> parse_ipv4_routes(std::string_view table);
std::vector<RouteRow> parse_ipv6_routes(std::string_view table);

struct UdpSocketRow {
  std::string local_address;
  uint16_t local_port = 0;
  uint64_t inode = 0;
};

// Sockets of /proc/net/udp (v6 = false) or /proc/net/udp6 (v6 = true).
std::vector<UdpSocketRow> parse_udp_sockets(std::string_view table, bool v6);

struct Ipv6AddressRow {
  std::string iface;
  uint32_t ifindex = 0;
  std::string address;  // link-local ones with "%<ifindex>"
  uint32_t prefix_length = 0;
  std::string state;  // "Preferred", "Tentative", "Deprecated", "Duplicate"
};

// Rows of /proc/net/if_inet6.
std::vector<Ipv6AddressRow> parse_if_inet6(std::string_view table);

// Socket inodes named by the links in a process's fd folder ("socket:[N]").
uint64_t socket_inode_of_link(std::string_view link);

}  // namespace korva::platform
