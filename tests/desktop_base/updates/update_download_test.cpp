/*
 * These tests download an offered package from a local HTTPS server into a scratch folder and
 * check what is staged and which event is posted. Most call the worker directly on the test's
 * thread and drain the queue as soon as it returns; the last one starts the real thread and polls.
 * The offer states the size and hash of one fixed package, while the server's reply varies, so
 * each fault shows up as a disagreement between the two. After a failure neither a partial file
 * nor a new staged file may remain.
 */
#include "desktop/base/updates/update_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/sha256.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "support/http_test_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_cert.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using test::TestReply;

// The bytes vary with their position, for example 0 at index 0 and 92 at index 13, so the content
// is neither text nor one repeated value.
const std::string kPackage = [] {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 13));
  return bytes;
}();

struct Site {
  test::TestCert cert = test::make_test_cert();
  TestReply reply;
  // Answers every path with the same reply, so the tests must look at the recorded request to know
  // which URL was fetched. As the last member, the server is destroyed before the reply it reads
  // through `this`.
  test::HttpTestServer server{[this](const test::TestRequest&) { return reply; }, cert};

  UpdateCheckConfig config() const {
    UpdateCheckConfig c;
    c.site_url = server.base_url();
    c.platform = 2;
    c.current_version = "1.0.4";
    c.extra_ca_pem = cert.cert_pem;
    // Bounds the replies that never finish, so each of those cases ends in about two seconds
    // instead of blocking the test.
    c.download_deadline = std::chrono::seconds(2);
    return c;
  }
  // An offer that passes validation: its URL comes from the same site, platform and version that
  // the worker checks it against. Size and hash describe kPackage whatever the server is set to
  // send.
  AvailableUpdate offer(std::string version = "1.0.5") const {
    return {version, update_download_url(server.base_url(), 2, version), sha256_hex(kPackage),
            kPackage.size(), 2};
  }
};

// The worker runs on this thread, so its event is already queued when it returns. Should none have
// been posted, at(0) throws instead of reading past the end.
UpdateDownloadFinished run_worker(const Site& site, const AvailableUpdate& offer,
                                  const fs::path& staging) {
  auto queue = std::make_shared<UiEventQueue>();
  update_download_worker(queue, offer, staging, site.config());
  auto events = queue->drain();
  EXPECT_EQ(events.size(), 1u);
  return std::get<UpdateDownloadFinished>(events.at(0));
}

TEST(UpdateDownload, OutcomesTable) {
  struct Case {
    std::string name;
    TestReply::Mode mode;
    unsigned status;
    std::string body;
    std::string error_start;  // empty: staged
  };
  std::string other = kPackage;
  // Flips one bit and keeps the length, so the hash is the one thing that can reveal the change.
  other[1000] ^= 1;
  // The length is compared before the hash: "one byte short" states 199999 bytes against the
  // offer's 200000 and fails on length. A 302 does not count as an error status, so the redirect
  // also fails on the length of its five-byte body.
  const Case cases[] = {
      {"good package", TestReply::Mode::answer, 200, kPackage, ""},
      {"wrong hash", TestReply::Mode::answer, 200, other,
       "update SHA-256 does not match the manifest"},
      {"one byte short", TestReply::Mode::answer, 200, kPackage.substr(1),
       "update content length does not match the manifest"},
      {"truncated", TestReply::Mode::truncated, 200, kPackage.substr(0, kPackage.size() / 2),
       "read update response: "},
      {"not found", TestReply::Mode::answer, 404, "gone", "update download returned an error"},
      {"redirect not followed", TestReply::Mode::answer, 302, "moved",
       "update content length does not match the manifest"},
      {"no answer in time", TestReply::Mode::hang, 200, "", "download update package: "},
      {"body never ends", TestReply::Mode::headers_only, 200, "", ""},
      // Without a stated length the body is never taken, whatever it holds.
      {"chunked", TestReply::Mode::chunked, 200, kPackage,
       "update content length does not match the manifest"},
      {"chunked, one byte long", TestReply::Mode::chunked, 200, kPackage + "x",
       "update content length does not match the manifest"},
      {"ended by closing", TestReply::Mode::until_close, 200, kPackage,
       "update content length does not match the manifest"},
      {"ended by closing, one byte short", TestReply::Mode::until_close, 200,
       kPackage.substr(1), "update content length does not match the manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps the request count at one for a successful download.
    Site site;
    site.reply.mode = c.mode;
    site.reply.status = c.status;
    site.reply.body = c.body;
    test::ScratchDir dir;
    // Nothing here creates app/updates, so a successful case needs the worker to make both
    // folders.
    const fs::path staging = dir / "app" / "updates";
    AvailableUpdate offer = site.offer();
    std::string expected_error = c.error_start;
    // This case leaves its error empty in the table, which would otherwise mean "staged". The
    // offer has to match the announced length of 1000, or the length check would end the download
    // before the body is read.
    if (c.mode == TestReply::Mode::headers_only) {
      offer.size = 1000;  // what that reply announces
      expected_error = "read update response: ";
    }
    const auto event = run_worker(site, offer, staging);

    // Holds for success as well as failure: the partial file must be gone once the worker is done.
    EXPECT_FALSE(fs::exists(partial_update_path(offer, staging)));
    if (expected_error.empty()) {
      ASSERT_TRUE(event.staged) << event.error.value_or("");
      EXPECT_FALSE(event.error);
      // The staged name carries the version, whereas on the server the version is in the folder
      // and the file name is the same for each release.
      EXPECT_EQ(event.staged->path, staging / "KorvaLine-1.0.5-linux.tar.gz");
      EXPECT_EQ(test::read_file(event.staged->path), kPackage);
      ASSERT_EQ(site.server.requests().size(), 1u);
      EXPECT_EQ(site.server.requests()[0].target,
                "/downloads/korvaline/v1.0.5/KorvaLine-linux.tar.gz");
      EXPECT_EQ(site.server.requests()[0].header("user-agent"), "KorvaLine/1.0.4");
    } else {
      EXPECT_FALSE(event.staged);
      ASSERT_TRUE(event.error);
      EXPECT_EQ(event.error->substr(0, expected_error.size()), expected_error) << *event.error;
      EXPECT_FALSE(fs::exists(staged_update_path(offer, staging)));
    }
  }
}

TEST(UpdateDownload, OfferIsCheckedBeforeAnyConnection) {
  Site site;
  site.reply.body = kPackage;
  test::ScratchDir dir;
  AvailableUpdate other_host = site.offer();
  other_host.url = "https://example.invalid/downloads/korvaline/v1.0.5/KorvaLine-linux.tar.gz";
  AvailableUpdate other_folder = site.offer();
  // The URL is well formed for 1.0.6 while the offer's version stays 1.0.5; the two must agree.
  other_folder.url = update_download_url(site.server.base_url(), 2, "1.0.6");
  AvailableUpdate other_platform = site.offer();
  // The URL still fits the configured platform 2, so the platform number alone is wrong here.
  other_platform.platform = 0;
  AvailableUpdate too_big = site.offer();
  too_big.size = kMaxUpdatePackageBytes + 1;
  for (const AvailableUpdate& offer : {other_host, other_folder, other_platform, too_big}) {
    const auto event = run_worker(site, offer, dir / "updates");
    EXPECT_EQ(event.error, "update metadata failed validation before download");
  }
  EXPECT_TRUE(site.server.requests().empty());
}

TEST(UpdateDownload, PlainHttpSiteIsRefusedBeforeAnyConnection) {
  test::HttpTestServer plain([](const test::TestRequest&) {
    TestReply reply;
    reply.body = kPackage;
    return reply;
  });
  Site site;
  UpdateCheckConfig config = site.config();
  config.site_url = plain.base_url();
  AvailableUpdate offer = site.offer();
  // The URL is rebuilt for the plain site so that it agrees with the configuration. Otherwise the
  // offer could be refused for its URL, and the scheme check would not be tested.
  offer.url = update_download_url(plain.base_url(), 2, offer.version);
  test::ScratchDir dir;
  auto queue = std::make_shared<UiEventQueue>();
  update_download_worker(queue, offer, dir / "updates", config);
  auto events = queue->drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<UpdateDownloadFinished>(events[0]).error, "update site is not an https address");
  EXPECT_TRUE(plain.requests().empty());
}

TEST(UpdateDownload, VerifiedPackageReplacesOnlyTheSameVersion) {
  Site site;
  site.reply.body = kPackage;
  test::ScratchDir dir;
  const fs::path staging = dir / "updates";
  dir.write("updates/KorvaLine-1.0.5-linux.tar.gz", "old download");
  dir.write("updates/KorvaLine-1.0.3-linux.tar.gz", "another version");
  const auto event = run_worker(site, site.offer(), staging);
  ASSERT_TRUE(event.staged);
  EXPECT_EQ(test::read_file(staging / "KorvaLine-1.0.5-linux.tar.gz"), kPackage);
  EXPECT_EQ(test::read_file(staging / "KorvaLine-1.0.3-linux.tar.gz"), "another version");

  // A failed download leaves the earlier staged file as it was.
  site.reply.status = 404;
  const auto failed = run_worker(site, site.offer(), staging);
  EXPECT_TRUE(failed.error);
  EXPECT_EQ(test::read_file(staging / "KorvaLine-1.0.5-linux.tar.gz"), kPackage);
}

TEST(UpdateDownload, StartedThreadPostsItsOutcome) {
  Site site;
  site.reply.body = kPackage;
  test::ScratchDir dir;
  auto queue = std::make_shared<UiEventQueue>();
  start_update_download(queue, site.offer(), dir / "updates", site.config());
  std::vector<UiEvent> events;
  // Waits up to 100 × 50 ms, five seconds, and stops at the first batch. Waiting here also keeps
  // site and dir in place while the thread uses them.
  for (int i = 0; i < 100 && events.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    events = queue->drain();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<UpdateDownloadFinished>(events[0]).staged);
}

}  // namespace
}  // namespace korva::desktop
