// The hidden identity-offline mode of korva-line against the real service.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "room/client.hpp"
#include "room/identity.hpp"
#include "support/http_test_server.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/rendezvous_server.hpp"

namespace korva {
namespace {

using namespace std::chrono_literals;
using korva::test::RendezvousServer;

korva::test::ProcessResult run_offline_mode(const std::string& input) {
  korva::test::ProcessOptions opts;
  opts.stdin_text = input;
  // Without the mode's one-second cap a silent service keeps it for 51 s
  // (three 15 s deadlines and the sleeps between); the margin is for a busy
  // machine's start-up.
  opts.timeout = 30s;
  opts.unset_env = {"KORVA_RENDEZVOUS_URL"};
  return korva::test::run_process(korva::test::korva_line_binary(), {"--internal-identity-offline"},
                                  opts);
}

TEST(IdentityOfflineMode, MarksTheCodeOfflineSilently) {
  RendezvousServer server;
  Runtime rt(1);
  auto client = room::new_room_client(server.base_url());
  const std::string token =
      rt.block_on(room::register_identity(client, "GOODBYE123", "Desk", std::string(64, 'a'),
                                          "kv1.t", room::machine_id_hash(), room::kClientVersion));
  ASSERT_TRUE(rt.block_on(room::get_identity(client, "GOODBYE123")).online);

  auto result = run_offline_mode(Json::array({"goodbye-123", token, server.base_url()}).dump());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(rt.block_on(room::get_identity(client, "GOODBYE123")).online);
}

TEST(IdentityOfflineMode, GivesUpAfterASecondWhenTheServiceIsSilent) {
  korva::test::HttpTestServer silent([](const korva::test::TestRequest&) {
    korva::test::TestReply r;
    r.mode = korva::test::TestReply::Mode::hang;
    return r;
  });
  const std::string token(48, 'a');
  auto result = run_offline_mode(Json::array({"GOODBYE123", token, silent.base_url()}).dump());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(IdentityOfflineMode, DoesNotRetryPastItsSecond) {
  // Each failed try is followed by a two-second sleep: within the cap only
  // the first try can be made, however slow the machine.
  korva::test::HttpTestServer closing([](const korva::test::TestRequest&) {
    korva::test::TestReply r;
    r.mode = korva::test::TestReply::Mode::close;
    return r;
  });
  auto result = run_offline_mode(
      Json::array({"GOODBYE123", std::string(48, 'a'), closing.base_url()}).dump());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(closing.requests().size(), 1u);
}

}  // namespace
}  // namespace korva
