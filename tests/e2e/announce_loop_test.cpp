// recv --loop polls the announcement feed: a test variant of korva-line that
// takes its feed from the environment, against an HTTPS feed on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "support/feed_server.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The trailing tab is part of the marker, so skipping kEvent.size() characters from a match lands
// on the first character of the payload.
const std::string kEvent = "ANNOUNCEMENT_RECEIVED\t";

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Both runs of a test share one scratch folder, so the state saved under app/ by the first process
// is what the second one starts from.
struct AnnounceLoopE2E : ::testing::Test {
  ScratchDir dir;

  void SetUp() override {
    // Skipping here leaves SetUp at once, and gtest then does not run the test body.
    if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    fs::create_directories(dir / "out");
  }

  std::unique_ptr<ChildProcess> start_recv(const FeedServer& feed, const std::string& delay,
                                           std::vector<std::string> extra = {}) {
    // The certificate has to be on disk before the child starts, because the environment below
    // hands over only its path.
    write_file(dir / "feed-ca.pem", feed.ca_pem());
    ProcessOptions o;
    // Values inherited from the developer's shell are removed, so the child's output and its
    // requests do not vary with the machine.
    o.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET", "KORVA_ANNOUNCEMENT_LANG"};
    o.env["KORVA_TEST_FEED_URL"] = feed.base_url();
    o.env["KORVA_TEST_FEED_CA_FILE"] = (dir / "feed-ca.pem").string();
    o.env["KORVA_APP_DATA_DIR"] = (dir / "app").string();
    o.env["KORVA_ANNOUNCEMENT_STARTUP_DELAY_SECONDS"] = delay;
    std::vector<std::string> args{"recv", "--loop", "--out", (dir / "out").string(), "--no-relay"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(korva_line_testhooks_binary(), args, o);
  }

  static void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // Waits until the state file holds `text`.
  bool wait_for_state(const std::string& text) {
    // A steady clock keeps the 20 second limit true even if the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (read_file(dir / "app/announcement-state.json").find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(AnnounceLoopE2E, AnAnnouncementIsPrintedOnceAcrossTwoRuns) {
  // Each answer carries a later server time, so every save is visible.
  std::atomic<int> answers{0};
  // The counter is declared before the feed and so outlives it, which the captured reference
  // needs.
  FeedServer feed([&answers](const TestRequest&) {
    // The count becomes the last digit of the seconds: answer 1 says 08:00:01Z and answer 2 says
    // 08:00:02Z. Beyond nine answers the text would no longer be a valid time.
    const int n = ++answers;
    return feed_answer(200, R"({"announcements":[{"id":"news-1","title":" Hello ",)"
                            R"("content":"c","status":"active","priority":"loud"}],)"
                            R"("server_time":"2024-05-01T08:00:0)" +
                                std::to_string(n) + R"(Z"})");
  });

  // First run: a shortened start-up delay, then the announcement.
  const fs::path log = dir / "recv.log";
  auto first = start_recv(feed, "1", {"--log", log.string()});
  ASSERT_TRUE(first->wait_for_stdout(kEvent, 30s)) << first->stdout_text() << first->stderr_text();
  // The event line alone does not show that the state was saved. Interrupting before the time is
  // on disk could leave the second run without its starting point.
  ASSERT_TRUE(wait_for_state("2024-05-01T08:00:01+00:00"));
  first->signal(SIGINT);
  first->wait(15s);
  const std::string out1 = first->stdout_text();
  EXPECT_NE(out1.find("\nfirst announcement poll delayed by 1 seconds\n"), std::string::npos)
      << out1;
  EXPECT_EQ(count_of(out1, kEvent), 1u);
  const size_t at = out1.find(kEvent) + kEvent.size();
  // The payload runs from after the tab up to the end of the line and is base64url text holding
  // JSON.
  const auto payload = base64url_decode(out1.substr(at, out1.find('\n', at) - at));
  const Json record = Json::parse(std::string(payload.begin(), payload.end()));
  EXPECT_EQ(record.at("id"), "news-1");
  EXPECT_EQ(record.at("title"), "Hello");
  // The feed sent "loud", which comes out as "info", just as the title lost its surrounding
  // spaces.
  EXPECT_EQ(record.at("priority"), "info");
  // The event line goes to standard output only; the poller's own lines are logged too.
  const std::string logged = read_file(log);
  EXPECT_EQ(logged.find("ANNOUNCEMENT_RECEIVED"), std::string::npos) << logged;
  EXPECT_NE(logged.find("first announcement poll delayed by 1 seconds"), std::string::npos)
      << logged;

  // Second run: no delay; the same feed prints nothing new and asks from the
  // time the first run saved.
  auto second = start_recv(feed, "-5");
  // No event line is expected this time, so the saved time of answer 2 is the sign that the poll
  // was handled.
  ASSERT_TRUE(wait_for_state("2024-05-01T08:00:02+00:00")) << second->stdout_text();
  second->signal(SIGINT);
  second->wait(15s);
  const std::string out2 = second->stdout_text();
  EXPECT_EQ(out2.find(kEvent), std::string::npos) << out2;
  EXPECT_EQ(out2.find("first announcement poll delayed"), std::string::npos) << out2;

  const auto requests = feed.requests();
  // One request per run. An extra poll in the first run would also shift the time digits expected
  // above.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/announcements?lang=en&platform=windows&version=1.0.4&since=");
  // The saved "+00:00" must arrive as "%2B00%3A00", since a bare plus in a query is commonly read
  // as a space.
  EXPECT_EQ(requests[1].target,
            "/announcements?lang=en&platform=windows&version=1.0.4&since=2024-05-01T08%3A00%3A01%"
            "2B00%3A00");
}

}  // namespace
}  // namespace korva::test
