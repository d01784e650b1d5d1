/*
 * Runs the claiming, creating and refreshing of a receiver's pairing room against a local
 * rendezvous server, with one canned HTTP reply for the malformed token case. Tests first put a
 * room on the server, then call the receiver side and fetch the ticket back by room code, so what
 * is checked is what a sender would get. The captured stdout is the second result, since the notes
 * and warnings printed for the user are compared word for word. Refresh tests also feed addresses
 * through a watch channel, whose value decides whether an update is sent.
 */
#include "engine/recv/pairing_room.hpp"

#include <gtest/gtest.h>

#include "room/room_api.hpp"
#include "room/room_test_util.hpp"
#include "support/http_test_server.hpp"
#include "support/rendezvous_server.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::recv {
namespace {

using namespace room::testing;
using test::RendezvousServer;
using test::StdoutCapture;

TEST(ReceiverRooms, ClaimsASenderRoomUnderTheTypedCode) {
  RendezvousServer server(RendezvousServer::Options::without_poll_limit());
  auto client = client_for(server.base_url());
  run(room::create_empty_room(client, "ABC12D"));
  StdoutCapture capture;
  const std::string ticket = fresh_ticket();
  // The typed code differs from the room's in case and by a space: "ab c12d" must reach the room
  // created as "ABC12D".
  RoomHandle handle = run(claim_receiver_room(client, "ab c12d", ticket));
  EXPECT_EQ(handle.code, "ABC12D");
  EXPECT_TRUE(room::is_secret_hex(handle.edit_token));
  EXPECT_EQ(run(room::fetch_room_ticket(client, "ABC12D")), ticket);
  EXPECT_TRUE(capture.wait_for("room claimed; expiry remains 10 minutes from sender creation", 2s));
  EXPECT_EQ(capture.count_containing("room code: ABC12D"), 1u);

  struct Case {
    std::string code;
    std::string error;
  };
  // These rely on the claim above: "abc12d" fails only because that room is now taken, while
  // "ZZZ999" was never created. Codes of a bad shape are quoted back as typed, with the tab
  // escaped.
  const std::vector<Case> cases = {
      {"abc12d", "room ABC12D already claimed"},
      {"ZZZ999", "room ZZZ999 not found or expired (rooms live 10 minutes)"},
      {"ab-12", "bad room code \"ab-12\": expected 6\u20138 characters"},
      {"x\ty", "bad room code \"x\\ty\": expected 6\u20138 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(error_of(claim_receiver_room(client, c.code, ticket)), c.error);
  }
}

TEST(ReceiverRooms, ClaimNeedsAValidEditToken) {
  test::HttpTestServer fake([](const test::TestRequest&) {
    test::TestReply reply;
    // 47 hex digits, one short of the 48 in the made-up token of the failed update test; the rest
    // of the reply reads as a successful claim, so the token alone must fail it.
    reply.headers = {{"X-Edit-Token", std::string(47, 'a')}};
    reply.body = R"({"code":"ABCDEF","state":"claimed"})";
    return reply;
  });
  EXPECT_EQ(error_of(claim_receiver_room(client_for(fake.base_url()), "ABCDEF", fresh_ticket())),
            "claim room failed: server returned an invalid X-Edit-Token");
}

TEST(ReceiverRooms, CreatesARoomHoldingTheTicket) {
  RendezvousServer server(RendezvousServer::Options::without_poll_limit());
  auto client = client_for(server.base_url());
  StdoutCapture capture;
  const std::string ticket = fresh_ticket();
  RoomHandle handle = run(create_ticket_room(client, ticket));
  EXPECT_GE(handle.code.size(), 6u);
  EXPECT_EQ(run(room::fetch_room_ticket(client, handle.code)), ticket);
  EXPECT_TRUE(capture.wait_for("room code: " + handle.code, 2s));
  EXPECT_EQ(capture.count_containing("note: room code valid 10 minutes from creation"), 1u);
}

// An address whose public IPv4 port differs from its private one: a gateway
// mapping arrived.
p2p::EndpointAddr mapped(p2p::EndpointAddr addr) {
  addr.addrs.insert(p2p::UdpAddr(asio::ip::make_address("192.168.1.20"), 40000));
  addr.addrs.insert(p2p::UdpAddr(asio::ip::make_address("203.0.113.7"), 51000));
  return addr;
}

TEST(ReceiverRooms, RefreshPublishesTheMappedTicketOnce) {
  RendezvousServer server(RendezvousServer::Options::without_poll_limit());
  auto client = client_for(server.base_url());
  StdoutCapture capture;
  RoomHandle handle = run(create_ticket_room(client, fresh_ticket()));
  const p2p::EndpointAddr plain = fresh_addr();
  // The watch starts with an address without a mapping, so the refresh has nothing to publish
  // until the send below.
  auto [tx, rx] = make_watch(plain);
  RefreshTiming timing{5s, 10ms};
  auto task =
      spawn_with_context(test_runtime().executor(), refresh_room_ticket(handle, rx, 7777, timing));
  // Far shorter than the 5s deadline: a task finished by now would have acted on the unmapped
  // address or given up early.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(task.is_finished());
  tx.send(mapped(plain));
  run(task.join());
  const std::string published = run(room::fetch_room_ticket(client, handle.code));
  p2p::EndpointAddr got = p2p::decode_ticket(published);
  // The same-port candidate for the fixed port 7777 went into the ticket.
  EXPECT_TRUE(got.addrs.count(p2p::UdpAddr(asio::ip::make_address("203.0.113.7"), 7777)));
  // The candidate joins the mapping's public address to the fixed port, 7777, rather than to the
  // mapped port 51000.
  EXPECT_EQ(capture.count_containing("updated ticket includes same-port manual-forward candidate "
                                     "203.0.113.7:7777 (requires router UDP forwarding)"),
            1u);
  EXPECT_EQ(capture.count_containing("room ticket updated under the same code " + handle.code), 1u);
}

TEST(ReceiverRooms, RefreshWarnsOnAFailedUpdateAndGivesUpQuietly) {
  RendezvousServer server(RendezvousServer::Options::without_poll_limit());
  auto client = client_for(server.base_url());
  StdoutCapture capture;
  RoomHandle handle = run(create_ticket_room(client, fresh_ticket()));
  const std::string original = run(room::fetch_room_ticket(client, handle.code));
  RoomHandle wrong = handle;
  // Well formed but not this room's token, so the refusal comes from the server as a 403. Changing
  // a copy keeps the valid token in handle for the last part.
  wrong.edit_token = std::string(48, 'b');
  auto [tx, rx] = make_watch(mapped(fresh_addr()));
  run(refresh_room_ticket(wrong, rx, 0, RefreshTiming{5s, 10ms}));
  EXPECT_EQ(capture.count_containing(
                "WARNING: room ticket update failed: update room failed: 403 Forbidden invalid "
                "edit token (senders with the old code get the old ticket)"),
            1u);
  // The fixed port was passed as 0, so no same-port candidate is announced even though a mapping
  // is there.
  EXPECT_EQ(capture.count_containing("same-port manual-forward"), 0u);
  EXPECT_EQ(run(room::fetch_room_ticket(client, handle.code)), original);

  // No mapping before the deadline: nothing printed, nothing sent.
  auto [tx2, rx2] = make_watch(fresh_addr());
  // Earlier output is still in the capture, so silence is measured against this count.
  const size_t before = capture.lines().size();
  // Uses the valid token, so an update sent by mistake would succeed and show as a changed ticket.
  run(refresh_room_ticket(handle, rx2, 0, RefreshTiming{50ms, 10ms}));
  EXPECT_EQ(capture.lines().size(), before);
  EXPECT_EQ(run(room::fetch_room_ticket(client, handle.code)), original);
}

}  // namespace
}  // namespace korva::engine::recv
