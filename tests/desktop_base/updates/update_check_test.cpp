/*
 * These tests run the update check end to end against a local HTTPS server that serves a JSON
 * manifest and a signature of it. A test sets the reply, builds a configuration aimed at the
 * server, and compares the resulting offer or error text. The cases cover version order, the
 * manifest's fields, the signature over its exact bytes, refusals that must come before a request,
 * and transport failures. The last test goes through the background worker and reads its result
 * from the event queue. A reply has to be in place before its check starts, since the server reads
 * it when the request arrives.
 */
#include "desktop/base/updates/update_check.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/json.hpp"
#include "p2p/key.hpp"
#include "support/http_test_server.hpp"
#include "support/test_cert.hpp"

namespace korva::desktop {
namespace {

// Has the length and alphabet of a SHA-256 hex digest, which is what the manifest checks look at.
// No package is downloaded in these tests, so it need not match any bytes.
const std::string kDigest(64, 'a');

// The same fill byte gives the same seed and so the same key, which lets a test name a second
// signer simply as key_from(8).
p2p::SecretKey key_from(uint8_t fill) {
  std::array<uint8_t, 32> seed;
  seed.fill(fill);
  return p2p::SecretKey::from_bytes(seed);
}

// The maker's key, pinned in the configuration the tests check with.
const p2p::SecretKey kMakerKey = key_from(7);

// Signs the text byte for byte and returns hex, the form in which the signature file is served.
// Two JSON texts with equal meaning but different spacing therefore need different signatures.
std::string signature_of(const p2p::SecretKey& key, std::string_view text) {
  const auto signature =
      key.sign({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return to_hex(signature);
}

// Serves `reply` as the manifest and, unless told otherwise, the maker's
// signature of its body as the signature file.
struct Site {
  // The order of the members matters: the server's initializer uses cert, and its handler reads
  // the two replies through `this`. Being declared last, the server is built after them and
  // destroyed before them. The captured `this` also means a Site must stay where it was built.
  test::TestCert cert = test::make_test_cert();
  test::TestReply reply;
  std::optional<test::TestReply> signature_reply;
  test::HttpTestServer server{[this](const test::TestRequest& request) {
                                // Any other path gets the manifest reply, so a wrong manifest path
                                // would go unnoticed here; ManifestTable compares the request
                                // targets for that reason.
                                if (request.target != kUpdateSignaturePath) return reply;
                                if (signature_reply) return *signature_reply;
                                test::TestReply signed_reply;
                                // The signature is made when it is asked for, over the body as it
                                // is then, so a test can change the reply without signing again.
                                // The line feed makes the ordinary cases depend on white space
                                // being trimmed.
                                signed_reply.body = signature_of(kMakerKey, reply.body) + "\n";
                                return signed_reply;
                              },
                              cert};

  UpdateCheckConfig config(std::string version = "1.0.4") const {
    UpdateCheckConfig c;
    c.site_url = server.base_url();
    c.signing_key = kMakerKey.public_key().to_hex();
    // Platform 0 goes with the manifest's "windows" entry and the .exe name that official()
    // builds.
    c.platform = 0;
    c.current_version = std::move(version);
    // Without this certificate the TLS connection to the test server fails, as
    // HttpAnswersAndTransportFailures shows by clearing it.
    c.extra_ca_pem = cert.cert_pem;
    return c;
  }
  // The address starts with the server's own base URL, because the check compares the whole URL
  // with the one it derives from the configured site and the manifest's version.
  std::string official(std::string_view version) const {
    return server.base_url() + "/downloads/korvaline/v" + std::string(version) + "/korva-line.exe";
  }
  // The status applies to the manifest alone. signature_reply is left as it was, so a test that
  // has set it must reset it itself.
  void serve(const Json& manifest, unsigned status = 200) {
    reply.status = status;
    reply.body = manifest.dump();
    reply.headers = {{"Content-Type", "application/json"}};
  }
};

struct Outcome {
  std::optional<AvailableUpdate> update;
  std::string error;  // the full text; empty when the check succeeded
};

// Runs the coroutine to its end on the calling thread. io.run() returns once the completion
// handler has run, so the handler may write to the local outcome by reference. A thrown exception
// becomes text, which lets the tests compare messages instead of catching.
Outcome run_check(const UpdateCheckConfig& config) {
  boost::asio::io_context io;
  Outcome outcome;
  boost::asio::co_spawn(io, check_for_update(config),
                        [&](std::exception_ptr e, std::optional<AvailableUpdate> result) {
                          if (e) {
                            outcome.error = Error::from(e).full_text();
                          } else {
                            outcome.update = std::move(result);
                          }
                        });
  io.run();
  return outcome;
}

// Builds a manifest that would pass, then lays entry_patch over its windows entry. A null in the
// patch replaces the value and does not remove the key, so the "missing" cases send a null.
Json manifest_for(const Site& site, const Json& version, Json entry_patch = Json::object()) {
  // A version that is not a string gets an empty URL, since get<std::string>() would throw on the
  // number used in the "numeric version" case.
  Json entry = {{"url", version.is_string() ? site.official(version.get<std::string>()) : ""},
                {"size", 1000},
                {"sha256", kDigest}};
  entry.update(entry_patch);
  // The linux entry is a bare string where an object would be expected; the passing cases show
  // that another platform's entry is not examined.
  return {{"version", version}, {"downloads", {{"windows", entry}, {"linux", "ignored"}}}};
}

// Build metadata takes no part in the order: "1.0.4+evil" is 1.0.4.
TEST(UpdateCheck, VersionsOrderedWithoutBuildMetadata) {
  struct Case {
    std::string a, b;
    int expected;
  };
  // Numeric parts compare as numbers, so 2.0.0 is below 10.0.0, which a text comparison would
  // reverse. A pre-release ranks below its release, and in a pre-release a word ranks above a
  // number, so 1.0.4-alpha is above 1.0.4-1.
  const Case cases[] = {
      {"1.0.4", "1.0.4", 0},        {"1.0.3", "1.0.4", -1},        {"1.0.5-beta.1", "1.0.4", 1},
      {"1.0.4-rc.1", "1.0.4", -1},  {"1.0.4+1", "1.0.4", 0},       {"1.0.4+evil", "1.0.4", 0},
      {"1.0.4+2", "1.0.4+10", 0},   {"1.0.4+a", "1.0.4+a.1", 0},   {"1.0.5+1", "1.0.4+99", 1},
      {"1.0.4-rc.1+9", "1.0.4", -1}, {"1.0.4-alpha", "1.0.4-1", 1}, {"2.0.0", "10.0.0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(compare_release_versions(c.a, c.b), c.expected);
    // Swapping the arguments must flip the sign exactly. The results are compared with -1, 0 and
    // 1, so returning some other negative or positive number would fail.
    EXPECT_EQ(compare_release_versions(c.b, c.a), -c.expected);
  }
}

TEST(UpdateCheck, ManifestTable) {
  Site site;
  struct Case {
    std::string name;
    Json manifest;
    std::optional<std::string> offered;  // version of the update found
    std::string error_start;             // empty: no error
  };
  const auto m = [&](const Json& version, Json patch = Json::object()) {
    return manifest_for(site, version, std::move(patch));
  };
  // The version is older than the running 1.0.4, yet an error is expected: a missing platform
  // entry is reported even when there would be nothing to offer.
  Json no_windows = m("1.0.3");
  no_windows["downloads"].erase("windows");
  Json downloads_array = m("1.0.5");
  downloads_array["downloads"] = Json::array();
  const std::string upper_digest(64, 'F');
  // The size limit is tested on both sides: 134217728 bytes (128 × 1024 × 1024) is offered and one
  // byte more is refused. A size of 0 is an integer out of range, while -1, 1.5 and "1000" are
  // invalid. 1e6 is invalid too, although its value is whole, because the parser stores a number
  // with an exponent as floating point.
  const Case cases[] = {
      {"same version", m("1.0.4"), std::nullopt, ""},
      {"older", m("1.0.3"), std::nullopt, ""},
      {"newer pre-release", m("1.0.5-beta.1"), "1.0.5-beta.1", ""},
      {"older pre-release", m("1.0.4-rc.1"), std::nullopt, ""},
      {"build metadata only", m("1.0.4+evil"), std::nullopt, ""},
      {"newer with build metadata", m("1.0.5+7"), "1.0.5+7", ""},
      {"leading v", m("v1.0.5"), std::nullopt,
       "latest update manifest has an invalid semantic version: "},
      {"two parts", m("1.0"), std::nullopt,
       "latest update manifest has an invalid semantic version"},
      {"leading zero", m("01.0.5"), std::nullopt,
       "latest update manifest has an invalid semantic version"},
      {"trailing space", m("1.0.5 "), std::nullopt,
       "latest update manifest has an invalid semantic version"},
      {"numeric version", m(1.1), std::nullopt, "latest update manifest has no version"},
      {"array body", Json::array({1, 2}), std::nullopt, "latest update manifest has no version"},
      {"string body", Json("1.0.5"), std::nullopt, "latest update manifest has no version"},
      {"no entry although older", no_windows, std::nullopt,
       "latest update manifest has no entry for this platform"},
      {"downloads not an object", downloads_array, std::nullopt,
       "latest update manifest has no entry for this platform"},
      {"url missing", m("1.0.5", {{"url", nullptr}}), std::nullopt, "update entry has no URL"},
      {"other host",
       m("1.0.5", {{"url", "https://example.invalid/downloads/korvaline/v1.0.5/korva-line.exe"}}),
       std::nullopt, "update URL is not the expected official URL for windows"},
      {"other version folder", m("1.0.5", {{"url", site.official("1.0.6")}}), std::nullopt,
       "update URL is not the expected official URL for windows"},
      {"other file",
       m("1.0.5",
         {{"url", site.server.base_url() + "/downloads/korvaline/v1.0.5/KorvaLine-linux.tar.gz"}}),
       std::nullopt, "update URL is not the expected official URL for windows"},
      {"largest size", m("1.0.5", {{"size", 134217728}}), "1.0.5", ""},
      {"size too large", m("1.0.5", {{"size", 134217729}}), std::nullopt,
       "update size is outside the supported range"},
      {"size zero", m("1.0.5", {{"size", 0}}), std::nullopt,
       "update size is outside the supported range"},
      {"size negative", m("1.0.5", {{"size", -1}}), std::nullopt,
       "update entry has an invalid size"},
      {"size fraction", m("1.0.5", {{"size", 1.5}}), std::nullopt,
       "update entry has an invalid size"},
      {"size exponent", m("1.0.5", {{"size", Json::parse("1e6")}}), std::nullopt,
       "update entry has an invalid size"},
      {"size string", m("1.0.5", {{"size", "1000"}}), std::nullopt,
       "update entry has an invalid size"},
      {"digest missing", m("1.0.5", {{"sha256", nullptr}}), std::nullopt,
       "update entry has no SHA-256 digest"},
      {"digest short", m("1.0.5", {{"sha256", std::string(63, 'a')}}), std::nullopt,
       "update entry has an invalid SHA-256 digest"},
      {"digest long", m("1.0.5", {{"sha256", std::string(65, 'a')}}), std::nullopt,
       "update entry has an invalid SHA-256 digest"},
      {"digest g", m("1.0.5", {{"sha256", std::string(63, 'a') + "g"}}), std::nullopt,
       "update entry has an invalid SHA-256 digest"},
      {"digest upper case", m("1.0.5", {{"sha256", upper_digest}}), "1.0.5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same server serves the whole table; each check has finished before the next manifest
    // replaces the reply.
    site.serve(c.manifest);
    const Outcome outcome = run_check(site.config());
    if (c.error_start.empty()) {
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.update.has_value(), c.offered.has_value());
      if (outcome.update && c.offered) {
        EXPECT_EQ(outcome.update->version, *c.offered);
        EXPECT_EQ(outcome.update->url, site.official(*c.offered));
        EXPECT_EQ(outcome.update->platform, 0);
        // The upper-case digest case reaches this line, so the check must have turned the digest
        // into lower case before offering it.
        EXPECT_EQ(outcome.update->sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
      }
    } else {
      EXPECT_TRUE(outcome.error.starts_with(c.error_start)) << outcome.error;
      EXPECT_FALSE(outcome.update.has_value());
    }
  }

  // The size differs from the default 1000, so the comparison of the whole offer shows that the
  // value came from the manifest, and the F digits must come back as f.
  site.serve(m("1.0.5", {{"sha256", upper_digest}, {"size", 4242}}));
  const Outcome found = run_check(site.config());
  ASSERT_TRUE(found.update.has_value()) << found.error;
  EXPECT_EQ(*found.update,
            (AvailableUpdate{"1.0.5", site.official("1.0.5"), std::string(64, 'f'), 4242, 0}));
  const auto requests = site.server.requests();
  // The server has recorded the requests of the whole table, so the last check is read from the
  // end. With fewer than two entries the subtraction below would wrap around.
  ASSERT_GE(requests.size(), 2u);
  // The manifest, then its signature.
  const test::TestRequest& manifest_request = requests[requests.size() - 2];
  EXPECT_EQ(manifest_request.method, "GET");
  EXPECT_EQ(manifest_request.target, "/downloads/korvaline/latest.json");
  EXPECT_EQ(manifest_request.header("user-agent"), "KorvaLine/1.0.4");
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().target, "/downloads/korvaline/latest.json.sig");

  // The application's own version must parse too, and that is checked.
  site.serve(m("1.0.5"));
  EXPECT_TRUE(run_check(site.config("1.0"))
                  .error.starts_with("current application version is not semantic versioning"));
}

// A hostile download site serves a manifest whose digest matches the package
// it offers; only the maker's signature makes it an offer.
TEST(UpdateCheck, ManifestWithoutTheMakersSignatureIsRefused) {
  Site site;
  // Kept as text, not as Json, because the signature covers the exact bytes served.
  const std::string served = manifest_for(site, "1.0.5").dump();
  const std::string older = manifest_for(site, "1.0.3").dump();
  Json changed = manifest_for(site, "1.0.5");
  changed["downloads"]["windows"]["sha256"] = std::string(64, 'b');
  const auto answer = [](unsigned status, std::string body) {
    test::TestReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  struct Case {
    std::string name;
    std::string manifest;
    std::optional<test::TestReply> signature;  // none: the maker's signature of `manifest`
    std::string error;                          // empty: offered
  };
  // The refusals are compared as full text: this outer message followed by its cause, which tells
  // a signature that is malformed from one that is well formed but does not match.
  const std::string not_signed = "update manifest is not signed by this build's key: ";
  // A 404 for the signature is reported as such, without the "not signed" text. In "one more byte
  // after signing" the added space leaves the JSON's meaning unchanged, yet the signature must
  // fail, so it has to be verified over the received bytes and not over a parsed copy.
  const Case cases[] = {
      {"maker's signature", served, std::nullopt, ""},
      {"white space around the signature", served,
       answer(200, "  " + signature_of(kMakerKey, served) + "\r\n\n"), ""},
      {"no signature file", served, answer(404, "not found"),
       "update manifest signature returned an error"},
      {"signed by another key", served, answer(200, signature_of(key_from(8), served)),
       not_signed + "update manifest signature does not verify"},
      {"signature of an older manifest", served, answer(200, signature_of(kMakerKey, older)),
       not_signed + "update manifest signature does not verify"},
      {"manifest changed after signing", changed.dump(),
       answer(200, signature_of(kMakerKey, served)),
       not_signed + "update manifest signature does not verify"},
      {"one more byte after signing", served + " ", answer(200, signature_of(kMakerKey, served)),
       not_signed + "update manifest signature does not verify"},
      {"empty signature", served, answer(200, ""),
       not_signed + "update manifest signature is malformed"},
      {"signature cut short", served, answer(200, signature_of(kMakerKey, served).substr(2)),
       not_signed + "update manifest signature is malformed"},
      {"signature not hex", served, answer(200, std::string(128, 'z')),
       not_signed + "update manifest signature is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.reply = answer(200, c.manifest);
    // A case without a signature clears the one left by the case before, which puts the handler
    // back to signing the manifest itself.
    site.signature_reply = c.signature;
    const Outcome outcome = run_check(site.config());
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.update.has_value(), c.error.empty());
  }
}

TEST(UpdateCheck, PlainHttpSiteAndMissingKeyAreRefusedBeforeAnyRequest) {
  Site site;
  site.serve(manifest_for(site, "1.0.5"));
  // This handler refers to site, so site is declared first and outlives the server.
  test::HttpTestServer plain([&](const test::TestRequest&) { return site.reply; });

  UpdateCheckConfig http_site = site.config();
  http_site.site_url = plain.base_url();
  ASSERT_TRUE(http_site.site_url.starts_with("http://"));
  EXPECT_EQ(run_check(http_site).error, "update site is not an https address");
  EXPECT_TRUE(plain.requests().empty());

  // The last key consists of valid hex digits but has an odd count, 63, so it cannot be split into
  // whole bytes.
  for (const std::string& key : {std::string(), std::string("not a key"), std::string(63, 'a')}) {
    SCOPED_TRACE(key);
    UpdateCheckConfig keyless = site.config();
    keyless.signing_key = key;
    EXPECT_EQ(run_check(keyless).error, "this build has no valid update signing key");
  }
  // Covers the whole test: none of the refused configurations may have reached the HTTPS site
  // either.
  EXPECT_TRUE(site.server.requests().empty());
}

TEST(UpdateCheck, HttpAnswersAndTransportFailures) {
  Site site;
  // The body is a valid manifest, so the status alone must cause the refusal.
  site.serve(manifest_for(site, "1.0.5"), 404);
  EXPECT_EQ(run_check(site.config()).error, "latest update manifest returned an error");

  // A redirect is the final answer; its body is no manifest.
  site.reply = {};
  site.reply.status = 302;
  site.reply.headers = {{"Location", site.server.base_url() + "/elsewhere"}};
  site.reply.body = "moved";
  EXPECT_TRUE(run_check(site.config()).error.starts_with("parse latest update manifest: "));
  // One request from the 404 check and one from this one make two. Following the redirect, or
  // asking for a signature after the parse failed, would raise the count.
  EXPECT_EQ(site.server.requests().size(), 2u);

  UpdateCheckConfig untrusted = site.config();
  untrusted.extra_ca_pem.clear();
  EXPECT_TRUE(run_check(untrusted).error.starts_with("request latest update manifest: "));
}

TEST(UpdateCheck, WorkerPostsOneEvent) {
  Site site;
  const auto queue = std::make_shared<UiEventQueue>();
  // Polls for up to 1000 × 20 ms, about 20 seconds. drain() takes out what is queued, so each call
  // waits for a new event. ADD_FAILURE is used because the ASSERT macros return without a value,
  // which a lambda returning an event cannot do.
  const auto wait_event = [&] {
    for (int i = 0; i < 1000; ++i) {
      auto events = queue->drain();
      if (!events.empty()) {
        EXPECT_EQ(events.size(), 1u);
        return std::get<UpdateCheckFinished>(std::move(events.front()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no event";
    return UpdateCheckFinished{};
  };

  // An equal version ends with neither an update nor an error. The reply is changed again only
  // after wait_event() returns, when the worker's requests have been answered.
  site.serve(manifest_for(site, "1.0.4"));
  start_update_check(queue, site.config());
  const UpdateCheckFinished current = wait_event();
  EXPECT_FALSE(current.update.has_value());
  EXPECT_FALSE(current.error.has_value());

  site.serve(manifest_for(site, "1.0.6"));
  start_update_check(queue, site.config());
  const UpdateCheckFinished newer = wait_event();
  ASSERT_TRUE(newer.update.has_value());
  EXPECT_EQ(newer.update->version, "1.0.6");
  EXPECT_FALSE(newer.error.has_value());

  UpdateCheckConfig unreachable = site.config();
  // The address keeps https so that it passes the scheme check and fails at the connection, which
  // the "request" prefix below confirms.
  unreachable.site_url = "https://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  update_check_worker(queue, unreachable);
  const UpdateCheckFinished failed = wait_event();
  EXPECT_FALSE(failed.update.has_value());
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_TRUE(failed.error->starts_with("request latest update manifest: ")) << *failed.error;

  // A build without a download site starts nothing.
  EXPECT_EQ(update_check_configured(), !UpdateCheckConfig::from_build().site_url.empty());
  UpdateCheckConfig off = site.config();
  off.site_url.clear();
  // The refusal is thrown to the caller, not posted as an event. The pause afterwards gives a
  // wrongly started thread time to post before the queue is found empty.
  EXPECT_THROW(start_update_check(queue, off), Error);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(queue->drain().empty());
}

}  // namespace
}  // namespace korva::desktop
