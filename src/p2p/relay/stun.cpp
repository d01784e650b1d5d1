/*
 * Builds and parses STUN Binding messages, which tell an endpoint the address its packets appear
 * to come from. The requester sends a fresh transaction id; the response echoes it beside the
 * XORed address. The response parser returns that id without matching it to a request, so the
 * caller has to compare. Both parsers start with checked_type, which makes later header reads stay
 * in bounds, and answer malformed input with nullopt instead of throwing.
 */
#include "p2p/relay/stun.hpp"

#include <openssl/rand.h>

#include <cstring>

#include "core/error.hpp"

namespace korva::p2p::stun {

namespace {

namespace ip = boost::asio::ip;

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kAttrMappedAddress = 0x0001;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;
constexpr size_t kMaxMessage = 1280;

uint16_t u16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  put_u16(out, static_cast<uint16_t>(v >> 16));
  put_u16(out, static_cast<uint16_t>(v));
}

std::vector<uint8_t> header(uint16_t type, uint16_t length, const TransactionId& t) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + length);
  put_u16(out, type);
  put_u16(out, length);
  put_u32(out, kMagicCookie);
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

// Header checks shared by requests and responses; returns the message type.
std::optional<uint16_t> checked_type(std::span<const uint8_t> d) {
  if (!is_stun_message(d)) return std::nullopt;
  // The length field does not count the header, and the sum must match exactly, so trailing bytes
  // are refused.
  if (kHeaderSize + u16(d, 2) != d.size()) return std::nullopt;
  return u16(d, 0);
}

// The id follows type, length and cookie (2 + 2 + 4 bytes); the caller has already checked the
// size.
TransactionId transaction_of(std::span<const uint8_t> d) {
  TransactionId t;
  std::memcpy(t.data(), d.data() + 8, t.size());
  return t;
}

// Dual-stack sockets report IPv4 peers as ::ffff:a.b.c.d; unwrapping them lets the same address
// compare equal in either form.
ip::udp::endpoint normalised(ip::address a, uint16_t port) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  }
  return {a, port};
}

std::optional<ip::udp::endpoint> read_address(std::span<const uint8_t> v, bool xored,
                                              const TransactionId& t) {
  if (v.size() < 4) return std::nullopt;
  const uint8_t family = v[1];
  uint16_t port = u16(v, 2);
  std::array<uint8_t, 16> mask{};
  const uint32_t cookie = kMagicCookie;
  mask[0] = static_cast<uint8_t>(cookie >> 24);
  mask[1] = static_cast<uint8_t>(cookie >> 16);
  mask[2] = static_cast<uint8_t>(cookie >> 8);
  mask[3] = static_cast<uint8_t>(cookie);
  // The mask is the cookie followed by the transaction id, 16 bytes in all; IPv4 uses just the
  // cookie part.
  std::memcpy(mask.data() + 4, t.data(), t.size());
  // Port 0x1234 travels as 0x1234 ^ 0x2112 = 0x3326, and the same XOR restores it.
  if (xored) port ^= static_cast<uint16_t>(cookie >> 16);
  // Four bytes of family and port plus four of address; a family with the wrong length ends in
  // nullopt.
  if (family == 0x01 && v.size() == 8) {
    ip::address_v4::bytes_type b;
    for (size_t i = 0; i < 4; ++i) b[i] = v[4 + i] ^ (xored ? mask[i] : 0);
    return normalised(ip::address_v4(b), port);
  }
  if (family == 0x02 && v.size() == 20) {
    ip::address_v6::bytes_type b;
    for (size_t i = 0; i < 16; ++i) b[i] = v[4 + i] ^ (xored ? mask[i] : 0);
    return normalised(ip::address_v6(b), port);
  }
  return std::nullopt;
}

}  // namespace

TransactionId new_transaction_id() {
  TransactionId t;
  // RAND_bytes reports success only as 1; on failure the id would not be random, so none is
  // returned.
  if (RAND_bytes(t.data(), static_cast<int>(t.size())) != 1) {
    throw Error("secure random source failed");
  }
  return t;
}

// The size check comes first because the reads after it need a full header. The two top bits must
// be clear, and the length a multiple of four as attributes are padded.
bool is_stun_message(std::span<const uint8_t> d) {
  if (d.size() < kHeaderSize || d.size() > kMaxMessage) return false;
  if ((d[0] & 0xc0) != 0) return false;
  if ((u16(d, 2) & 3) != 0) return false;
  return u16(d, 4) == (kMagicCookie >> 16) && u16(d, 6) == (kMagicCookie & 0xffff);
}

std::vector<uint8_t> make_binding_request(const TransactionId& t) {
  return header(kBindingRequest, 0, t);
}

std::optional<TransactionId> parse_binding_request(std::span<const uint8_t> d) {
  auto type = checked_type(d);
  if (!type || *type != kBindingRequest) return std::nullopt;
  return transaction_of(d);
}

std::vector<uint8_t> make_binding_response(const TransactionId& t,
                                           const ip::udp::endpoint& mapped) {
  // Normalised before the size is chosen, so a mapped IPv4 peer gets the 8-byte value, not the
  // 20-byte one.
  const auto addr = normalised(mapped.address(), mapped.port());
  const bool v4 = addr.address().is_v4();
  const uint16_t value_len = v4 ? 8 : 20;
  // The body is one attribute: 4 + 8 = 12 bytes for IPv4, 4 + 20 = 24 for IPv6. Both are multiples
  // of four, so no padding follows.
  auto out = header(kBindingSuccess, static_cast<uint16_t>(4 + value_len), t);
  put_u16(out, kAttrXorMappedAddress);
  put_u16(out, value_len);
  out.push_back(0);
  out.push_back(v4 ? 0x01 : 0x02);
  put_u16(out, static_cast<uint16_t>(addr.port() ^ (kMagicCookie >> 16)));
  // Must equal the mask in read_address, or the address decodes wrongly.
  std::array<uint8_t, 16> mask{};
  mask[0] = 0x21;
  mask[1] = 0x12;
  mask[2] = 0xA4;
  mask[3] = 0x42;
  std::memcpy(mask.data() + 4, t.data(), t.size());
  if (v4) {
    auto b = addr.address().to_v4().to_bytes();
    for (size_t i = 0; i < 4; ++i) out.push_back(b[i] ^ mask[i]);
  } else {
    auto b = addr.address().to_v6().to_bytes();
    for (size_t i = 0; i < 16; ++i) out.push_back(b[i] ^ mask[i]);
  }
  return out;
}

std::optional<BindingResponse> parse_binding_response(std::span<const uint8_t> d) {
  auto type = checked_type(d);
  if (!type || *type != kBindingSuccess) return std::nullopt;
  const auto t = transaction_of(d);
  std::optional<ip::udp::endpoint> xor_mapped, plain_mapped;
  size_t at = kHeaderSize;
  while (at < d.size()) {
    if (d.size() - at < 4) return std::nullopt;
    const uint16_t attr = u16(d, at);
    const size_t len = u16(d, at + 2);
    // Attributes are padded to four bytes: a length of 5 advances by 8, while the value keeps its
    // 5 bytes.
    const size_t padded = (len + 3) & ~size_t{3};
    if (d.size() - at - 4 < padded) return std::nullopt;
    auto value = d.subspan(at + 4, len);
    // The first attribute of a kind counts and repeats are skipped, as are unknown ones; an
    // unreadable first address rejects the whole message.
    if (attr == kAttrXorMappedAddress && !xor_mapped) {
      xor_mapped = read_address(value, true, t);
      if (!xor_mapped) return std::nullopt;
    } else if (attr == kAttrMappedAddress && !plain_mapped) {
      plain_mapped = read_address(value, false, t);
      if (!plain_mapped) return std::nullopt;
    }
    at += 4 + padded;
  }
  // The XORed form wins whatever the order, since some NATs rewrite plain addresses inside
  // packets.
  if (xor_mapped) return BindingResponse{t, *xor_mapped};
  if (plain_mapped) return BindingResponse{t, *plain_mapped};
  return std::nullopt;
}

}  // namespace korva::p2p::stun
