/*
 * Exercises the relay wire format and the queue that packs frames into messages. Writers append
 * frames to a byte vector, split_message checks and cuts it into views, and a reader per frame
 * type decodes each view. The tests cover the round trip, refusal of malformed input, the signed
 * authentication message, and the queue's byte bound.
 */
#include "p2p/relay/protocol.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "p2p/relay/frame_queue.hpp"

namespace korva::p2p::relay {
namespace {

using Bytes = std::vector<uint8_t>;

// No secret key is known for such an id, so it suits framing tests but not signature checks.
EndpointId some_id(uint8_t fill) {
  std::array<uint8_t, 32> k;
  k.fill(fill);
  return EndpointId::from_bytes(k);
}

std::vector<FrameView> split(const Bytes& m) {
  std::vector<FrameView> frames;
  split_message(m, frames);
  return frames;
}

TEST(RelayProtocol, FramesRoundTripAndPackIntoOneMessage) {
  const auto a = some_id(0xaa);
  const Bytes datagram{1, 2, 3, 4, 5};
  const Nonce nonce{7, 7, 7};
  Signature sig{};
  // Setting only the last byte makes a truncated or shifted signature show up.
  sig[63] = 9;
  SocketAddress v6{6, {}, 443};
  v6.address[15] = 1;
  SocketAddress v4{4, {127, 0, 0, 1}, 8080};

  // Each writer appends, so the order of these calls fixes the indexes into f below.
  Bytes m;
  write_client_hello(m, a);
  write_server_challenge(m, {nonce, 3478});
  write_client_auth(m, sig);
  write_server_ok(m);
  write_server_denied(m, "no\nway");
  write_send_to(m, a, datagram);
  write_recv_from(m, a, datagram);
  write_peer_gone(m, a);
  write_ping(m, {1, 2, 3, 4, 5, 6, 7, 8});
  write_pong(m, {8, 7, 6, 5, 4, 3, 2, 1});
  write_observed_address(m, v4);
  write_observed_address(m, v6);

  auto f = split(m);
  ASSERT_EQ(f.size(), 12u);
  EXPECT_EQ(read_client_hello(f[0]).id, a);
  EXPECT_EQ(read_client_hello(f[0]).version, kProtocolVersion);
  EXPECT_EQ(read_server_challenge(f[1]).nonce, nonce);
  EXPECT_EQ(read_server_challenge(f[1]).stun_port, 3478);
  EXPECT_EQ(read_client_auth(f[2]), sig);
  EXPECT_EQ(f[3].type, FrameType::ServerOk);
  // The newline written above comes back as a question mark.
  EXPECT_EQ(read_server_denied(f[4]), "no?way");
  // SendTo and RecvFrom share one layout, a peer id and then the datagram, so one reader serves
  // both.
  for (int i : {5, 6}) {
    auto d = read_addressed(f[i]);
    EXPECT_EQ(d.peer, a);
    EXPECT_EQ(Bytes(d.datagram.begin(), d.datagram.end()), datagram);
  }
  EXPECT_EQ(f[5].type, FrameType::SendTo);
  EXPECT_EQ(f[6].type, FrameType::RecvFrom);
  EXPECT_EQ(read_peer_gone(f[7]), a);
  EXPECT_EQ(read_ping(f[8]), (PingData{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(read_ping(f[9]), (PingData{8, 7, 6, 5, 4, 3, 2, 1}));
  auto o4 = read_observed_address(f[10]);
  EXPECT_EQ(o4.family, 4);
  EXPECT_EQ(o4.port, 8080);
  EXPECT_EQ(o4.address[0], 127);
  auto o6 = read_observed_address(f[11]);
  EXPECT_EQ(o6.family, 6);
  EXPECT_EQ(o6.address, v6.address);
  EXPECT_EQ(o6.port, 443);
  // A reader for another type refuses the frame.
  EXPECT_THROW(read_peer_gone(f[0]), Error);
}

TEST(RelayProtocol, MalformedMessagesAreRefusedWhole) {
  const auto a = some_id(1);
  Bytes good;
  write_peer_gone(good, a);
  // Puts a valid peer-gone frame in front of the bad bytes, so the splitter has already met a good
  // frame when it fails.
  auto with = [&](std::initializer_list<uint8_t> tail) {
    Bytes m = good;
    m.insert(m.end(), tail);
    return m;
  };
  Bytes oversize_datagram;
  oversize_datagram.push_back(static_cast<uint8_t>(FrameType::SendTo));
  // One byte too many after the 32-byte id. The header is a type byte and a big-endian 16-bit
  // length, hence the total of 3 + body.
  const size_t body = 32 + kMaxDatagramSize + 1;
  oversize_datagram.push_back(static_cast<uint8_t>(body >> 8));
  oversize_datagram.push_back(static_cast<uint8_t>(body));
  oversize_datagram.resize(3 + body);

  struct Case {
    const char* name;
    Bytes message;
  } cases[] = {
      {"empty", {}},
      {"unknown type", with({0x7f, 0, 0})},
      {"truncated header", with({0x12, 0})},
      {"truncated body", with({0x12, 0, 32, 1, 2})},
      {"peer-gone too short", with({0x12, 0, 1, 0})},
      {"ok with a body", with({0x04, 0, 1, 0})},
      {"send-to without datagram",
       [&] {
         // A peer-gone body is just the 32-byte id, so relabelled as SendTo it leaves a datagram
         // of zero bytes.
         Bytes m = good;
         m[0] = static_cast<uint8_t>(FrameType::SendTo);
         return m;
       }()},
      {"datagram over the limit", oversize_datagram},
      {"hello with wrong magic",
       [&] {
         Bytes m;
         write_client_hello(m, a);
         // Index 3 is the first body byte, right after the three-byte header.
         m[3] = 'X';
         return m;
       }()},
      {"observed address family 5", with({0x22, 0, 7, 5, 1, 2, 3, 4, 0, 80})},
      {"observed v6 with v4 size", with({0x22, 0, 7, 6, 1, 2, 3, 4, 0, 80})},
      {"ping of 7 bytes", with({0x20, 0, 7, 1, 2, 3, 4, 5, 6, 7})},
      {"message over the limit", Bytes(kMaxMessageSize + 1, 0x12)},
  };
  for (const auto& c : cases) {
    std::vector<FrameView> frames;
    EXPECT_THROW(split_message(c.message, frames), Error) << c.name;
    // The valid frame in front must not be handed out either.
    EXPECT_TRUE(frames.empty()) << c.name;
  }
  EXPECT_THROW(write_send_to(good, a, {}), Error);
  EXPECT_THROW(write_send_to(good, a, Bytes(kMaxDatagramSize + 1)), Error);
}

TEST(RelayProtocol, AuthMessageBindsNonceAndId) {
  auto secret = SecretKey::generate();
  const auto id = secret.public_key();
  // The nonces differ in a single byte, which must be enough to void the signature.
  Nonce n1{}, n2{};
  n2[0] = 1;
  auto sig = secret.sign(auth_message(n1, id));
  EXPECT_TRUE(id.verify(auth_message(n1, id), sig));
  EXPECT_FALSE(id.verify(auth_message(n2, id), sig));
  EXPECT_FALSE(SecretKey::generate().public_key().verify(auth_message(n1, id), sig));
}

TEST(RelayFrameQueue, PacksFramesAndDropsBeyondItsBound) {
  const auto a = some_id(2);
  const Bytes d(1000, 0x55);
  const size_t frame = addressed_frame_size(d.size());
  // Room for exactly 100 frames: the 101st push is refused, ends the loop and counts as the one
  // drop.
  FrameQueue q(frame * 100);
  size_t pushed = 0;
  while (q.push(frame, [&](auto& out) { write_recv_from(out, a, d); })) ++pushed;
  EXPECT_EQ(pushed, 100u);
  EXPECT_EQ(q.dropped(), 1u);
  EXPECT_EQ(q.bytes(), frame * 100);

  size_t frames = 0, messages = 0;
  while (!q.empty()) {
    auto m = q.pop();
    ++messages;
    EXPECT_LE(m.size(), kMaxMessageSize);
    std::vector<FrameView> f;
    split_message(m, f);
    frames += f.size();
    // The buffer is given back to the queue, so m and the frames split from it are finished with
    // by now.
    q.recycle(std::move(m));
  }
  EXPECT_EQ(frames, 100u);
  // Rounds up the division of 100 frames by the whole frames that fit one message; the last
  // message may be partly filled.
  EXPECT_EQ(messages, (100 + kMaxMessageSize / frame - 1) / (kMaxMessageSize / frame));
  EXPECT_EQ(q.bytes(), 0u);
  // Room again once drained.
  EXPECT_TRUE(q.push(frame, [&](auto& out) { write_recv_from(out, a, d); }));
}

}  // namespace
}  // namespace korva::p2p::relay
