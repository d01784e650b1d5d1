/*
 * Checks that a pairing code resolves to the receiver's ticket, and that an expected peer id, when
 * one is given, has to equal the id in that ticket. The test registers a room on its own
 * rendezvous server, then resolves the code there with different expected ids, and finally tries a
 * code that has no room.
 */
#include "engine/rooms/send_room.hpp"

#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "room/room_api.hpp"
#include "rooms_test_util.hpp"
#include "support/rendezvous_server.hpp"

namespace korva::engine::rooms {
namespace {

using namespace testing;

TEST(SendRoom, ResolvesThePairingCodeAndChecksTheExpectedPeer) {
  test::RendezvousServer server;
  auto client = client_for(server.base_url());
  const p2p::EndpointAddr receiver = fresh_addr();
  const std::string ticket = p2p::encode_ticket(receiver);
  const std::string code = run(room::create_receiver_room(client, ticket)).code;
  const std::string id = receiver.id.to_hex();
  const std::string other = fresh_addr().id.to_hex();

  struct Case {
    // No value skips the identity check, while an empty string is still a value and fails it.
    std::optional<std::string> expected;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {id, ""},
      {other, "paired device identity changed; verify the receive code again"},
      // Compared exactly: the same digits in upper case are another id.
      {to_ascii_upper(id), "paired device identity changed; verify the receive code again"},
      {"", "paired device identity changed; verify the receive code again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.value_or("<none>"));
    // The code is sent in lower case and still finds its room, unlike the peer id, whose case
    // counts.
    common::RoomTarget target{to_ascii_lower(code), c.expected, std::nullopt};
    auto resolve = resolve_send_room(target, server.base_url(), client.policy);
    if (c.error.empty()) {
      EXPECT_EQ(run(std::move(resolve)), ticket);
    } else {
      EXPECT_EQ(error_of(std::move(resolve)), c.error);
    }
  }
  // The id is the right one here, so the failure comes from the code alone.
  EXPECT_EQ(error_of(resolve_send_room(common::RoomTarget{"QQQQQQ", id, std::nullopt},
                                       server.base_url(), client.policy)),
            "room QQQQQQ not found or expired (rooms live 10 minutes)");
}

}  // namespace
}  // namespace korva::engine::rooms
