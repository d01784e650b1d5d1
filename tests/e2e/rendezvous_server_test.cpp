// korva-rendezvous as a process: what a careless or hostile client can send it.
#include "support/rendezvous_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "http/client.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_cert.hpp"

namespace korva {
namespace {

using korva::test::RendezvousServer;

// The runtime is a function-local static, so the first call builds one single-threaded runtime and
// later calls reuse it. `block_on` makes the request synchronous: when `call` returns, the
// response is there to check. Leaving `body` at `nullopt` sends the request without one.
http::Response call(const http::Client& client, http::Method method, const std::string& url,
                    std::optional<std::string> body = std::nullopt,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  static Runtime rt(1);
  http::Request req{method, url, std::move(headers), std::move(body)};
  return rt.block_on(client.send(req));
}

// Parsing runs with exceptions off, so a body that is not JSON gives a value that fails
// `is_object()` instead of throwing. The order of the tests matters: `contains` and the lookup run
// once the value is known to be an object. The fallback text doubles as the marker that the
// bad-input test compares against.
std::string error_text(const http::Response& r) {
  auto j = Json::parse(r.body(), nullptr, false);
  return j.is_object() && j.contains("error") && j["error"].is_string()
             ? j["error"].get<std::string>()
             : "(no error text)";
}

TEST(RendezvousServer, RefusesBadInputWithAnErrorText) {
  RendezvousServer server;
  http::Client client;
  const std::string base = server.base_url();
  struct Case {
    http::Method method;
    std::string path;
    std::optional<std::string> body;
    unsigned status;
  };
  // The two PUT rows name a room and an identity that no row creates, yet expect 400 and not 404:
  // the bad field decides the answer, not the unknown code. Malformed codes in a path expect 404,
  // while malformed codes in a body expect 400.
  const Case cases[] = {
      {http::Method::post, "/room", "{not json", 400},
      {http::Method::post, "/room", "[1,2]", 400},
      {http::Method::post, "/room", R"({"code":5})", 400},
      {http::Method::post, "/room", R"({"code":"abcdef"})", 400},  // not normalized
      {http::Method::post, "/room", R"({"code":"ABC"})", 400},     // too short
      {http::Method::post, "/room", R"({})", 400},                 // neither code nor ticket
      {http::Method::post, "/room", R"({"code":"ABCDEF","ticket":"t"})", 400},
      {http::Method::post, "/room", "\"\xff\xfe\"", 400},  // invalid UTF-8
      {http::Method::put, "/room/ABCDEF", R"({"ticket":7})", 400},
      {http::Method::get, "/room/ab", std::nullopt, 404},
      {http::Method::get, "/room/..%2F..", std::nullopt, 404},
      {http::Method::del, "/room", std::nullopt, 405},
      {http::Method::post, "/identity", R"({"code":"ABCDEFGH12"})", 400},
      {http::Method::post, "/identity",
       R"({"code":"ABCDEFGH12","name":"n","endpointId":"xyz","ticket":"t"})", 400},
      {http::Method::put, "/identity/ABCDEFGH12", R"({"status":"away"})", 400},
      {http::Method::get, "/identity/short", std::nullopt, 404},
      {http::Method::get, "/nothing/here", std::nullopt, 404},
  };
  // One server process takes the rows in order, so a request that brought it down would also fail
  // the rows after it and the creation at the end.
  for (const auto& c : cases) {
    auto r = call(client, c.method, base + c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.value_or("");
    // The right status is not enough: the reply must be a JSON object with a string under "error".
    EXPECT_NE(error_text(r), "(no error text)") << c.path;
  }
  // The service is still there and still works.
  auto created = call(client, http::Method::post, base + "/room", R"({"code":"ALIVE1"})");
  EXPECT_EQ(created.status, 201u);
}

TEST(RendezvousServer, OversizeBodiesAreRefused) {
  RendezvousServer server;
  http::Client client;
  // 200 * 1024 is 204800 characters, and the JSON around them adds 13, so the body is 204813 bytes
  // and is expected to fail on total size with 413.
  auto r = call(client, http::Method::post, server.base_url() + "/room",
                R"({"ticket":")" + std::string(200 * 1024, 'x') + R"("})");
  EXPECT_EQ(r.status, 413u);
  // A ticket within the body cap but beyond the field cap.
  r = call(client, http::Method::post, server.base_url() + "/room",
           R"({"ticket":")" + std::string(20 * 1024, 'x') + R"("})");
  // This body is 20480 + 13 = 20493 bytes, small enough to be read and parsed, so the refusal is
  // about the field and the status is 400. The two statuses tell the two limits apart.
  EXPECT_EQ(r.status, 400u);
}

TEST(RendezvousServer, WrongTokensChangeNothing) {
  RendezvousServer server;
  http::Client client;
  const std::string base = server.base_url();
  auto created = call(client, http::Method::post, base + "/room", R"({"code":"OWNED1"})");
  ASSERT_EQ(created.status, 201u);
  // The status check above is an ASSERT because this dereferences the header without testing it.
  const std::string token = *created.header("X-Edit-Token");
  // A token of plausible length, the real token cut to its first 47 characters, and an empty one.
  // The cut token would get through a comparison that stopped at the shorter length.
  for (const std::string& wrong : {std::string(48, '0'), token.substr(0, 47), std::string("")}) {
    auto del = call(client, http::Method::del, base + "/room/OWNED1", std::nullopt,
                    {{"X-Edit-Token", wrong}});
    EXPECT_EQ(del.status, 403u);
  }
  // Leaving the header out is a separate case from sending it empty.
  auto del = call(client, http::Method::del, base + "/room/OWNED1");
  EXPECT_EQ(del.status, 403u);
  // The room must still be readable after the four refused deletions. The deletion with the real
  // token then shows that the token made the difference.
  EXPECT_EQ(call(client, http::Method::get, base + "/room/OWNED1").status, 200u);
  auto ok = call(client, http::Method::del, base + "/room/OWNED1", std::nullopt,
                 {{"X-Edit-Token", token}});
  EXPECT_EQ(ok.status, 204u);
}

TEST(RendezvousServer, StoresTokensOnlyAsHashesAndKeepsRecordsAcrossRestarts) {
  korva::test::ScratchDir dir;
  const std::string db = (dir.path() / "rendezvous.db").string();
  std::string token;
  {
    // The inner block destroys the first server before the files are read and before a second
    // server opens the same database. `token` is declared outside because both later steps need
    // it.
    RendezvousServer::Options o;
    o.db = db;
    RendezvousServer server(o);
    http::Client client;
    auto r = call(client, http::Method::post, server.base_url() + "/identity",
                  R"({"code":"KEEPME1234","name":"Desk","endpointId":")" + std::string(64, 'a') +
                      R"(","ticket":"kv1.t"})");
    ASSERT_EQ(r.status, 201u);
    token = *r.header("X-Edit-Token");
  }
  std::string stored;
  // Reads whatever files lie in the directory, not just rendezvous.db, so a token left in a side
  // file next to the database would be found too.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::ifstream in(entry.path(), std::ios::binary);
    stored.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Finding the code shows that the record really reached the disk in searchable form; without
  // that, the missing token on the next line would prove little.
  EXPECT_NE(stored.find("KEEPME1234"), std::string::npos);
  EXPECT_EQ(stored.find(token), std::string::npos);

  RendezvousServer::Options o;
  o.db = db;
  RendezvousServer again(o);
  http::Client client;
  // The token came from the first process, so a 200 here needs both the record and whatever the
  // token is checked against to have survived the restart.
  auto r = call(client, http::Method::put, again.base_url() + "/identity/KEEPME1234",
                R"({"status":"offline"})", {{"X-Edit-Token", token}});
  EXPECT_EQ(r.status, 200u);
}

TEST(RendezvousServer, ServesHttpsWithItsCertificate) {
  korva::test::ScratchDir dir;
  auto cert = korva::test::make_test_cert();
  korva::test::write_test_cert(cert, dir.path());
  RendezvousServer::Options o;
  o.tls_cert = (dir.path() / "cert.pem").string();
  o.tls_key = (dir.path() / "key.pem").string();
  RendezvousServer server(o);
  // `rfind` with position 0 is a starts-with test. It is an ASSERT because over plain HTTP the
  // rest could pass without touching the certificate.
  ASSERT_EQ(server.base_url().rfind("https://", 0), 0u);
  http::ClientOptions trusting;
  // The client gets the test certificate as an extra trusted one, so the request succeeds with
  // this certificate and not by way of the system's own list.
  trusting.extra_ca_pem = cert.cert_pem;
  http::Client client(trusting);
  auto r = call(client, http::Method::post, server.base_url() + "/room", R"({"code":"SECURE"})");
  EXPECT_EQ(r.status, 201u);
}

TEST(RendezvousServer, CommandLineMistakesExitWithUsage) {
  // In order: no arguments, no database, an address without a port, an unknown option and a
  // negative lifetime. The last three are otherwise complete, so the one bad value is what must be
  // refused.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {},
           {"--listen", "127.0.0.1:0"},
           {"--listen", "nowhere", "--db", ":memory:"},
           {"--listen", "127.0.0.1:0", "--db", ":memory:", "--bogus", "1"},
           {"--listen", "127.0.0.1:0", "--db", ":memory:", "--room-ttl-secs", "-1"}}) {
    auto result = korva::test::run_process(korva::test::korva_rendezvous_binary(), args);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find("korva-rendezvous"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace korva
