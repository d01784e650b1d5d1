/*
 * Checks the way from an announcement feed to the event lines printed for it: language codes and
 * links are normalised, the request URL is built, the answer is fetched and decoded, and each
 * record is either passed over or rewritten. run_announcement_poll joins these steps for one poll.
 * The state shared between records is the SeenIdWindow: selecting a record adds its trimmed id, so
 * the order of calls on one window decides what is selected. The network tests talk to a local
 * FeedServer, whose certificate the client has to be given before a request can succeed.
 */
#include "engine/announce/feed.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/base64.hpp"
#include "core/build_config.hpp"
#include "core/error.hpp"
#include "support/feed_server.hpp"
#include "support/http_test_server.hpp"

namespace korva::engine::announce {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Builds a record that select_announcement accepts as it is, so that a test can change one field
// and put the outcome down to that change.
Announcement record(std::string id, std::string title = "Title") {
  Announcement a;
  a.id = std::move(id);
  a.title = std::move(title);
  a.status = "active";
  a.priority = "info";
  a.category = "notice";
  return a;
}

// Chinese tags are mapped by script or region: plain zh and CN give zh-Hans, while TW, HK and MO
// give zh-Hant. Other tags are cut to their first part with its case kept, so EN_us gives EN. A
// tag whose first part is empty becomes en. The first part is compared as a whole, which is why
// zhx is not taken for Chinese.
TEST(AnnouncementLang, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"zh_CN", "zh-Hans"},
      {"ZH", "zh-Hans"},
      {"zh-hans-SG", "zh-Hans"},
      {"zh-Hant-TW", "zh-Hant"},
      {"zh-TW", "zh-Hant"},
      {"zh_HK", "zh-Hant"},
      {"zh-MO", "zh-Hant"},
      {"zh-SG", "zh"},
      {"de-DE", "de"},
      {"EN_us", "EN"},
      {"pt_BR", "pt"},
      {"", "en"},
      {"-fr", "en"},
      {"  ja  ", "ja"},
      {"zhx", "zhx"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_announcement_lang(c.in), c.out) << c.in;
}

TEST(AnnouncementLink, Validation) {
  // Blanks around the link are dropped, scheme and host become lower case, and an empty path
  // becomes a slash.
  EXPECT_EQ(validate_announcement_link("  HTTPS://Example.ORG  "), "https://example.org/");
  EXPECT_EQ(validate_announcement_link("https://example.org/a?b=1#c"),
            "https://example.org/a?b=1#c");
  // The text before the filler is 20 characters long, so this link has exactly 2048. The last
  // refused link below adds one letter and crosses the limit.
  const std::string at_limit = "https://example.org/" + std::string(2048 - 20, 'a');
  EXPECT_EQ(validate_announcement_link(at_limit), at_limit);

  const std::string refused = "announcement links must be HTTPS URLs without embedded credentials";
  for (const std::string& link :
       {std::string("http://example.org/"), std::string("https://user@example.org/"),
        std::string("https://user:pw@example.org/"), std::string("https://:pw@example.org/"),
        std::string("mailto:someone@example.org"), at_limit + "a"}) {
    try {
      validate_announcement_link(link);
      ADD_FAILURE() << link;
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), refused) << link;
    }
  }
  // Text that cannot be parsed as a URL fails differently from a URL that is refused: the chain
  // starts with a general message and carries at least one cause below it.
  try {
    validate_announcement_link("no url at all");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().front(), "invalid announcement link");
    EXPECT_GE(e.chain().size(), 2u);
  }
}

TEST(AnnouncementSelection, PassOverRules) {
  // Applies one change to an otherwise acceptable record, so each case tests a single rule.
  auto with = [](auto change) {
    auto a = record("id-1");
    change(a);
    return a;
  };
  struct Case {
    const char* name;
    Announcement a;
    bool selected;
  } cases[] = {
      {"plain", record("x"), true},
      {"Active", with([](Announcement& a) { a.status = "Active"; }), false},
      {"active blank", with([](Announcement& a) { a.status = "active "; }), false},
      {"no status", with([](Announcement& a) { a.status = ""; }), false},
      {"id 128", with([](Announcement& a) { a.id = " " + std::string(128, 'i') + "\t"; }), true},
      {"id 129", with([](Announcement& a) { a.id = std::string(129, 'i'); }), false},
      {"id blanks", with([](Announcement& a) { a.id = " \xe3\x80\x80 "; }), false},
      {"title 200", with([](Announcement& a) { a.title = std::string(200, 't'); }), true},
      {"title 200 chinese", with([](Announcement& a) {
         // Each character takes three bytes in UTF-8, so this title is 600 bytes long and still
         // accepted: the limit of 200 counts characters.
         a.title.clear();
         for (int i = 0; i < 200; ++i) a.title += "\xe4\xb8\xad";
       }),
       true},
      {"title 201", with([](Announcement& a) { a.title = std::string(201, 't'); }), false},
      {"title 199 + blanks",
       with([](Announcement& a) { a.title = " " + std::string(199, 't') + " "; }), false},
      {"title blanks", with([](Announcement& a) { a.title = "   "; }), false},
      {"content 8000", with([](Announcement& a) { a.content = std::string(8000, 'c'); }), true},
      {"content 8001", with([](Announcement& a) { a.content = std::string(8001, 'c'); }), false},
      {"content empty", with([](Announcement& a) { a.content = ""; }), true},
  };
  // The id limit applies after trimming and the title limit before it. An id of 128 letters with
  // blanks around it passes, while a title of 199 letters with two blanks counts as 201 and is
  // refused.
  for (auto& c : cases) {
    // Most cases share the id id-1, so each needs a fresh window; otherwise the first one selected
    // would make the later ones duplicates.
    SeenIdWindow window;
    EXPECT_EQ(select_announcement(c.a, window).has_value(), c.selected) << c.name;
    // A record that is passed over must leave no id behind, or a corrected version with the same
    // id could not be shown later.
    EXPECT_EQ(window.ids().size(), c.selected ? 1u : 0u) << c.name;
  }
}

TEST(AnnouncementSelection, Rewrites) {
  SeenIdWindow window;
  auto a = record("  n-1 ", "  Hello  ");
  a.content = "  body\n";
  // Priorities are matched with their case: Critical is not recognised and falls back to info,
  // just as the empty category falls back to notice.
  a.priority = "Critical";
  a.category = "";
  // Trimming comes before the cut to 80 characters. In the other order the two blanks would use up
  // part of the limit and only 78 letters would be left.
  a.action_text = "  " + std::string(100, 'a');
  a.link = "  https://Example.org ";
  a.languages = {"en", "en"};
  a.dismissible = false;
  a.max_version = "1.0.9";
  auto out = select_announcement(a, window);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, "n-1");
  EXPECT_EQ(out->title, "Hello");
  // Unlike id and title, the content keeps its leading blanks and its final newline.
  EXPECT_EQ(out->content, "  body\n");
  EXPECT_EQ(out->priority, "info");
  EXPECT_EQ(out->category, "notice");
  EXPECT_EQ(out->action_text, std::string(80, 'a'));
  EXPECT_EQ(out->link, "https://example.org/");
  EXPECT_EQ(out->languages, a.languages);
  EXPECT_FALSE(out->dismissible);
  EXPECT_EQ(out->max_version, "1.0.9");
  EXPECT_EQ(window.ids(), std::deque<std::string>{"n-1"});
  // The same trimmed id again is passed over.
  EXPECT_FALSE(select_announcement(record("n-1"), window));

  struct Case {
    std::optional<std::string> link;
    std::optional<std::string> action;
    std::optional<std::string> link_out;
    std::optional<std::string> action_out;
  } cases[] = {
      {"http://example.org/", "  ", std::nullopt, std::nullopt},
      {"https://u:p@example.org/", "Open", std::nullopt, "Open"},
      {"mailto:a@example.org", std::string(80, 'b'), std::nullopt, std::string(80, 'b')},
      {"not a url", std::nullopt, std::nullopt, std::nullopt},
  };
  // A link that fails validation does not cost the record its place: the link alone is dropped and
  // the rest is still selected. An action text of nothing but blanks is dropped in the same way.
  for (const auto& c : cases) {
    SeenIdWindow w;
    auto r = record("x");
    r.link = c.link;
    r.action_text = c.action;
    r.priority = "warning";
    r.category = "maintenance";
    auto o = select_announcement(r, w);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->link, c.link_out) << c.link.value_or("-");
    EXPECT_EQ(o->action_text, c.action_out);
    EXPECT_EQ(o->priority, "warning");
    EXPECT_EQ(o->category, "maintenance");
  }
}

TEST(AnnouncementSelection, WindowEvictsOldest) {
  SeenIdWindow window;
  // This fills the window to its capacity of 5000 with the ids 0 to 4999. Selecting one more id
  // pushes out 0, which leaves 1 at the front.
  for (int i = 0; i < 5000; ++i) window.remember(std::to_string(i));
  EXPECT_TRUE(select_announcement(record("new"), window));
  EXPECT_EQ(window.ids().size(), 5000u);
  EXPECT_EQ(window.ids().front(), "1");
  EXPECT_EQ(window.ids().back(), "new");
  // The evicted id may come again.
  EXPECT_TRUE(select_announcement(record("0"), window));
}

TEST(AnnouncementEventLine, DecodesToTheRewrittenRecord) {
  SeenIdWindow window;
  auto a = record(" e ", "\xe6\xa0\x87\xe9\xa2\x98");
  // The newline must not reach the printed line, as readers split the output at line ends.
  // Encoding the whole record as base64url takes care of that.
  a.content = "x\ny";
  auto out = select_announcement(a, window);
  ASSERT_TRUE(out);
  const auto line = announcement_event_line(*out);
  const std::string prefix = "ANNOUNCEMENT_RECEIVED\t";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix);
  const auto payload = line.substr(prefix.size());
  EXPECT_EQ(
      payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  const auto bytes = base64url_decode(payload);
  // The comparison is with the rewritten record, not with the input: the decoded id is e without
  // its blanks.
  EXPECT_EQ(deserialize_announcement(std::string(bytes.begin(), bytes.end())), *out);
}

TEST(AnnouncementFeedUrl, QueryOrderAndEncoding) {
  // A trailing slash on the base is not doubled. Without a since value the parameter is still
  // sent, with nothing after the equals sign.
  EXPECT_EQ(announcement_feed_url("https://feed.example:8443/", "zh-Hans", std::nullopt),
            "https://feed.example:8443/announcements?lang=zh-Hans&platform=windows&version=" +
                std::string(build::version) + "&since=");
  // The plus sign of the time offset has to become %2B, because a bare plus stands for a blank in
  // form encoding.
  EXPECT_EQ(announcement_feed_url("https://f", "a b&c=", "2024-05-01T10:00:00.500+02:00"),
            "https://f/announcements?lang=a+b%26c%3D&platform=windows&version=" +
                std::string(build::version) + "&since=2024-05-01T10%3A00%3A00.500%2B02%3A00");
  EXPECT_EQ(form_urlencode("Az09*-._ ~/\xc3\xa9"), "Az09*-._+%7E%2F%C3%A9");
}

// A feed fetched once; the answer, or the failure's chain.
class FeedFetch : public testing::Test {
 protected:
  Runtime rt{2};

  // Folds both outcomes into one string, ok or the full error text, so a table of cases can
  // compare them alike. Each call makes a new client that trusts this server's certificate. out is
  // written only on success.
  std::string fetch(test::FeedServer& server, std::optional<std::string> since = std::nullopt,
                    AnnouncementResponse* out = nullptr) {
    http::Client client(announcement_client_options(server.ca_pem()));
    try {
      auto r = rt.block_on(fetch_announcement_feed(client, server.base_url(), "en", since));
      if (out) *out = r;
      return "ok";
    } catch (const Error& e) {
      return e.full_text();
    }
  }
};

TEST_F(FeedFetch, RequestShape) {
  test::FeedServer server([](const test::TestRequest&) { return test::feed_answer(200, "{}"); });
  EXPECT_EQ(fetch(server, "2024-05-01T08:00:00+00:00"), "ok");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target,
            "/announcements?lang=en&platform=windows&version=" + std::string(build::version) +
                "&since=2024-05-01T08%3A00%3A00%2B00%3A00");
  EXPECT_EQ(reqs[0].header("user-agent"), "KorvaLine/" + std::string(build::version));
}

TEST_F(FeedFetch, AnswersAndFailures) {
  const std::string two_mib_json = [] {
    std::string s = "{\"pad\":\"";
    // The opening part is 8 bytes and the closing part 2, so with the limit of 2 MiB this adds
    // 2097152 - 8 - 2 = 2097142 letters and the body lands exactly on the limit.
    s += std::string(kMaxFeedBodyBytes - s.size() - 2, 'p');
    return s + "\"}";
  }();
  ASSERT_EQ(two_mib_json.size(), kMaxFeedBodyBytes);
  const std::string one_record = R"({"announcements":[{"id":"a","title":"A"}],"server_time":"t"})";

  // The decode errors carry the position where parsing stopped. In the bad record, column 28 is
  // the brace that closes the record, the first point at which the missing title is certain.
  struct Case {
    const char* name;
    test::FeedReply reply;
    std::string result;  // "ok" or the error chain's start
  } cases[] = {
      {"empty object", test::feed_answer(200, "{}"), "ok"},
      {"empty list", test::feed_answer(200, R"({"announcements":[]})"), "ok"},
      {"array form", test::feed_answer(200, R"([[{"id":"a","title":"A"}],"t"])"), "ok"},
      {"object form", test::feed_answer(200, one_record), "ok"},
      {"exactly 2 MiB", test::feed_answer(200, two_mib_json), "ok"},
      {"exactly 2 MiB chunked", test::feed_chunked_answer(two_mib_json), "ok"},
      {"404", test::feed_answer(404, "{}"),
       "announcement service returned an error: HTTP status 404 Not Found"},
      {"503", test::feed_answer(503, "{}"),
       "announcement service returned an error: HTTP status 503 Service Unavailable"},
      {"204 empty", test::feed_answer(204, ""),
       "decode announcement feed: EOF while parsing a value at line 1 column 0"},
      {"bad record", test::feed_answer(200, R"({"announcements":[{"id":"a"}]})"),
       "decode announcement feed: missing field `title` at line 1 column 28"},
      {"string body", test::feed_answer(200, R"("x")"),
       "decode announcement feed: invalid type: string \"x\", expected struct "
       "AnnouncementResponse at line 1 column 3"},
      {"declared too large",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2097153\r\n\r\n", true},
       "announcement response exceeded 2 MiB"},
      {"chunked too large", test::feed_chunked_answer(two_mib_json + " "),
       "announcement response exceeded 2 MiB"},
      {"body cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}"},
       "read announcement response: "},
  };
  // The size limit is tested on two paths. A declared length of 2097153 is refused although no
  // body follows, while a chunked answer declares no length, so its bytes have to be counted as
  // they arrive.
  for (const auto& c : cases) {
    test::FeedServer server([&](const test::TestRequest&) { return c.reply; });
    AnnouncementResponse answer;
    const auto result = fetch(server, std::nullopt, &answer);
    // Only the start is compared, because the end of some messages depends on the transport, as
    // with the body that is cut short.
    EXPECT_EQ(result.substr(0, c.result.size()), c.result) << c.name << ": " << result;
    // name is a plain char pointer, so the string_view is needed to compare the text and not the
    // addresses.
    if (std::string_view(c.name) == "array form" || std::string_view(c.name) == "object form") {
      ASSERT_EQ(answer.announcements.size(), 1u) << c.name;
      EXPECT_EQ(answer.server_time, "t");
    }
  }
}

TEST_F(FeedFetch, TransportFailuresAndTimeLimit) {
  // This client is given no extra certificate, so it fails both at the unused port and at the
  // running test server further down.
  http::Client client(announcement_client_options());
  const auto dead = "https://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  try {
    rt.block_on(fetch_announcement_feed(client, dead, "en", std::nullopt));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().front(), "request announcement feed");
  }
  // A certificate the client does not trust is a failed request, too.
  test::FeedServer server([](const test::TestRequest&) { return test::feed_answer(200, "{}"); });
  try {
    rt.block_on(fetch_announcement_feed(client, server.base_url(), "en", std::nullopt));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().front(), "request announcement feed");
  }
  // The time limit covers the body.
  test::FeedServer slow([](const test::TestRequest&) {
    return test::FeedReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{", true};
  });
  auto options = announcement_client_options(slow.ca_pem());
  // The shorter limit keeps the test quick. The headers arrive in time and only one of ten body
  // bytes follows, so the error names reading the response and not the request.
  options.total_deadline = std::chrono::seconds(2);
  http::Client impatient(options);
  try {
    rt.block_on(fetch_announcement_feed(impatient, slow.base_url(), "en", std::nullopt));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().front(), "read announcement response");
  }
}

TEST_F(FeedFetch, PollPrintsNewAnnouncementsInFeedOrder) {
  test::FeedServer server([](const test::TestRequest&) {
    return test::feed_answer(200, R"({"announcements":[
      {"id":"b","title":"B","status":"active","priority":"critical"},
      {"id":"a","title":"A","status":"draft"},
      {"id":" c ","title":"C","status":"active"},
      {"id":"c","title":"C again","status":"active"},
      {"id":"old","title":"Old","status":"active"}],"server_time":"2024-05-01T08:00:00Z"})");
  });
  http::Client client(announcement_client_options(server.ca_pem()));
  SeenIdWindow window;
  // Puts old in the window as if an earlier poll had shown it. Of the five records b and c are
  // new, a is a draft, the second c repeats the trimmed id of the first, and old is already known.
  window.remember("old");
  CaptureStdout();
  auto server_time =
      rt.block_on(run_announcement_poll(client, server.base_url(), "en", std::nullopt, window));
  const auto printed = GetCapturedStdout();
  EXPECT_EQ(server_time, "2024-05-01T08:00:00Z");
  std::vector<std::string> titles;
  size_t start = 0;
  for (size_t nl; (nl = printed.find('\n', start)) != std::string::npos; start = nl + 1) {
    const auto line = printed.substr(start, nl - start);
    ASSERT_EQ(line.rfind("ANNOUNCEMENT_RECEIVED\t", 0), 0u) << line;
    // 22 is the length of the event name plus its tab; the rest of the line is the payload.
    auto bytes = base64url_decode(line.substr(22));
    titles.push_back(deserialize_announcement(std::string(bytes.begin(), bytes.end())).title);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"B", "C"}));
  // Ids are listed from oldest to newest. The draft a is absent, so it can still be shown once its
  // status becomes active.
  EXPECT_EQ(window.to_vector(), (std::vector<std::string>{"old", "b", "c"}));
}

}  // namespace
}  // namespace korva::engine::announce
