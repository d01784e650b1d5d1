/*
 * Runs the announcement poller as a background task against a local feed server and checks what it
 * prints, which since value it sends and what its state file holds. The task loads and rewrites
 * the state file, waits out the start-up delay and then polls at an interval, saving after a
 * successful poll. The tests follow its progress by counting requests, since a further request
 * shows that the poll before it has ended. They mostly stop the task before they read its files
 * and output, so that it cannot change them meanwhile. The last tests cover the save function and
 * the settings taken from the environment.
 */
#include "engine/announce/poller.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "core/error.hpp"
#include "support/feed_server.hpp"
#include "support/stdout_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::announce {
namespace {

using namespace std::chrono_literals;

// An upper limit for waits that are expected to succeed; they return as soon as their condition
// holds, so a generous value does not slow a passing run.
constexpr auto kWait = 10s;
const std::string kEvent = "ANNOUNCEMENT_RECEIVED\t";
const std::string kDelayed = "first announcement poll delayed by ";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string since_param(const test::TestRequest& r) {
  const auto at = r.target.find("&since=");
  return at == std::string::npos ? "<none>" : r.target.substr(at + 7);
}

// An empty server_time leaves the field out altogether. Both arguments are pasted in without
// escaping, so they must not contain quotes or backslashes.
std::string one_announcement(const std::string& id, const std::string& server_time) {
  return R"({"announcements":[{"id":")" + id + R"(","title":"T","status":"active"}])" +
         (server_time.empty() ? "" : R"(,"server_time":")" + server_time + "\"") + "}";
}

// The order of the members matters: app is built from dir and state_file from app. rt comes last
// and is therefore destroyed first, before the scratch folder.
class Poller : public testing::Test {
 protected:
  test::ScratchDir dir;
  std::filesystem::path app = dir / "app";
  std::filesystem::path state_file = app / "announcement-state.json";
  Runtime rt{2};

  AnnouncementPollerConfig config(const test::FeedServer& server) {
    AnnouncementPollerConfig c;
    c.app_data_dir = app;
    c.language = "zh_TW";
    c.startup_delay_secs = 0;
    c.feed_base_url = server.base_url();
    c.extra_ca_pem = server.ca_pem();
    // Stretches each second of the start-up delay to an hour. A test that sets a delay of 1 or 3
    // can then look at the state before the first poll, while the printed text still speaks of
    // seconds.
    c.delay_second = 1h;
    c.poll_interval = 20ms;
    c.request_time_limit = 5s;
    return c;
  }

  // Spawning can yield no handle when there is nothing to run. Throwing here makes the test fail
  // at once instead of waiting for requests that never come.
  JoinHandle<void> start(AnnouncementPollerConfig c) {
    auto h = spawn_announcement_poller(rt.executor(), std::move(c));
    if (!h) throw Error("poller not started");
    return *h;
  }

  // Aborts the task and waits until it has ended.
  void stop(JoinHandle<void>& h) {
    // Abort only asks the task to end, so the join is what makes it certain. Joining an aborted
    // task may throw, and that is ignored, so this helper does not tell how the task ended.
    h.abort();
    try {
      rt.block_on(h.join());
    } catch (const std::exception&) {
    }
  }
};

TEST_F(Poller, TwoRunsShowAnAnnouncementOnce) {
  test::FeedServer server([](const test::TestRequest&) {
    return test::feed_answer(200, one_announcement("a1", "2024-05-01T08:00:00Z"));
  });
  test::StdoutCapture out;
  auto first = start(config(server));
  ASSERT_TRUE(out.wait_for(kEvent, kWait));
  // A second request means the first poll's save is done.
  ASSERT_TRUE(server.wait_for_requests(2, kWait));
  stop(first);
  // The whole text is compared, including the indentation and the lack of a final newline. The
  // time is saved in normal form, with Z written as +00:00.
  EXPECT_EQ(read_file(state_file),
            "{\n  \"version\": 1,\n  \"since\": \"2024-05-01T08:00:00+00:00\",\n"
            "  \"seen_ids\": [\n    \"a1\"\n  ]\n}");

  // Counted after the first task has ended, so the next two requests belong to the second run. The
  // later of them shows that the second run has completed a poll with the same announcement.
  const size_t before = server.requests().size();
  auto second = start(config(server));
  ASSERT_TRUE(server.wait_for_requests(before + 2, kWait));
  stop(second);
  // The second run knows a1 only from the state file, so a single event proves that the seen ids
  // were loaded again.
  EXPECT_EQ(out.count_containing(kEvent), 1u);

  const auto reqs = server.requests();
  EXPECT_EQ(since_param(reqs[0]), "");
  EXPECT_EQ(since_param(reqs[1]), "2024-05-01T08%3A00%3A00%2B00%3A00");
  EXPECT_EQ(since_param(reqs[before]), "2024-05-01T08%3A00%3A00%2B00%3A00");
  EXPECT_EQ(reqs[0].target.substr(0, 33), "/announcements?lang=zh-Hant&platf");
  for (const auto& line : out.lines()) {
    EXPECT_EQ(line.find("announcement poll"), std::string::npos) << line;
  }
}

TEST_F(Poller, StartUpWritesTheEmptyStateBeforeTheDelay) {
  test::FeedServer server([](const test::TestRequest&) { return test::feed_answer(200, "{}"); });
  test::StdoutCapture out;
  auto c = config(server);
  c.startup_delay_secs = 3;
  auto task = start(c);
  // The delay is announced after the state file has been written, so the file can be read while
  // the task is still waiting.
  ASSERT_TRUE(out.wait_for(kDelayed, kWait));
  EXPECT_EQ(read_file(state_file), serialize_poller_state({}));
  EXPECT_FALSE(server.wait_for_requests(1, 200ms));
  stop(task);
  EXPECT_EQ(out.lines(), std::vector<std::string>{"first announcement poll delayed by 3 seconds"});
  // The state file is the only entry in the folder, so the save has left no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app), {}), 1);
}

TEST_F(Poller, StateFileThroughRestarts) {
  std::string many = "{\"seen_ids\":[";
  for (int i = 0; i < 6000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  many += "],\"since\":\"2024-05-01T10:00:00.5+02:00\"}";
  // Of the 6000 ids only the newest 5000 survive, 1000 to 5999. The half second is rewritten as
  // .500 and the offset stays as it was.
  AnnouncementPollerState last_5000{1, "2024-05-01T10:00:00.500+02:00", {}};
  for (int i = 1000; i < 6000; ++i) last_5000.seen_ids.push_back(std::to_string(i));

  // Broken JSON and an unknown version are reported and replaced by an empty state. Single bad
  // values are repaired silently: the third case trims its ids, drops the duplicate and the empty
  // one, and discards a since that is no time.
  struct Case {
    std::string content;
    std::string printed;
    AnnouncementPollerState saved;
  } cases[] = {
      {"{\"version\":1,", "announcement state file is invalid; starting with an empty state", {}},
      {R"({"version":2,"seen_ids":["x"]})",
       "announcement state version 2 is unsupported; starting with an empty state",
       {}},
      {R"({"seen_ids":[" a ","a",""],"since":"yesterday"})", "", {1, std::nullopt, {"a"}}},
      {many, "", last_5000},
  };
  test::FeedServer server([](const test::TestRequest&) { return test::feed_answer(200, "{}"); });
  for (const auto& c : cases) {
    dir.write("app/announcement-state.json", c.content);
    test::StdoutCapture out;
    auto cfg = config(server);
    cfg.startup_delay_secs = 1;
    auto task = start(cfg);
    ASSERT_TRUE(out.wait_for(kDelayed, kWait));
    stop(task);
    EXPECT_EQ(read_file(state_file), serialize_poller_state(c.saved)) << c.printed;
    const auto lines = out.lines();
    // The delay line is printed in every case, so a reported problem makes two lines, with the
    // problem first.
    EXPECT_EQ(lines.size(), c.printed.empty() ? 1u : 2u);
    if (!c.printed.empty()) {
      EXPECT_EQ(lines.front(), c.printed);
    }
  }
}

TEST_F(Poller, ObsoleteFilesGoAfterTheFirstGoodSave) {
  test::FeedServer server([](const test::TestRequest&) { return test::feed_answer(200, "{}"); });
  dir.write("app/announcement-seen.json", "[]");
  dir.write("app/announcement-since.txt", "x");
  test::StdoutCapture out;
  auto task = start(config(server));
  // The first save belongs to start-up and comes before the first request, so one request is
  // enough to know that the clean-up has run.
  ASSERT_TRUE(server.wait_for_requests(1, kWait));
  stop(task);
  EXPECT_FALSE(std::filesystem::exists(app / "announcement-seen.json"));
  EXPECT_FALSE(std::filesystem::exists(app / "announcement-since.txt"));
  EXPECT_EQ(out.lines(), std::vector<std::string>{});

  // One that cannot be removed is reported; the other still goes.
  dir.mkdir("app/announcement-seen.json/x");
  dir.write("app/announcement-since.txt", "x");
  std::vector<std::string> printed;
  {
    test::StdoutCapture out2;
    remove_obsolete_announcement_files(app);
    // The lines are copied out before the capture object goes out of scope.
    printed = out2.lines();
  }
  EXPECT_FALSE(std::filesystem::exists(app / "announcement-since.txt"));
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].rfind("announcement poller could not remove obsolete state file " +
                                 (app / "announcement-seen.json").string() + ": ",
                             0),
            0u)
      << printed[0];
}

TEST_F(Poller, FailedSavesKeepSinceAndWindow) {
  std::atomic<int> n = 0;
  test::FeedServer server([&](const test::TestRequest&) {
    // Only the first answer carries a server time. If since moved on in memory despite the failed
    // save, the second request would send it and the checks below would fail.
    return test::feed_answer(200, one_announcement("a1", n++ == 0 ? "2024-05-01T08:00:00Z" : ""));
  });
  // A non-empty folder under the state file's name cannot be replaced.
  dir.mkdir("app/announcement-state.json/keep");
  dir.write("app/announcement-seen.json", "[]");
  dir.write("app/announcement-since.txt", "x");
  test::StdoutCapture out;
  auto task = start(config(server));
  ASSERT_TRUE(server.wait_for_requests(3, kWait));
  stop(task);

  const auto lines = out.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      lines[0].rfind("announcement poller could not initialize its unified state file: replace "
                     "announcement state file: ",
                     0),
      0u)
      << lines[0];
  // The event is printed before the save is tried, so a failing disk does not hold back an
  // announcement.
  EXPECT_EQ(lines[1].rfind(kEvent, 0), 0u);
  EXPECT_EQ(lines[2].rfind("announcement poller could not save unified state: replace "
                           "announcement state file: ",
                           0),
            0u)
      << lines[2];
  // The window in memory keeps a1 although it could not be saved; otherwise each later poll would
  // print it again.
  EXPECT_EQ(out.count_containing(kEvent), 1u);
  const auto reqs = server.requests();
  EXPECT_EQ(since_param(reqs[1]), "");
  EXPECT_EQ(since_param(reqs[2]), "");
  // The old files may go only after a good save. As none succeeded here, they must both still be
  // there.
  EXPECT_TRUE(std::filesystem::exists(app / "announcement-seen.json"));
  EXPECT_TRUE(std::filesystem::exists(app / "announcement-since.txt"));
  // No temporary file is left behind by the failed saves.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app), {}), 3);
}

TEST_F(Poller, FailedPollsChangeNothingAndSinceFollowsServerTime) {
  // Answers by request number; the since each request must carry.
  struct Step {
    test::FeedReply reply;
    std::string since_sent;
  };
  // The failed second poll and the unreadable server time in the third leave since as the first
  // poll set it. Only the fourth answer moves it on, which shows in the fifth request, with .5
  // sent as .500.
  const std::vector<Step> steps = {
      {test::feed_answer(200, one_announcement("a", "2024-05-01T08:00:00Z")), ""},
      {test::feed_answer(503, "{}"), "2024-05-01T08%3A00%3A00%2B00%3A00"},
      {test::feed_answer(200, one_announcement("a", "no time")),
       "2024-05-01T08%3A00%3A00%2B00%3A00"},
      {test::feed_answer(200, one_announcement("b", "2024-05-01T10:00:00.5+02:00")),
       "2024-05-01T08%3A00%3A00%2B00%3A00"},
      {test::feed_answer(200, "{}"), "2024-05-01T10%3A00%3A00.500%2B02%3A00"},
  };
  std::atomic<size_t> n = 0;
  test::FeedServer server([&](const test::TestRequest&) {
    const size_t i = n++;
    // The task may poll again before it is stopped, so requests past the table get an empty
    // answer.
    return i < steps.size() ? steps[i].reply : test::feed_answer(200, "{}");
  });
  test::StdoutCapture out;
  auto task = start(config(server));
  ASSERT_TRUE(server.wait_for_requests(steps.size(), kWait));
  stop(task);
  const auto reqs = server.requests();
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(since_param(reqs[i]), steps[i].since_sent) << i;
  }
  // One event for a and one for b: the repeated a in the third answer is already known.
  EXPECT_EQ(out.count_containing(kEvent), 2u);
  EXPECT_EQ(out.count_containing(
                "announcement poll failed; next poll remains scheduled in 30 minutes: "
                "announcement service returned an error: HTTP status 503 Service Unavailable"),
            1u);
  EXPECT_EQ(deserialize_poller_state(read_file(state_file)).seen_ids,
            (std::vector<std::string>{"a", "b"}));
}

TEST_F(Poller, StartUpFailuresEndTheTask) {
  test::FeedServer server([](const test::TestRequest&) { return test::feed_answer(200, "{}"); });
  dir.write("file", "x");
  auto c = config(server);
  // The parent of this path is a regular file, so the folder cannot be created.
  c.app_data_dir = dir / "file" / "app";
  test::StdoutCapture out;
  auto task = start(c);
  // The task is joined without an abort, so the test gets past this line only if the task ends by
  // itself.
  rt.block_on(task.join());
  EXPECT_EQ(out.lines(),
            std::vector<std::string>{"announcement poller could not prepare its state directory: "
                                     "Not a directory"});
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Poller, AbortInTheMiddleOfAPollIsNoFailure) {
  // The server accepts the request but sends nothing back, which leaves the poll pending when the
  // abort arrives.
  test::FeedServer server([](const test::TestRequest&) { return test::FeedReply{"", true}; });
  test::StdoutCapture out;
  auto task = start(config(server));
  ASSERT_TRUE(server.wait_for_requests(1, kWait));
  stop(task);
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(out.lines(), std::vector<std::string>{});
  // The saved state is still the one written at start-up, as the aborted poll had nothing to save.
  EXPECT_EQ(read_file(state_file), serialize_poller_state({}));
}

TEST(AnnouncementStateSave, AtomicReplace) {
  test::ScratchDir dir;
  const auto path = dir / "announcement-state.json";
  // A temporary file left by a crashed run neither blocks nor is removed.
  dir.write(".announcement-state-1-1.tmp", "junk");
  dir.write("announcement-state.json", "old");
  AnnouncementPollerState s{1, "2024-05-01T08:00:00+00:00", {"x", "y"}};
  save_announcement_state(path, s);
  EXPECT_EQ(read_file(path), serialize_poller_state(s));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".announcement-state-1-1.tmp", "announcement-state.json"}));
  // Saving does not create a missing folder; the poller prepares it once, at start-up.
  try {
    save_announcement_state(dir / "missing" / "announcement-state.json", s);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "create temporary announcement state file: No such file or directory");
  }
}

TEST(AnnouncementPollerInputs, FromTheEnvironment) {
  // Text that is no whole number gives the default of 20, and so do blanks around a number.
  // Numbers are then limited to 0 to 120, so 500 gives 120 and -5 gives 0. The two long values
  // mark the range of a signed 64-bit integer: the positive one does not fit and gives 20, while
  // the smallest negative one is read and raised to 0.
  struct Case {
    std::optional<std::string> text;
    uint64_t secs;
  } cases[] = {
      {std::nullopt, 20},
      {"", 20},
      {"0", 0},
      {"500", 120},
      {" 30", 20},
      {"30 ", 20},
      {"abc", 20},
      {"-5", 0},
      {"+7", 7},
      {"+", 20},
      {"120", 120},
      {"99999999999999999999", 20},
      {"-9223372036854775808", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_announcement_startup_delay(c.text), c.secs) << c.text.value_or("<unset>");
  }

  test::ScopedEnv env;
  env.unset("KORVA_ANNOUNCEMENT_LANG").unset("KORVA_APP_DATA_DIR");
  env.set("KORVA_ANNOUNCEMENT_STARTUP_DELAY_SECONDS", "45");
  EXPECT_EQ(announcement_startup_delay_from_env(), 45u);
  EXPECT_EQ(default_announcement_lang(announcement_lang_from_env(std::nullopt)), "en");
  EXPECT_FALSE(fallback_from_config_text(std::nullopt));
  env.set("KORVA_ANNOUNCEMENT_LANG", "de_DE").set("KORVA_APP_DATA_DIR", "/data/korva");
  // The value is passed on as written; de_DE is not shortened at this stage. An explicit argument
  // wins over the variable, as the next check shows.
  EXPECT_EQ(default_announcement_lang(announcement_lang_from_env(std::nullopt)), "de_DE");
  EXPECT_EQ(announcement_lang_from_env(std::string("fr")), "fr");
  EXPECT_EQ(fallback_from_config_text(std::nullopt), std::filesystem::path("/data/korva"));

  // Without a folder nothing starts.
  Runtime rt(1);
  EXPECT_FALSE(spawn_announcement_poller(rt.executor(), std::nullopt, "en", 0));
  // With a folder given, starting also depends on the URL built in, so this check is limited to
  // builds where that URL is empty.
  if (std::string_view(build::announcement_url).empty()) {
    test::ScratchDir dir;
    EXPECT_FALSE(spawn_announcement_poller(rt.executor(), dir.path(), "en", 0));
  }
}

}  // namespace
}  // namespace korva::engine::announce
