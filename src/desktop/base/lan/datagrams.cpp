/*
 * Builds and parses tab-separated announcement datagrams, and works out from the network
 * interfaces where broadcasts go and which senders are local. Parsing runs from checks on the raw
 * bytes to decoding single fields, and the first failure decides the reported reason. The
 * interface functions share AdapterInfo: list_adapters fills it from the system, and the target
 * list and the sender check work on that data alone.
 */
#include "desktop/base/lan/datagrams.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>

#include "core/base64.hpp"
#include "core/display_text.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "p2p/ticket.hpp"
#include "platform/bios.hpp"

namespace korva::desktop {

using boost::asio::ip::address_v4;

std::vector<std::string> build_lan_announcements(const LanDiscoveryShared& identity,
                                                 std::string_view model) {
  // The six fields are magic, id, name, ticket, platform and model. Name, ticket and model are
  // base64url, so a tab inside them cannot split a field; the id is written as it is and must not
  // contain one.
  const std::string common = std::string(kLanAnnouncementMagic) + "\t" + identity.device_id +
                             "\t" + base64url_encode(identity.device_name) + "\t" +
                             base64url_encode(identity.ticket) + "\t";
  const std::string tail = "\t" + base64url_encode(model);
  return {common + "pc" + tail, common + "windows_pc" + tail};
}

std::string_view lan_drop_name(LanDrop drop) {
  switch (drop) {
    case LanDrop::own:
      return "own";
    case LanDrop::not_ours:
      return "not-ours";
    case LanDrop::fields:
      return "fields";
    case LanDrop::base64:
      return "base64";
    case LanDrop::utf8:
      return "utf8";
    case LanDrop::ticket:
      return "ticket";
    case LanDrop::oversized:
      return "oversized";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "?";
}

namespace {

// Empty fields are kept: "a", two tabs and "b" give three fields, the middle one empty. Even empty
// text gives one field, so fields[0] always exists. The views point into `text` and must not
// outlive it.
std::vector<std::string_view> split_tabs(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    fields.push_back(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Strict base64url to UTF-8 text; none (with the reason) otherwise.
std::optional<std::string> decode_text_field(std::string_view field, LanDrop& why) {
  std::vector<uint8_t> bytes;
  try {
    bytes = base64url_decode(field);
  } catch (const Error&) {
    why = LanDrop::base64;
    return std::nullopt;
  }
  std::string text(bytes.begin(), bytes.end());
  // Bytes can be valid base64url and still not be text, hence the second reason.
  if (!is_valid_utf8(text)) {
    why = LanDrop::utf8;
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<LanAnnouncement> parse_lan_announcement(std::string_view bytes,
                                                      std::string_view own_id, LanDrop* why) {
  LanDrop reason = LanDrop::not_ours;
  const auto drop = [&](LanDrop r) -> std::optional<LanAnnouncement> {
    if (why != nullptr) *why = r;
    return std::nullopt;
  };
  if (bytes.size() > kLanReceiveBuffer) return drop(LanDrop::oversized);
  if (!is_valid_utf8(bytes)) return drop(LanDrop::utf8);
  const auto fields = split_tabs(bytes);
  // The magic is compared before the field count, so another protocol's datagram is reported as
  // not_ours and not as fields.
  if (fields[0] != kLanAnnouncementMagic) return drop(LanDrop::not_ours);
  if (fields.size() != 6) return drop(LanDrop::fields);
  // Our own announcement is dropped before any field is decoded.
  if (fields[1] == own_id) return drop(LanDrop::own);

  const auto raw_name = decode_text_field(fields[2], reason);
  if (!raw_name) return drop(reason);
  const auto ticket = decode_text_field(fields[3], reason);
  if (!ticket) return drop(reason);
  if (!ticket->starts_with(kLanTicketPrefix)) return drop(LanDrop::ticket);
  const auto model = decode_text_field(fields[5], reason);
  if (!model) return drop(reason);
  // The ticket goes to a transfer child later: it has to be an address.
  const auto endpoint = p2p::endpoint_id_of_ticket(*ticket);
  if (!endpoint) return drop(LanDrop::ticket);

  LanAnnouncement a;
  a.id = std::string(fields[1]);
  // The id is passed along with the name, so a.id has to be set first.
  a.name = display_device_name(drop_controls_and_cap(*raw_name, raw_name->size()), a.id);
  a.ticket = *ticket;
  a.platform = normalize_platform(fields[4]);
  a.model = clean_display_text(*model);
  a.endpoint_id = *endpoint;
  return a;
}

// Words are compared exactly, so "Linux" with a capital gives "other".
std::string normalize_platform(std::string_view word) {
  if (word == "mac" || word == "macos") return "macos";
  if (word == "linux") return "linux";
  if (word == "phone" || word == "android") return "android";
  if (word == "iphone") return "iphone";
  if (word == "ipad") return "ipad";
  if (word == "windows" || word == "windows_pc") return "windows_pc";
  return "other";
}

std::vector<BroadcastTarget> broadcast_targets_of(const std::vector<AdapterInfo>& adapters) {
  std::vector<BroadcastTarget> targets;
  for (const AdapterInfo& adapter : adapters) {
    if (!adapter.up || adapter.loopback || adapter.addresses.empty()) continue;
    for (const auto& [prefix, length] : adapter.prefixes) {
      // Lengths 31 and 32 leave no separate broadcast address, and length 0 would shift a 32-bit
      // value by 32, which is undefined.
      if (length < 1 || length > 30) continue;
      const uint32_t mask = ~uint32_t{0} << (32 - length);
      const address_v4 broadcast(prefix.to_uint() | ~mask);
      for (const address_v4& address : adapter.addresses) {
        // An adapter can hold addresses of several subnets; each is paired only with the broadcast
        // of a prefix it lies in.
        if (((address.to_uint() ^ prefix.to_uint()) & mask) != 0) continue;
        const BroadcastTarget target{address, broadcast};
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
          targets.push_back(target);
        }
      }
    }
  }
  return targets;
}

std::vector<AdapterInfo> list_adapters() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<std::string> names;
  std::vector<AdapterInfo> adapters;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // The system lists one entry per address, and an entry may have no address at all.
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    const auto it = std::find(names.begin(), names.end(), ifa->ifa_name);
    // `names` and `adapters` run in parallel. For a new name the index equals the old size, which
    // is the slot push_back fills: with two adapters known, the third gets index 2.
    size_t index = static_cast<size_t>(it - names.begin());
    if (it == names.end()) {
      names.emplace_back(ifa->ifa_name);
      AdapterInfo adapter;
      adapter.up = (ifa->ifa_flags & IFF_UP) != 0 && (ifa->ifa_flags & IFF_RUNNING) != 0;
      adapter.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
      adapters.push_back(adapter);
    }
    // The reference is taken after the push_back, which may move the elements.
    AdapterInfo& adapter = adapters[index];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    // Socket addresses are in network byte order, while address_v4 takes the number in host order.
    const address_v4 address(ntohl(sin->sin_addr.s_addr));
    adapter.addresses.push_back(address);
    if (ifa->ifa_netmask != nullptr) {
      const uint32_t mask =
          ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr);
      const auto length = static_cast<unsigned>(__builtin_popcount(mask));
      const std::pair prefix{address_v4(address.to_uint() & mask), length};
      if (std::find(adapter.prefixes.begin(), adapter.prefixes.end(), prefix) ==
          adapter.prefixes.end()) {
        adapter.prefixes.push_back(prefix);
      }
    }
  }
  ::freeifaddrs(list);
  return adapters;
}

std::vector<BroadcastTarget> list_broadcast_targets() { return broadcast_targets_of(list_adapters()); }

bool is_local_sender(const address_v4& sender, const std::vector<AdapterInfo>& adapters) {
  if (sender.is_loopback()) return true;
  for (const AdapterInfo& adapter : adapters) {
    for (const auto& [prefix, length] : adapter.prefixes) {
      if (length == 0) continue;  // a default route is no local prefix
      const uint32_t mask = length >= 32 ? ~uint32_t{0} : ~uint32_t{0} << (32 - length);
      if (((sender.to_uint() ^ prefix.to_uint()) & mask) == 0) return true;
    }
  }
  return false;
}

const std::string& lan_model_text() {
  // The static is initialised on the first call, even with several threads calling, so the product
  // name is read once.
  static const std::string model = clean_display_text(platform::bios_product_name_raw());
  return model;
}

}  // namespace korva::desktop
