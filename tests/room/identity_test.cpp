/*
 * Runs the identity client calls against a RendezvousServer that keeps records, and against an
 * HttpTestServer that gives scripted answers and remembers its requests. The first test walks one
 * record through its life, so its steps depend on order: registration yields the edit token that
 * heartbeats and status updates must present, and a lookup sees the state left by the step before.
 * The other tests look at one side at a time: what is refused before sending, what is sent, and
 * how unusual answers become errors. Error wording is compared literally, so changing a message
 * breaks these tests.
 */
#include "room/identity.hpp"

#include <gtest/gtest.h>

#include "room/room_api.hpp"
#include "room_test_util.hpp"
#include "support/http_test_server.hpp"
#include "support/rendezvous_server.hpp"

namespace korva::room {
namespace {

using namespace testing;
using korva::test::HttpTestServer;
using korva::test::RendezvousServer;
using korva::test::TestReply;
using korva::test::TestRequest;

// Two different hashes of the same valid shape, 64 hex digits. Records are registered with kHashA,
// so sending kHashB stands for another machine holding the right token.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

TEST(IdentityRecords, RegisterHeartbeatStatusAndLookUp) {
  RendezvousServer server;
  auto client = client_for(server.base_url());
  auto addr = fresh_addr();
  // The id and the ticket come from the same address. Resolving a code compares the two, so an id
  // taken from another fresh_addr() would make the lookup below fail.
  const std::string id = addr.id.to_hex();
  const std::string ticket = p2p::encode_ticket(addr);

  // The code is typed with hyphens and in lower case on purpose: without its two hyphens and in
  // upper case, "abcd-efgh-12" is the ten characters ABCDEFGH12.
  auto token =
      run(register_identity(client, "abcd-efgh-12", "Desk", id, ticket, kHashA, kClientVersion));
  EXPECT_TRUE(is_secret_hex(token));
  // Registering again conflicts even with the same endpoint, ticket and machine hash, so a
  // repeated registration is not treated as a refresh. It also shows that both spellings name one
  // record.
  EXPECT_EQ(error_of(register_identity(client, "ABCDEFGH12", "Other", id, ticket, kHashA,
                                       kClientVersion)),
            "identity code ABCDEFGH12 already exists");

  auto rec = run(get_identity(client, "abcdefgh12"));
  EXPECT_EQ(rec.state, "registered");
  EXPECT_EQ(rec.code, "ABCDEFGH12");
  EXPECT_EQ(rec.name, "Desk");
  EXPECT_EQ(rec.endpoint_id, id);
  EXPECT_EQ(rec.ticket, ticket);
  EXPECT_TRUE(rec.online);
  EXPECT_LE(rec.last_seen_secs, 5u);
  // The same resolver also takes room codes; ten characters after normalising lead to the identity
  // lookup.
  EXPECT_EQ(run(resolve_room_or_identity(server.base_url(), "ABCD-EFGH-12", fast_policy())),
            ticket);

  // A heartbeat replaces the stored name and needs the token from registration. It has no endpoint
  // id parameter.
  run(put_identity(client, "ABCDEFGH12", token, "Desk 2", ticket, kHashA, kClientVersion));
  EXPECT_EQ(run(get_identity(client, "ABCDEFGH12")).name, "Desk 2");

  // Going offline keeps the record but withdraws its ticket, which is why the lookup still
  // succeeds and returns a record with no ticket.
  run(set_identity_status(client, "ABCDEFGH12", token, "offline", kHashA, kClientVersion));
  rec = run(get_identity(client, "ABCDEFGH12"));
  EXPECT_FALSE(rec.online);
  EXPECT_FALSE(rec.ticket);
  {
    // A busy machine may let a second pass between the update and the lookup.
    const std::string err =
        error_of(resolve_room_or_identity(server.base_url(), "ABCDEFGH12", fast_policy()));
    // The seconds vary, so the text is checked in three parts: this head, the tail, and the number
    // between them.
    const std::string head = "identity code ABCDEFGH12 is offline (last seen ";
    // This has to be an ASSERT: the substr below throws if the text is shorter than the head.
    ASSERT_TRUE(err.starts_with(head)) << err;
    EXPECT_TRUE(err.ends_with(" seconds ago)")) << err;
    // stoul reads the digits right after the head and stops at the space before "seconds".
    EXPECT_LE(std::stoul(err.substr(head.size())), 5u) << err;
  }

  // A status update alone brings the record back online; no heartbeat is needed in between.
  run(set_identity_status(client, "ABCDEFGH12", token, "online", kHashA, kClientVersion));
  EXPECT_TRUE(run(get_identity(client, "ABCDEFGH12")).online);

  // Failures of an answered request.
  const std::string wrong(48, 'c');
  // The wrong token has the right length and only hex digits, so it passes the client's own check
  // and the refusal comes from the service.
  EXPECT_EQ(
      error_of(put_identity(client, "ABCDEFGH12", wrong, "x", ticket, kHashA, kClientVersion)),
      "identity heartbeat failed: 403 Forbidden invalid edit token");
  // The token is right here and only the machine hash differs, so the service checks the two
  // separately and names which one failed.
  EXPECT_EQ(
      error_of(put_identity(client, "ABCDEFGH12", token, "x", ticket, kHashB, kClientVersion)),
      "identity heartbeat failed: 403 Forbidden machine_mismatch");
  EXPECT_EQ(
      error_of(set_identity_status(client, "ABCDEFGH12", token, "offline", kHashB, kClientVersion)),
      "identity status update failed: 403 Forbidden machine_mismatch");
  // The heartbeat reports a missing record with its general text of action, status and service
  // message, while the lookup below turns the same condition into a sentence of its own.
  EXPECT_EQ(
      error_of(put_identity(client, "ZZZZZZZZZ9", token, "x", ticket, kHashA, kClientVersion)),
      "identity heartbeat failed: 404 Not Found identity not found");
  EXPECT_EQ(error_of(get_identity(client, "ZZZZZZZZZ9")), "identity code ZZZZZZZZZ9 not found");

  // The offline step of the identity-offline mode, with its own client and
  // this machine's own hash.
  auto own = run(register_identity(client, "OFFLINE123", "Desk", id, ticket, machine_id_hash(),
                                   kClientVersion));
  // This call takes no hash argument, so the record had to be registered under machine_id_hash();
  // with kHashA it would run into machine_mismatch.
  run(set_identity_offline(server.base_url(), "OFFLINE123", own, fast_policy()));
  EXPECT_FALSE(run(get_identity(client, "OFFLINE123")).online);
}

TEST(IdentityRecords, InputsCheckedBeforeAnythingIsSent) {
  HttpTestServer server([](const TestRequest&) { return TestReply{}; });
  auto client = client_for(server.base_url());
  const std::string token(48, 'a');
  const std::string bad_code = "identity code must be exactly 10 letters or digits";
  // The codes tried are too short at nine and three characters and too long at twelve; the limit
  // is exactly ten.
  EXPECT_EQ(error_of(register_identity(client, "ABCDEFGH1", "n", "e", "t", std::nullopt, "1.0.4")),
            bad_code);
  EXPECT_EQ(error_of(put_identity(client, "ABCDEFGH1234", token, "n", "t", std::nullopt, "1.0.4")),
            bad_code);
  EXPECT_EQ(error_of(get_identity(client, "abc")), bad_code);
  // Dropping one digit leaves 47, one short of a valid token. The status update checks the token's
  // whole shape, not just its characters.
  EXPECT_EQ(error_of(set_identity_status(client, "ABCDEFGH12", token.substr(1), "online",
                                         std::nullopt, "1.0.4")),
            "identity status update requires a valid X-Edit-Token");
  // The rejected status is quoted in the message with its inner quotes escaped, so the text stays
  // unambiguous.
  EXPECT_EQ(error_of(set_identity_status(client, "ABCDEFGH12", token, "busy \"x\"", std::nullopt,
                                         "1.0.4")),
            "invalid identity status \"busy \\\"x\\\"\"");
  // 46 digits plus CR and LF make 48 characters again, so the length is right and only the content
  // can be refused. A line break in a header value would end the header early.
  EXPECT_EQ(error_of(put_identity(client, "ABCDEFGH12", token.substr(2) + "\r\n", "n", "t",
                                  std::nullopt, "1.0.4")),
            "identity heartbeat failed: edit token contains control characters");
  // This gives the error checks above their meaning: the texts alone would not show that the
  // refusal came before sending.
  EXPECT_TRUE(server.requests().empty());
}

TEST(IdentityRecords, RequestBodiesCarryTheCommonFields) {
  HttpTestServer server([](const TestRequest&) { return TestReply{}; });
  auto client = client_for(server.base_url());
  const std::string token(48, 'a');
  // The code is passed in lower case so that the request target below proves it is normalised
  // before it goes into the path.
  run(put_identity(client, "abcdefgh12", token, "Desk", "kv1.t", kHashA, "1.0.4"));
  run(set_identity_status(client, "ABCDEFGH12", token, "offline", std::nullopt, "1.0.4"));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/identity/ABCDEFGH12");
  EXPECT_EQ(seen[0].header("x-edit-token"), token);
  // Whole objects are compared, so an extra field fails as well as a missing one. The caller never
  // passes "online": a heartbeat implies it.
  EXPECT_EQ(Json::parse(seen[0].body), (Json{{"name", "Desk"},
                                             {"ticket", "kv1.t"},
                                             {"status", "online"},
                                             {"machineIdHash", kHashA},
                                             {"clientVersion", "1.0.4"},
                                             {"deviceType", "windows"}}));
  // With std::nullopt as hash, machineIdHash is left out altogether and not sent as null.
  EXPECT_EQ(Json::parse(seen[1].body),
            (Json{{"status", "offline"}, {"clientVersion", "1.0.4"}, {"deviceType", "windows"}}));
}

TEST(IdentityRecords, OddRegistrationAnswers) {
  // Upper-case hex digits are accepted too, and the token must come back unchanged, not lowered.
  const std::string token(48, 'F');
  struct Case {
    const char* name;
    unsigned status;
    std::optional<std::string> token;
    std::string body;
    std::string error;
  };
  // Each failing row has one defect. A valid token has exactly 48 digits, so 47 and 49 both fail.
  // A 409 gets the fixed conflict text whatever its body says, while a 400 passes the service's
  // message on.
  const Case cases[] = {
      {"lower-case echo", 201, token, R"({"code":"abcdefgh12"})", ""},
      {"other code", 201, token, R"({"code":"ABCDEFGH13"})",
       "identity service registered a different code than requested"},
      {"47 digits", 201, token.substr(1), R"({"code":"ABCDEFGH12"})",
       "register identity failed: server returned an invalid X-Edit-Token"},
      {"49 digits", 201, token + "0", R"({"code":"ABCDEFGH12"})",
       "register identity failed: server returned an invalid X-Edit-Token"},
      {"no token", 201, std::nullopt, R"({"code":"ABCDEFGH12"})",
       "register identity failed: server returned an invalid X-Edit-Token"},
      {"no code", 201, token, R"({"name":"x"})", "identity registration response has no code"},
      {"conflict", 409, std::nullopt, R"({"error":"whatever"})",
       "identity code ABCDEFGH12 already exists"},
      {"bad request", 400, std::nullopt, R"({"error":"nope"})",
       "register identity failed: 400 Bad Request nope"},
  };
  for (const auto& c : cases) {
    HttpTestServer server([&](const TestRequest&) {
      TestReply r;
      r.status = c.status;
      if (c.token) r.headers.emplace_back("X-Edit-Token", *c.token);
      r.body = c.body;
      return r;
    });
    auto client = client_for(server.base_url());
    try {
      EXPECT_EQ(run(register_identity(client, "ABCDEFGH12", "n", "e", "t", kHashA, "1.0.4")),
                token);
      // Reached only when the call returned, so a row that expects an error fails here instead of
      // passing unnoticed.
      EXPECT_EQ(c.error, "") << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), c.error) << c.name;
    }
    auto seen = server.requests();
    // One request per row, also after a 400 or a mismatched code: registration neither retries nor
    // sends a follow-up.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    auto body = Json::parse(seen[0].body);
    EXPECT_EQ(body["code"], "ABCDEFGH12");
    EXPECT_EQ(body["endpointId"], "e");
    EXPECT_EQ(body["machineIdHash"], kHashA);
  }
  // One attempt only.
  auto down = client_for("http://127.0.0.1:" + std::to_string(korva::test::unused_loopback_port()));
  try {
    run(register_identity(down, "ABCDEFGH12", "n", "e", "t", std::nullopt, "1.0.4"));
    // Without this, a call that wrongly succeeded would skip the checks in the handler and the
    // test would pass.
    FAIL();
  } catch (const Error& e) {
    // The first chain entry is the client's own description; the system's reason is checked
    // through the error code, not through its wording.
    EXPECT_EQ(e.chain()[0], "identity service unreachable (POST /identity)");
    EXPECT_EQ(e.code(), std::errc::connection_refused);
  }
}

TEST(IdentityRecords, OddLookUpAnswers) {
  auto addr = fresh_addr();
  const std::string id = addr.id.to_hex();
  const std::string ticket = p2p::encode_ticket(addr);
  // Builds a complete, valid record and applies the changes to it, so a row states only what is
  // different about it.
  auto record = [&](Json changes) {
    Json j{{"state", "registered"}, {"code", "ABCDEFGH12"}, {"name", "n"},
           {"endpointId", id},      {"ticket", ticket},     {"online", true},
           {"last_seen_secs", 3}};
    for (auto& [k, v] : changes.items()) {
      // A discarded value means "remove this key". Null cannot serve as that mark, because a null
      // ticket is itself one of the cases.
      if (v.is_discarded()) {
        j.erase(k);
      } else {
        j[k] = v;
      }
    }
    return j.dump();
  };
  const Json drop = Json(Json::value_t::discarded);
  struct Case {
    const char* name;
    std::string body;
    std::string error;
    bool has_ticket = true;
  };
  // The ticket is read leniently: null, a number or no key at all count as no ticket. The other
  // fields are strict: last_seen_secs must be a non-negative whole number, so -1 and 1.5 are
  // reported as if it were absent.
  const Case cases[] = {
      {"complete", record({}), ""},
      {"null ticket", record({{"ticket", nullptr}}), "", false},
      {"number ticket", record({{"ticket", 5}}), "", false},
      {"no ticket", record({{"ticket", drop}}), "", false},
      {"online as text", record({{"online", "true"}}), "identity response has no online status"},
      {"negative seen", record({{"last_seen_secs", -1}}),
       "identity response has no last_seen_secs"},
      {"fractional seen", record({{"last_seen_secs", 1.5}}),
       "identity response has no last_seen_secs"},
      {"other state", record({{"state", "deleted"}}),
       "identity service returned unexpected state \"deleted\""},
      // A missing state fails first, before the broken fields after it.
      {"no state", record({{"state", drop}, {"online", "x"}}), "identity response has no state"},
      {"no name", record({{"name", drop}}), "identity response has no name"},
      {"other code", record({{"code", "ABCDEFGH13"}}),
       "identity service returned a different code than requested"},
      {"not json", "nope", "identity response is not valid JSON"},
  };
  for (const auto& c : cases) {
    HttpTestServer server([&](const TestRequest&) {
      TestReply r;
      r.body = c.body;
      return r;
    });
    auto client = client_for(server.base_url());
    try {
      auto rec = run(get_identity(client, "ABCDEFGH12"));
      EXPECT_EQ(c.error, "") << c.name;
      EXPECT_EQ(rec.ticket.has_value(), c.has_ticket) << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text().substr(0, c.error.size()), c.error) << c.name;
    }
  }

  // Resolution checks the ticket against the record's endpoint id.
  HttpTestServer impostor([&](const TestRequest&) {
    TestReply r;
    r.body = record({{"endpointId", std::string(64, '0')}});
    return r;
  });
  // Only the endpoint id was changed, so the ticket still decodes and the comparison of the two
  // ids is what fails.
  EXPECT_EQ(error_of(resolve_room_or_identity(impostor.base_url(), "ABCDEFGH12", fast_policy())),
            "identity service returned a ticket for a different endpoint ID");
  HttpTestServer offline([&](const TestRequest&) {
    TestReply r;
    // The ticket is still present in this record, which shows that being offline is enough to
    // refuse it.
    r.body = record({{"online", false}, {"last_seen_secs", 75}});
    return r;
  });
  EXPECT_EQ(error_of(resolve_room_or_identity(offline.base_url(), "ABCDEFGH12", fast_policy())),
            "identity code ABCDEFGH12 is offline (last seen 75 seconds ago)");
  HttpTestServer no_ticket([&](const TestRequest&) {
    TestReply r;
    // get_identity accepts such a record, as the table above shows; it is the resolver that
    // insists on a ticket.
    r.body = record({{"ticket", nullptr}});
    return r;
  });
  EXPECT_EQ(error_of(resolve_room_or_identity(no_ticket.base_url(), "ABCDEFGH12", fast_policy())),
            "identity response has no current ticket");
}

}  // namespace
}  // namespace korva::room
