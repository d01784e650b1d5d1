/*
 * Turns probe messages into datagrams and back, with a truncated HMAC-SHA256 at the end of each. A
 * receiver calls tag_of to learn which connection's Key applies, then decode with that Key; encode
 * is the sending side. Nothing is kept between calls, so matching a Pong to its Ping by tx id is
 * left to the caller. encode and decode must agree byte for byte on the layout, so a change to one
 * needs the same change in the other.
 */
#include "p2p/path_probe.hpp"

#include <gnutls/crypto.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "core/error.hpp"

namespace korva::p2p::probe {

namespace {

// The 2 covers the kind and sender side bytes: 6 + 8 + 2 + 12 = 28, which makes the shortest
// probe, a Ping or Pong, 44 bytes with its MAC.
constexpr size_t kHeaderSize = kMagic.size() + kTagSize + 2 + kTxIdSize;

std::array<uint8_t, kMacSize> mac_of(const Key& key, std::span<const uint8_t> data) {
  std::array<uint8_t, 32> full{};
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.mac_key.data(), key.mac_key.size(), data.data(),
                   data.size(), full.data());
  std::array<uint8_t, kMacSize> out;
  std::copy_n(full.begin(), kMacSize, out.begin());
  return out;
}

// Appends 7 bytes for IPv4 or 19 for IPv6; port 41000 (0xa028) goes out as a0, 28.
void put_addr(std::vector<uint8_t>& out, const UdpAddr& a) {
  if (a.address().is_v4()) {
    out.push_back(4);
    const auto b = a.address().to_v4().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else {
    out.push_back(6);
    const auto b = a.address().to_v6().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  out.push_back(static_cast<uint8_t>(a.port() >> 8));
  out.push_back(static_cast<uint8_t>(a.port() & 0xff));
}

}  // namespace

Key Key::from_exporter(std::span<const uint8_t, kExporterBytes> bytes) {
  Key k;
  std::copy_n(bytes.begin(), kTagSize, k.tag.begin());
  std::copy_n(bytes.begin() + kTagSize, kKeySize, k.mac_key.begin());
  return k;
}

// The length test comes first: it keeps d[0] and the fixed-offset reads in tag_of and decode
// inside the datagram.
bool looks_like_probe(std::span<const uint8_t> d) noexcept {
  return d.size() >= kHeaderSize + kMacSize && d[0] == kMagic[0] &&
         std::memcmp(d.data(), kMagic.data(), kMagic.size()) == 0;
}

std::optional<ConnTag> tag_of(std::span<const uint8_t> d) noexcept {
  if (!looks_like_probe(d)) return std::nullopt;
  ConnTag t;
  std::memcpy(t.data(), d.data() + kMagic.size(), kTagSize);
  return t;
}

std::vector<uint8_t> encode(const Key& key, const Message& m) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + 1 + m.addrs.size() * 19 + kMacSize);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.insert(out.end(), key.tag.begin(), key.tag.end());
  out.push_back(static_cast<uint8_t>(m.kind));
  out.push_back(m.sender_side);
  out.insert(out.end(), m.tx.begin(), m.tx.end());
  if (m.kind == Kind::Addrs) {
    // Addresses past the first 16 are left out silently, since decode refuses a larger count.
    const size_t n = std::min(m.addrs.size(), kMaxAddrs);
    out.push_back(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) put_addr(out, m.addrs[i]);
  }
  // Must come last: the MAC covers every byte before it, magic and tag included.
  const auto mac = mac_of(key, out);
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

std::optional<Message> decode(const Key& key, std::span<const uint8_t> d) {
  if (!looks_like_probe(d)) return std::nullopt;
  const auto body = d.first(d.size() - kMacSize);
  // Another connection's probe is turned away here, before the cost of an HMAC.
  if (std::memcmp(body.data() + kMagic.size(), key.tag.data(), kTagSize) != 0) return std::nullopt;
  const auto mac = mac_of(key, body);
  // Compared in constant time, so timing doesn't reveal how many bytes matched.
  if (CRYPTO_memcmp(mac.data(), d.data() + body.size(), kMacSize) != 0) return std::nullopt;
  Message m;
  size_t pos = kMagic.size() + kTagSize;
  const uint8_t kind = body[pos++];
  m.sender_side = body[pos++];
  if (m.sender_side > 1) return std::nullopt;
  std::memcpy(m.tx.data(), body.data() + pos, kTxIdSize);
  pos += kTxIdSize;
  switch (kind) {
    case static_cast<uint8_t>(Kind::Ping):
    case static_cast<uint8_t>(Kind::Pong):
      m.kind = static_cast<Kind>(kind);
      if (pos != body.size()) return std::nullopt;
      return m;
    case static_cast<uint8_t>(Kind::Addrs):
      break;
    default:
      return std::nullopt;
  }
  m.kind = Kind::Addrs;
  // The count byte itself must be there; a count of 0 is valid and gives an empty list.
  if (pos >= body.size()) return std::nullopt;
  const size_t count = body[pos++];
  if (count > kMaxAddrs) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    if (pos >= body.size()) return std::nullopt;
    const uint8_t family = body[pos++];
    // An unknown family gets length 0 and is refused below; the + 2 there reserves room for the
    // port.
    const size_t len = family == 4 ? 4 : family == 6 ? 16 : 0;
    if (len == 0 || pos + len + 2 > body.size()) return std::nullopt;
    boost::asio::ip::address addr;
    if (family == 4) {
      boost::asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), body.data() + pos, 4);
      addr = boost::asio::ip::address_v4(b);
    } else {
      boost::asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), body.data() + pos, 16);
      addr = boost::asio::ip::address_v6(b);
    }
    pos += len;
    const auto port = static_cast<uint16_t>((body[pos] << 8) | body[pos + 1]);
    pos += 2;
    m.addrs.emplace_back(addr, port);
  }
  // Bytes left over after the last address make the whole message malformed.
  if (pos != body.size()) return std::nullopt;
  return m;
}

TxId new_tx_id() {
  TxId t;
  if (gnutls_rnd(GNUTLS_RND_NONCE, t.data(), t.size()) != 0) {
    throw Error("secure random source failed");
  }
  return t;
}

}  // namespace korva::p2p::probe
