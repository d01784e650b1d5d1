#pragma once

// Wire format between endpoints and korva-relay.
//
// The relay speaks WebSocket on the path "/relay" of its URL. Every binary
// message carries one or more frames; each frame is
//
//   type (u8) | body length (u16, big-endian) | body
//
// Handshake (one frame per message, in this order):
//   client -> ClientHello     "KVR1" | version (u8) | endpoint id (32)
//   server -> ServerChallenge nonce (32) | STUN port (u16, 0 = no STUN)
//   client -> ClientAuth      Ed25519 signature (64) of auth_message(nonce, id)
//   server -> ServerOk        (empty)   or ServerDenied: reason text (UTF-8)
// After ServerOk the server sends ObservedAddress, then either side may send:
//   SendTo        (client->server) destination id (32) | datagram
//   RecvFrom      (server->client) source id (32) | datagram
//   PeerGone      (server->client) id (32): that peer is not connected
//   Ping / Pong   8 opaque bytes, echoed back by the receiver of a Ping
//   ObservedAddress family (u8, 4 or 6) | address (4 or 16) | port (u16)
//
// The relay also answers GET "/probe" with {"stun_port": P}; clients time it
// to measure latency and learn the STUN port without a WebSocket.
//
// Decoding is strict: unknown types, wrong body sizes, empty or oversize
// datagrams and trailing bytes are errors, and the relay closes a client that
// sends one.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/key.hpp"

namespace korva::p2p::relay {

inline constexpr std::string_view kWebSocketPath = "/relay";
inline constexpr std::string_view kProbePath = "/probe";
inline constexpr std::array<uint8_t, 4> kHelloMagic{'K', 'V', 'R', '1'};
inline constexpr uint8_t kProtocolVersion = 1;
// Largest datagram carried; QUIC packets are far smaller.
inline constexpr size_t kMaxDatagramSize = 16 * 1024;
// Largest WebSocket message either side accepts (frames are packed up to it).
inline constexpr size_t kMaxMessageSize = 64 * 1024;
inline constexpr size_t kMaxDenyReason = 256;
inline constexpr size_t kFrameHeaderSize = 3;

enum class FrameType : uint8_t {
  ClientHello = 0x01,
  ServerChallenge = 0x02,
  ClientAuth = 0x03,
  ServerOk = 0x04,
  ServerDenied = 0x05,
  SendTo = 0x10,
  RecvFrom = 0x11,
  PeerGone = 0x12,
  Ping = 0x20,
  Pong = 0x21,
  ObservedAddress = 0x22,
};

using Nonce = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
using PingData = std::array<uint8_t, 8>;

struct FrameView {
  FrameType type;
  std::span<const uint8_t> body;
};

struct ClientHello {
  uint8_t version;
  EndpointId id;
};

struct ServerChallenge {
  Nonce nonce;
  uint16_t stun_port;
};

struct AddressedDatagram {
  EndpointId peer;  // destination of SendTo, source of RecvFrom
  std::span<const uint8_t> datagram;
};

struct SocketAddress {
  // 4 or 16 bytes used, by family.
  uint8_t family;  // 4 or 6
  std::array<uint8_t, 16> address;
  uint16_t port;
};

// Splits one WebSocket message into frames after checking every frame's
// size; throws korva::Error (nothing appended) when the message is malformed.
void split_message(std::span<const uint8_t> message, std::vector<FrameView>& out);

// Readers of one frame's body; the frame must have passed split_message.
ClientHello read_client_hello(const FrameView& f);
ServerChallenge read_server_challenge(const FrameView& f);
Signature read_client_auth(const FrameView& f);
std::string read_server_denied(const FrameView& f);
AddressedDatagram read_addressed(const FrameView& f);
EndpointId read_peer_gone(const FrameView& f);
PingData read_ping(const FrameView& f);
SocketAddress read_observed_address(const FrameView& f);

// The bytes a client signs to prove it holds `id`'s secret key.
std::vector<uint8_t> auth_message(const Nonce& nonce, const EndpointId& id);

// Writers append one frame to `out`.
void write_client_hello(std::vector<uint8_t>& out, const EndpointId& id);
void write_server_challenge(std::vector<uint8_t>& out, const ServerChallenge& c);
void write_client_auth(std::vector<uint8_t>& out, const Signature& sig);
void write_server_ok(std::vector<uint8_t>& out);
void write_server_denied(std::vector<uint8_t>& out, std::string_view reason);
// Throws korva::Error when the datagram is empty or larger than kMaxDatagramSize.
void write_send_to(std::vector<uint8_t>& out, const EndpointId& to,
                   std::span<const uint8_t> datagram);
void write_recv_from(std::vector<uint8_t>& out, const EndpointId& from,
                     std::span<const uint8_t> datagram);
void write_peer_gone(std::vector<uint8_t>& out, const EndpointId& id);
void write_ping(std::vector<uint8_t>& out, const PingData& data);
void write_pong(std::vector<uint8_t>& out, const PingData& data);
void write_observed_address(std::vector<uint8_t>& out, const SocketAddress& a);

// Size on the wire of a SendTo/RecvFrom frame carrying `datagram_size` bytes.
constexpr size_t addressed_frame_size(size_t datagram_size) {
  return kFrameHeaderSize + 32 + datagram_size;
}

}  // namespace korva::p2p::relay
