/*
 * Builds a text snapshot of the host's network state from /proc, /sys and the interface calls.
 * take_network_snapshot runs one table function per section; these gather rows, partly through the
 * parse functions, and hand them to format_table. The parsers take text, not paths, and skip lines
 * they cannot read, while a /proc file that cannot be opened throws and ends up as that section's
 * error. Sections share no state and read the system afresh, so two of them can disagree when the
 * network changes in between.
 */
#include "platform/netdiag.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace korva::platform {

namespace {

namespace fs = std::filesystem;

// IPv6 address flags of /proc/net/if_inet6 (linux/if_addr.h).
constexpr unsigned kIfaDadFailed = 0x08;
constexpr unsigned kIfaDeprecated = 0x20;
constexpr unsigned kIfaTentative = 0x40;
// A value of the scope column, not a flag: it equals kIfaDeprecated in number but is compared with
// a different field.
constexpr unsigned kIpv6LinkScope = 0x20;
constexpr unsigned kArphrdLoopback = 772;

// Unlike read_value, this throws when the file does not open, so the failure reaches the
// snapshot's errors. It streams to the end because /proc files report a size of zero.
std::string read_proc_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::system_error(errno, std::generic_category(), "read " + path.string());
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A one-value file of /sys; empty when unreadable (a link that is down has
// no speed, for one).
std::string read_value(const fs::path& path) {
  std::ifstream in(path);
  std::string v;
  if (!in || !std::getline(in, v)) return {};
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

// The views point into `text`, so the caller's buffer must outlive them. A final newline adds no
// empty line: "a\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Splits on runs of whitespace, so the padding of the /proc columns yields no empty fields and
// column numbers stay fixed.
std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

// Accepts 1 to 16 digits, the most that fit 64 bits, so the shift below loses nothing. `out` is
// written on success only. "1F" gives 1 * 16 + 15 = 31.
bool parse_proc_hex(std::string_view text, uint64_t& out) {
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  out = v;
  return true;
}

// The kernel prints a __be32 as a host-order number: storing the number back
// in memory gives the address bytes again.
bool ipv4_from_hex(std::string_view hex, in_addr& addr) {
  uint64_t v;
  if (hex.size() != 8 || !parse_proc_hex(hex, v)) return false;
  // On a little-endian host "0100007F" is the number 0x0100007F, stored as the bytes 7F 00 00 01:
  // 127.0.0.1.
  addr.s_addr = static_cast<uint32_t>(v);
  return true;
}

// 32 hex digits: four such words (udp6), or the 16 bytes in order (routes,
// if_inet6), depending on `words`.
bool ipv6_from_hex(std::string_view hex, in6_addr& addr, bool words) {
  if (hex.size() != 32) return false;
  for (int i = 0; i < 4; ++i) {
    uint64_t v;
    if (!parse_proc_hex(hex.substr(static_cast<size_t>(i) * 8, 8), v)) return false;
    const auto w = static_cast<uint32_t>(v);
    if (words) {
      std::memcpy(&addr.s6_addr[i * 4], &w, 4);
    } else {
      // Takes the highest byte first by shifting 24, 16, 8 and 0 bits, so "fe800000" becomes fe 80
      // 00 00 whatever the host's byte order.
      for (int b = 0; b < 4; ++b) addr.s6_addr[i * 4 + b] = static_cast<uint8_t>(w >> (24 - 8 * b));
    }
  }
  return true;
}

std::string text_of(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::string text_of(const in6_addr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a, buf, sizeof buf);
  return buf;
}

// Counts the leading one bits, stopping at the first zero: 0xFFFFFF00 gives 24. A full mask ends
// too, since the shift brings in zeros, and gives 32. The mask must be in host order, hence the
// ntohl at the callers.
int prefix_of_mask(uint32_t host_order_mask) {
  int n = 0;
  while (host_order_mask & 0x80000000u) {
    ++n;
    host_order_mask <<= 1;
  }
  return n;
}

std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// An unreadable, negative or zero speed gives an empty cell. Only whole thousands turn into Gbps:
// "10000" becomes "10 Gbps", while "2500" stays "2500 Mbps".
std::string link_speed(const std::string& mbps) {
  if (mbps.empty() || mbps[0] == '-') return {};
  const long v = std::strtol(mbps.c_str(), nullptr, 10);
  if (v <= 0) return {};
  if (v % 1000 == 0) return std::to_string(v / 1000) + " Gbps";
  return std::to_string(v) + " Mbps";
}

struct Interface {
  std::string name;
  uint32_t index = 0;
  fs::path sys;
};

std::vector<Interface> interfaces() {
  std::vector<Interface> out;
  // Throws when the folder cannot be listed, which fails the section that asked.
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    Interface i;
    i.name = entry.path().filename().string();
    i.sys = entry.path();
    // An unreadable ifindex is an empty string, which strtoul turns into 0.
    i.index =
        static_cast<uint32_t>(std::strtoul(read_value(i.sys / "ifindex").c_str(), nullptr, 10));
    out.push_back(std::move(i));
  }
  // A directory listing has no promised order; sorting by index keeps the rows steady between
  // snapshots.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return out;
}

uint32_t index_of(const std::string& name) { return if_nametoindex(name.c_str()); }

std::string adapters_table() {
  std::vector<std::vector<std::string>> rows;
  for (const auto& i : interfaces()) {
    std::string description;
    std::error_code ec;
    // The link's last component is the driver's name. An interface without such a link sets `ec`
    // and falls through to the type check.
    const auto driver = fs::read_symlink(i.sys / "device" / "driver", ec);
    if (!ec) {
      description = driver.filename().string();
    } else if (read_value(i.sys / "type") == std::to_string(kArphrdLoopback)) {
      description = "loopback";
    } else {
      description = "virtual";
    }
    rows.push_back({i.name, description, std::to_string(i.index),
                    capitalised(read_value(i.sys / "operstate")),
                    link_speed(read_value(i.sys / "speed"))});
  }
  return format_table(
      {{"Name"}, {"InterfaceDescription"}, {"ifIndex", true}, {"Status"}, {"LinkSpeed"}}, rows);
}

// A family that fails adds its message to `errors` and the routes of the other are still returned;
// the caller decides whether that is fatal.
std::vector<RouteRow> all_routes(std::vector<std::string>& errors) {
  std::vector<RouteRow> routes;
  try {
    routes = parse_ipv4_routes(read_proc_text("/proc/net/route"));
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
  // A missing file means the kernel offers no IPv6 routes and is no error, unlike one that exists
  // but cannot be read.
  if (fs::exists("/proc/net/ipv6_route")) {
    try {
      auto v6 = parse_ipv6_routes(read_proc_text("/proc/net/ipv6_route"));
      routes.insert(routes.end(), v6.begin(), v6.end());
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  return routes;
}

std::string ip_interfaces_table() {
  // Routes only supply the metric here, so a failed read leaves that cell empty instead of costing
  // the whole table.
  std::vector<std::string> ignored;
  const auto routes = all_routes(ignored);
  std::vector<std::vector<std::string>> rows;
  for (const auto& i : interfaces()) {
    const std::string carrier = read_value(i.sys / "carrier");
    // An unreadable carrier comes back empty and so counts as disconnected.
    const std::string state = carrier == "1" ? "Connected" : "Disconnected";
    for (const bool v6 : {false, true}) {
      const fs::path conf =
          fs::path(v6 ? "/proc/sys/net/ipv6/conf" : "/proc/sys/net/ipv4/conf") / i.name;
      if (!fs::exists(conf)) continue;
      // Linux keeps metrics on routes: show the lowest of this interface's.
      std::string metric;
      for (const auto& r : routes) {
        // Route rows carry no family; a colon in the prefix tells IPv6 from IPv4.
        const bool route_v6 = r.prefix.find(':') != std::string::npos;
        if (r.iface != i.name || route_v6 != v6) continue;
        // The empty check has to come first, since stoul throws on an empty string. Metrics 600
        // and then 100 leave "100".
        if (metric.empty() || r.metric < std::stoul(metric)) metric = std::to_string(r.metric);
      }
      // IPv6 keeps an MTU of its own per interface; the IPv4 row shows the device's.
      const std::string mtu = v6 ? read_value(conf / "mtu") : read_value(i.sys / "mtu");
      rows.push_back({i.name, std::to_string(i.index), v6 ? "IPv6" : "IPv4", state, metric, mtu});
    }
  }
  return format_table({{"InterfaceAlias"},
                       {"InterfaceIndex", true},
                       {"AddressFamily"},
                       {"ConnectionState"},
                       {"InterfaceMetric", true},
                       {"NlMtu", true}},
                      rows);
}

std::string ip_addresses_table() {
  std::vector<std::vector<std::string>> rows;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    throw std::system_error(errno, std::generic_category(), "getifaddrs");
  }
  for (auto* a = list; a; a = a->ifa_next) {
    // ifa_addr can be null for an interface without an address. IPv6 entries are left to
    // /proc/net/if_inet6 below, whose flags give the address state.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    in_addr addr{};
    std::memcpy(&addr, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, sizeof addr);
    int prefix = 0;
    if (a->ifa_netmask) {
      in_addr mask{};
      std::memcpy(&mask, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, sizeof mask);
      prefix = prefix_of_mask(ntohl(mask.s_addr));
    }
    rows.push_back({a->ifa_name, std::to_string(index_of(a->ifa_name)), "IPv4", text_of(addr),
                    std::to_string(prefix), "Preferred"});
  }
  freeifaddrs(list);
  if (fs::exists("/proc/net/if_inet6")) {
    for (const auto& r : parse_if_inet6(read_proc_text("/proc/net/if_inet6"))) {
      rows.push_back({r.iface, std::to_string(r.ifindex), "IPv6", r.address,
                      std::to_string(r.prefix_length), r.state});
    }
  }
  return format_table({{"InterfaceAlias"},
                       {"InterfaceIndex", true},
                       {"AddressFamily"},
                       {"IPAddress"},
                       {"PrefixLength", true},
                       {"AddressState"}},
                      rows);
}

std::string default_routes_table() {
  std::vector<std::string> errors;
  const auto routes = all_routes(errors);
  // Here an error is fatal: a table without one family's routes would look as if that family had
  // no default route.
  if (!errors.empty()) throw std::runtime_error(errors.front());
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : routes) {
    if (!r.is_default) continue;
    rows.push_back({r.iface, std::to_string(index_of(r.iface)), r.prefix, r.next_hop,
                    std::to_string(r.metric)});
  }
  return format_table({{"InterfaceAlias"},
                       {"ifIndex", true},
                       {"DestinationPrefix"},
                       {"NextHop"},
                       {"RouteMetric", true}},
                      rows);
}

std::string process_udp_table() {
  // The kernel's UDP tables list sockets beyond this process; the inodes behind our own
  // descriptors pick out ours.
  std::set<uint64_t> inodes;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    // A descriptor can be closed between the listing and this read; it is skipped.
    if (ec) continue;
    // Zero stands for "not a socket". Inodes of other socket kinds get in as well, but match no
    // row of the UDP tables.
    if (auto inode = socket_inode_of_link(target.string())) inodes.insert(inode);
  }
  std::vector<std::vector<std::string>> rows;
  for (const bool v6 : {false, true}) {
    const char* file = v6 ? "/proc/net/udp6" : "/proc/net/udp";
    if (v6 && !fs::exists(file)) continue;
    for (const auto& s : parse_udp_sockets(read_proc_text(file), v6)) {
      if (inodes.count(s.inode)) rows.push_back({s.local_address, std::to_string(s.local_port)});
    }
  }
  return format_table({{"LocalAddress"}, {"LocalPort", true}}, rows);
}

}  // namespace

// Without rows there is no header either, which lets the snapshot leave the section blank. Widths
// are counted in bytes, and a row may have fewer cells than there are columns.
std::string format_table(const std::vector<TableColumn>& columns,
                         const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return {};
  std::vector<size_t> width(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    width[c] = columns[c].name.size();
    for (const auto& row : rows) {
      if (c < row.size()) width[c] = std::max(width[c], row[c].size());
    }
  }
  auto render = [&](const std::function<std::string(size_t)>& cell) {
    std::string line;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) line += ' ';
      std::string v = cell(c);
      // The min keeps the unsigned subtraction from wrapping. In a right-aligned column 7 wide,
      // "2" gets six spaces in front.
      const std::string pad(width[c] - std::min(width[c], v.size()), ' ');
      line += columns[c].right_aligned ? pad + v : v + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Cuts after trailing spaces are gone, so only visible text counts towards the limit.
    if (line.size() > kSnapshotLineWidth) line.resize(kSnapshotLineWidth);
    return line + "\n";
  };
  std::string out = render([&](size_t c) { return columns[c].name; });
  // The dashes are as long as the column's name, not its width; render pads the rest.
  out += render([&](size_t c) { return std::string(columns[c].name.size(), '-'); });
  for (const auto& row : rows) {
    out += render([&](size_t c) { return c < row.size() ? row[c] : std::string(); });
  }
  return out;
}

std::vector<RouteRow> parse_ipv4_routes(std::string_view table) {
  std::vector<RouteRow> out;
  for (auto line : lines_of(table)) {
    const auto f = fields_of(line);
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    if (f.size() < 8 || f[0] == "Iface") continue;
    in_addr dest{}, gw{}, mask{};
    uint64_t flags, metric;
    // Number bases differ by column: addresses, mask and flags are hex, but the metric is decimal
    // here, while the IPv6 table has it in hex.
    if (!ipv4_from_hex(f[1], dest) || !ipv4_from_hex(f[2], gw) || !ipv4_from_hex(f[7], mask) ||
        !parse_proc_hex(f[3], flags) || !(std::istringstream(f[6]) >> metric)) {
      continue;
    }
    // Routes that are not up, or that reject what they match, carry no traffic and are left out.
    if (!(flags & RTF_UP) || (flags & RTF_REJECT)) continue;
    const int prefix = prefix_of_mask(ntohl(mask.s_addr));
    RouteRow r;
    r.iface = f[0];
    r.prefix = text_of(dest) + "/" + std::to_string(prefix);
    r.next_hop = text_of(gw);
    r.metric = static_cast<uint32_t>(metric);
    r.is_default = dest.s_addr == 0 && prefix == 0;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<RouteRow> parse_ipv6_routes(std::string_view table) {
  std::vector<RouteRow> out;
  for (auto line : lines_of(table)) {
    const auto f = fields_of(line);
    // dest plen src plen next_hop metric refcnt use flags iface
    if (f.size() < 10) continue;
    in6_addr dest{}, hop{};
    uint64_t plen, metric, flags;
    // Every number here is hex, the prefix length and metric too: "40" is /64 and "00000400" is
    // metric 1024.
    if (!ipv6_from_hex(f[0], dest, false) || !parse_proc_hex(f[1], plen) ||
        !ipv6_from_hex(f[4], hop, false) || !parse_proc_hex(f[5], metric) ||
        !parse_proc_hex(f[8], flags)) {
      continue;
    }
    if (!(flags & RTF_UP) || (flags & RTF_REJECT)) continue;
    RouteRow r;
    r.iface = f[9];
    r.prefix = text_of(dest) + "/" + std::to_string(plen);
    r.next_hop = text_of(hop);
    r.metric = static_cast<uint32_t>(metric);
    r.is_default = IN6_IS_ADDR_UNSPECIFIED(&dest) && plen == 0;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<UdpSocketRow> parse_udp_sockets(std::string_view table, bool v6) {
  std::vector<UdpSocketRow> out;
  for (auto line : lines_of(table)) {
    const auto f = fields_of(line);
    // sl local_address rem_address st queues tr retrnsmt uid timeout inode ...
    if (f.size() < 10 || f[0] == "sl") continue;
    const auto colon = f[1].find(':');
    if (colon == std::string::npos) continue;
    const std::string_view addr_hex = std::string_view(f[1]).substr(0, colon);
    uint64_t port, inode;
    if (!parse_proc_hex(std::string_view(f[1]).substr(colon + 1), port) || port > 0xffff ||
        !(std::istringstream(f[9]) >> inode)) {
      continue;
    }
    UdpSocketRow r;
    if (v6) {
      in6_addr a{};
      // `true` because this table prints the address as four host-order words; the IPv6 route and
      // address tables print bytes in order.
      if (!ipv6_from_hex(addr_hex, a, true)) continue;
      r.local_address = text_of(a);
    } else {
      in_addr a{};
      if (!ipv4_from_hex(addr_hex, a)) continue;
      r.local_address = text_of(a);
    }
    r.local_port = static_cast<uint16_t>(port);
    r.inode = inode;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Ipv6AddressRow> parse_if_inet6(std::string_view table) {
  std::vector<Ipv6AddressRow> out;
  for (auto line : lines_of(table)) {
    const auto f = fields_of(line);
    // address ifindex prefix_len scope flags name (all hex but the name)
    if (f.size() < 6) continue;
    in6_addr a{};
    uint64_t index, plen, scope, flags;
    if (!ipv6_from_hex(f[0], a, false) || !parse_proc_hex(f[1], index) ||
        !parse_proc_hex(f[2], plen) || !parse_proc_hex(f[3], scope) ||
        !parse_proc_hex(f[4], flags)) {
      continue;
    }
    Ipv6AddressRow r;
    r.iface = f[5];
    r.ifindex = static_cast<uint32_t>(index);
    r.address = text_of(a);
    // A link-local address is ambiguous without its interface, so the index is appended, as in
    // fe80::1%2.
    if (scope == kIpv6LinkScope) r.address += "%" + std::to_string(index);
    r.prefix_length = static_cast<uint32_t>(plen);
    // The order ranks the states when several bits are set: a failed duplicate check wins over
    // tentative, and tentative over deprecated. Flags 60 thus read as Tentative.
    if (flags & kIfaDadFailed) {
      r.state = "Duplicate";
    } else if (flags & kIfaTentative) {
      r.state = "Tentative";
    } else if (flags & kIfaDeprecated) {
      r.state = "Deprecated";
    } else {
      r.state = "Preferred";
    }
    out.push_back(std::move(r));
  }
  return out;
}

uint64_t socket_inode_of_link(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  // The size check asks for at least one character between the brackets, so "socket:[]" gives 0,
  // as does "pipe:[7]". "socket:[12345]" gives 12345.
  if (link.substr(0, prefix.size()) != prefix || link.size() < prefix.size() + 2 ||
      link.back() != ']') {
    return 0;
  }
  uint64_t v = 0;
  for (char c : link.substr(prefix.size(), link.size() - prefix.size() - 1)) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

NetworkSnapshot take_network_snapshot() {
  struct Section {
    const char* header;
    std::string (*table)();
  };
  // The order here is the order in the output.
  static constexpr Section kSections[] = {
      {"=== adapters ===", adapters_table},
      {"=== IP interfaces ===", ip_interfaces_table},
      {"=== IP addresses ===", ip_addresses_table},
      {"=== default routes ===", default_routes_table},
      {"=== process UDP sockets ===", process_udp_table},
  };
  NetworkSnapshot snap;
  for (const auto& section : kSections) {
    snap.output += section.header;
    snap.output += "\n";
    try {
      // The table is complete before anything is appended, so a section that throws leaves its
      // header alone and no half-written rows.
      const std::string table = section.table();
      if (!table.empty()) snap.output += "\n" + table + "\n";
    } catch (const std::exception& e) {
      // A section that cannot be read is reported; the others still run.
      snap.errors += std::string(section.header) + " " + e.what() + "\n";
      // One failed section is enough for exit code 1, and later successes do not reset it.
      snap.exit_code = 1;
    }
  }
  return snap;
}

}  // namespace korva::platform
