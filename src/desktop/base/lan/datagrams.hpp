#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/lan/lan_state.hpp"

namespace korva::desktop {

inline constexpr uint16_t kLanDiscoveryPort = 47777;
inline constexpr uint32_t kLanDiscoveryGroup = 0xEFFF4D4D;  // 239.255.77.77
inline constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;
// Every datagram is read into a buffer of this size; a longer one is dropped.
inline constexpr size_t kLanReceiveBuffer = 60000;
inline constexpr std::string_view kLanProbe = "KORVALINE_DISCOVER2";
inline constexpr std::string_view kLanAnnouncementMagic = "KORVALINE2";
inline constexpr std::string_view kLanTicketPrefix = "kv1.";

// A nearby device as one valid announcement describes it.
struct LanAnnouncement {
  std::string id;
  std::string name;  // display form
  std::string ticket;
  std::string platform;  // platform key
  std::string model;
  // The endpoint the ticket leads to (64 hex digits): what the device is
  // known by, since the device id is only a claim.
  std::string endpoint_id;
  bool operator==(const LanAnnouncement&) const = default;
};

// The two announcement datagrams of this identity, the "pc" one first.
std::vector<std::string> build_lan_announcements(const LanDiscoveryShared& identity,
                                                 std::string_view model);

// Why a received datagram was not used.
enum class LanDrop {
  own,         // our own id
  not_ours,    // not a datagram of this protocol
  fields,      // wrong field count
  base64,      // a field that is not strict base64url
  utf8,        // bytes that are not UTF-8
  ticket,      // a ticket that does not decode to an endpoint address
  oversized,   // longer than the receive buffer
};
std::string_view lan_drop_name(LanDrop drop);

// Counts of dropped datagrams per reason, shared by the threads of one desktop.
struct LanDropCounters {
  std::atomic<uint64_t> counts[7] = {};
  void add(LanDrop drop) { counts[static_cast<int>(drop)].fetch_add(1); }
  uint64_t get(LanDrop drop) const { return counts[static_cast<int>(drop)].load(); }
};

// A valid announcement of another device, or none (with the reason).
std::optional<LanAnnouncement> parse_lan_announcement(std::string_view bytes,
                                                      std::string_view own_id,
                                                      LanDrop* why = nullptr);

// "mac"/"macos" -> "macos", "linux", "phone"/"android" -> "android", "iphone",
// "ipad", "windows"/"windows_pc" -> "windows_pc", anything else "other".
std::string normalize_platform(std::string_view word);

// An interface's own IPv4 address and its subnet's directed broadcast.
struct BroadcastTarget {
  boost::asio::ip::address_v4 local;
  boost::asio::ip::address_v4 broadcast;
  bool operator==(const BroadcastTarget&) const = default;
};

// What the target list needs to know of one network interface.
struct AdapterInfo {
  bool up = false;
  bool loopback = false;
  std::vector<boost::asio::ip::address_v4> addresses;
  // Prefix address and length.
  std::vector<std::pair<boost::asio::ip::address_v4, unsigned>> prefixes;
};

// Targets of the adapters that are up and not loopback, for prefixes of
// length 1 to 30, in the order found, each pair once.
std::vector<BroadcastTarget> broadcast_targets_of(const std::vector<AdapterInfo>& adapters);

// This machine's interfaces as the target list sees them; empty when they
// cannot be listed.
std::vector<AdapterInfo> list_adapters();
std::vector<BroadcastTarget> list_broadcast_targets();

// Whether `sender` is a loopback address or lies in the prefix of one of the
// adapters' addresses (up or not): a probe is answered only to such senders.
bool is_local_sender(const boost::asio::ip::address_v4& sender,
                     const std::vector<AdapterInfo>& adapters);

// The computer's model for announcements, cleaned; computed once.
const std::string& lan_model_text();

}  // namespace korva::desktop
