#pragma once

// Path probes: the small datagrams by which two endpoints of a connection
// find and check direct paths (the hole punch) outside QUIC. Every probe
// carries a MAC keyed from the connection's TLS exporter secret, so only the
// two ends of that connection can make one; a datagram that fails the check
// is dropped before it can touch any path.
//
//   magic (6) | conn tag (8) | kind (1) | sender side (1) | tx id (12) | body | MAC (16)
//
// The first magic byte has QUIC's fixed bit clear and STUN's top bits set,
// so a probe is never taken for either. The tag names the connection on the
// receiving endpoint; both ends derive it from the same exporter output.
// Bodies: Ping and Pong none; Addrs a count (u8) and that many addresses,
// each family (4|6) | address (4|16) | port (u16, big-endian).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "p2p/addr.hpp"

namespace korva::p2p::probe {

inline constexpr std::array<uint8_t, 6> kMagic{0x8e, 'k', 'v', 'p', 'r', '1'};
inline constexpr size_t kTagSize = 8;
inline constexpr size_t kTxIdSize = 12;
inline constexpr size_t kMacSize = 16;
inline constexpr size_t kKeySize = 32;
inline constexpr size_t kMaxAddrs = 16;
// What the TLS exporter must give: the tag, then the MAC key.
inline constexpr size_t kExporterBytes = kTagSize + kKeySize;

using ConnTag = std::array<uint8_t, kTagSize>;
using TxId = std::array<uint8_t, kTxIdSize>;

struct Key {
  ConnTag tag{};
  std::array<uint8_t, kKeySize> mac_key{};

  static Key from_exporter(std::span<const uint8_t, kExporterBytes> bytes);
};

enum class Kind : uint8_t { Ping = 1, Pong = 2, Addrs = 3 };

struct Message {
  Kind kind = Kind::Ping;
  uint8_t sender_side = 0;  // 0: the dialler, 1: the acceptor
  TxId tx{};
  std::vector<UdpAddr> addrs;  // Addrs only, at most kMaxAddrs
};

// Cheap first look: the magic is there.
bool looks_like_probe(std::span<const uint8_t> datagram) noexcept;
// The connection tag of something that looks like a probe.
std::optional<ConnTag> tag_of(std::span<const uint8_t> datagram) noexcept;

std::vector<uint8_t> encode(const Key& key, const Message& m);
// None when malformed or when the MAC does not match `key`.
std::optional<Message> decode(const Key& key, std::span<const uint8_t> datagram);

TxId new_tx_id();

}  // namespace korva::p2p::probe
