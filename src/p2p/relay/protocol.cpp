/*
 * Encodes and decodes relay frames. An incoming message goes through split_message, which
 * bounds-checks each header and body and yields views into the caller's buffer; a read function
 * then checks for the type it wants and copies the fields out, except datagrams, which stay views.
 * Writers append header and body to the caller's vector, so several frames can share one message.
 * The sizes they put in headers must agree with body_size_ok, or the receiver rejects the frame.
 */
#include "p2p/relay/protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/error.hpp"

namespace korva::p2p::relay {

namespace {

// Signed ahead of the nonce, so a signature made for another purpose does not pass here. Signer
// and verifier need the same text.
constexpr std::string_view kAuthContext = "korva-relay auth v1";

// Readers index into a body without further bounds checks, relying on these sizes. A SendTo body,
// for example, runs from 33 bytes (id plus one byte) to 32 + 16384 = 16416.
bool body_size_ok(FrameType type, std::span<const uint8_t> body) {
  const size_t n = body.size();
  switch (type) {
    case FrameType::ClientHello:
      // The size test comes first, so the four magic bytes exist when compared. The version byte
      // is not judged here.
      return n == 4 + 1 + 32 && std::equal(kHelloMagic.begin(), kHelloMagic.end(), body.begin());
    case FrameType::ServerChallenge:
      return n == 32 + 2;
    case FrameType::ClientAuth:
      return n == 64;
    case FrameType::ServerOk:
      return n == 0;
    case FrameType::ServerDenied:
      return n <= kMaxDenyReason;
    case FrameType::SendTo:
    case FrameType::RecvFrom:
      return n > 32 && n <= 32 + kMaxDatagramSize;
    case FrameType::PeerGone:
      return n == 32;
    case FrameType::Ping:
    case FrameType::Pong:
      return n == 8;
    case FrameType::ObservedAddress:
      // The family byte must match the length: 7 bytes for IPv4, 19 for IPv6. Testing the size
      // first keeps body[0] from being read in an empty body.
      return (n == 1 + 4 + 2 && body[0] == 4) || (n == 1 + 16 + 2 && body[0] == 6);
  }
  // Reached only by a value outside the enum; with no default case, compilers can warn when a new
  // type is not handled.
  return false;
}

// The enum has a fixed underlying type, so casting an arbitrary byte is well defined; gaps such as
// 0x06 fall through to false. A new frame type has to be added here as well as in body_size_ok.
bool known_type(uint8_t t) {
  switch (static_cast<FrameType>(t)) {
    case FrameType::ClientHello:
    case FrameType::ServerChallenge:
    case FrameType::ClientAuth:
    case FrameType::ServerOk:
    case FrameType::ServerDenied:
    case FrameType::SendTo:
    case FrameType::RecvFrom:
    case FrameType::PeerGone:
    case FrameType::Ping:
    case FrameType::Pong:
    case FrameType::ObservedAddress:
      return true;
  }
  return false;
}

EndpointId id_at(std::span<const uint8_t> b) {
  std::array<uint8_t, 32> key;
  std::memcpy(key.data(), b.data(), key.size());
  return EndpointId::from_bytes(key);
}

// Big-endian: bytes 0x01 0x2c give 300. The caller makes sure that at + 1 is inside the span.
uint16_t u16_at(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xff));
}

// The cast loses nothing for the bodies written here: the largest is 16416 bytes, well under
// 65535.
void put_header(std::vector<uint8_t>& out, FrameType type, size_t body_size) {
  out.push_back(static_cast<uint8_t>(type));
  put_u16(out, static_cast<uint16_t>(body_size));
}

void put_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> b) {
  out.insert(out.end(), b.begin(), b.end());
}

// Repeats the size check, so a view that was built by hand throws instead of being read past its
// end.
void check(const FrameView& f, FrameType want) {
  if (f.type != want || !body_size_ok(f.type, f.body)) {
    throw Error(fmt::format("relay frame of type {:#04x} is not the expected {:#04x}",
                            static_cast<unsigned>(f.type), static_cast<unsigned>(want)));
  }
}

}  // namespace

void split_message(std::span<const uint8_t> message, std::vector<FrameView>& out) {
  if (message.empty()) throw Error("empty relay message");
  if (message.size() > kMaxMessageSize) {
    throw Error(
        fmt::format("relay message of {} bytes exceeds {}", message.size(), kMaxMessageSize));
  }
  // Remembers where this call's frames begin; each failure below cuts back to it, leaving earlier
  // entries in place.
  const size_t first = out.size();
  size_t at = 0;
  while (at < message.size()) {
    // Comparing what is left, rather than adding to the offset, cannot wrap, since at never passes
    // message.size().
    if (message.size() - at < kFrameHeaderSize) {
      out.resize(first);
      throw Error("truncated relay frame header");
    }
    const uint8_t type = message[at];
    const size_t len = u16_at(message, at + 1);
    at += kFrameHeaderSize;
    if (!known_type(type)) {
      out.resize(first);
      throw Error(fmt::format("unknown relay frame type {:#04x}", type));
    }
    if (message.size() - at < len) {
      out.resize(first);
      throw Error("truncated relay frame body");
    }
    // Points into message, so the frames are usable only while that buffer lives unchanged.
    FrameView f{static_cast<FrameType>(type), message.subspan(at, len)};
    if (!body_size_ok(f.type, f.body)) {
      out.resize(first);
      throw Error(fmt::format("malformed relay frame of type {:#04x} ({} bytes)", type, len));
    }
    out.push_back(f);
    at += len;
  }
}

ClientHello read_client_hello(const FrameView& f) {
  check(f, FrameType::ClientHello);
  // The id starts at 5, after four magic bytes and the version, which is handed back without being
  // compared to kProtocolVersion.
  return ClientHello{f.body[4], id_at(f.body.subspan(5))};
}

ServerChallenge read_server_challenge(const FrameView& f) {
  check(f, FrameType::ServerChallenge);
  ServerChallenge c;
  std::memcpy(c.nonce.data(), f.body.data(), c.nonce.size());
  c.stun_port = u16_at(f.body, 32);
  return c;
}

Signature read_client_auth(const FrameView& f) {
  check(f, FrameType::ClientAuth);
  Signature s;
  std::memcpy(s.data(), f.body.data(), s.size());
  return s;
}

std::string read_server_denied(const FrameView& f) {
  check(f, FrameType::ServerDenied);
  // Shown to people: keep printable ASCII only.
  std::string reason;
  for (uint8_t c : f.body) reason.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  return reason;
}

AddressedDatagram read_addressed(const FrameView& f) {
  // Accepts either direction: whatever is not a SendTo is checked as a RecvFrom, so a Ping frame,
  // say, throws.
  check(f, f.type == FrameType::SendTo ? FrameType::SendTo : FrameType::RecvFrom);
  // The id is copied but the datagram still points into the message buffer; copy it to keep it
  // longer.
  return AddressedDatagram{id_at(f.body), f.body.subspan(32)};
}

EndpointId read_peer_gone(const FrameView& f) {
  check(f, FrameType::PeerGone);
  return id_at(f.body);
}

PingData read_ping(const FrameView& f) {
  // Ping and Pong share a layout, so one reader serves both; other types fail the check against
  // Ping.
  check(f, f.type == FrameType::Pong ? FrameType::Pong : FrameType::Ping);
  PingData d;
  std::memcpy(d.data(), f.body.data(), d.size());
  return d;
}

SocketAddress read_observed_address(const FrameView& f) {
  check(f, FrameType::ObservedAddress);
  // Zeroed first, so an IPv4 address leaves the last 12 bytes zero rather than undefined.
  SocketAddress a{};
  a.family = f.body[0];
  const size_t n = a.family == 4 ? 4 : 16;
  std::memcpy(a.address.data(), f.body.data() + 1, n);
  a.port = u16_at(f.body, 1 + n);
  return a;
}

// Both sides must build identical bytes: 19 of context, a zero, 32 of nonce and 32 of id, 84 in
// all. The nonce ties the signature to one challenge.
std::vector<uint8_t> auth_message(const Nonce& nonce, const EndpointId& id) {
  std::vector<uint8_t> m(kAuthContext.begin(), kAuthContext.end());
  m.push_back(0);
  put_bytes(m, nonce);
  put_bytes(m, id.bytes());
  return m;
}

void write_client_hello(std::vector<uint8_t>& out, const EndpointId& id) {
  put_header(out, FrameType::ClientHello, 4 + 1 + 32);
  put_bytes(out, kHelloMagic);
  out.push_back(kProtocolVersion);
  put_bytes(out, id.bytes());
}

void write_server_challenge(std::vector<uint8_t>& out, const ServerChallenge& c) {
  put_header(out, FrameType::ServerChallenge, 34);
  put_bytes(out, c.nonce);
  put_u16(out, c.stun_port);
}

void write_client_auth(std::vector<uint8_t>& out, const Signature& sig) {
  put_header(out, FrameType::ClientAuth, sig.size());
  put_bytes(out, sig);
}

void write_server_ok(std::vector<uint8_t>& out) { put_header(out, FrameType::ServerOk, 0); }

void write_server_denied(std::vector<uint8_t>& out, std::string_view reason) {
  // Cut to the limit before the header is written, so the length field matches and the receiver's
  // size check passes.
  reason = reason.substr(0, kMaxDenyReason);
  put_header(out, FrameType::ServerDenied, reason.size());
  out.insert(out.end(), reason.begin(), reason.end());
}

namespace {
void write_addressed(std::vector<uint8_t>& out, FrameType type, const EndpointId& peer,
                     std::span<const uint8_t> datagram) {
  // Checked before anything is appended, so a throw leaves out unchanged and frames already packed
  // there stay valid.
  if (datagram.empty() || datagram.size() > kMaxDatagramSize) {
    throw Error(fmt::format("relay datagram of {} bytes is outside 1..{}", datagram.size(),
                            kMaxDatagramSize));
  }
  put_header(out, type, 32 + datagram.size());
  put_bytes(out, peer.bytes());
  put_bytes(out, datagram);
}
}  // namespace

void write_send_to(std::vector<uint8_t>& out, const EndpointId& to,
                   std::span<const uint8_t> datagram) {
  write_addressed(out, FrameType::SendTo, to, datagram);
}

void write_recv_from(std::vector<uint8_t>& out, const EndpointId& from,
                     std::span<const uint8_t> datagram) {
  write_addressed(out, FrameType::RecvFrom, from, datagram);
}

void write_peer_gone(std::vector<uint8_t>& out, const EndpointId& id) {
  put_header(out, FrameType::PeerGone, 32);
  put_bytes(out, id.bytes());
}

void write_ping(std::vector<uint8_t>& out, const PingData& data) {
  put_header(out, FrameType::Ping, data.size());
  put_bytes(out, data);
}

void write_pong(std::vector<uint8_t>& out, const PingData& data) {
  put_header(out, FrameType::Pong, data.size());
  put_bytes(out, data);
}

void write_observed_address(std::vector<uint8_t>& out, const SocketAddress& a) {
  // A family other than 4 is written as 6 with all 16 bytes, which keeps the family byte and the
  // body length (7 or 19) in agreement.
  const size_t n = a.family == 4 ? 4 : 16;
  put_header(out, FrameType::ObservedAddress, 1 + n + 2);
  out.push_back(a.family == 4 ? 4 : 6);
  out.insert(out.end(), a.address.begin(), a.address.begin() + static_cast<ptrdiff_t>(n));
  put_u16(out, a.port);
}

}  // namespace korva::p2p::relay
