/*
 * Checks the text form of an announcement and the loading of the poller's state file. The first
 * two tests work in memory: the exact text written, the defaults for absent fields, and the faults
 * with their positions. The others go through StateFile::load, which writes a file, loads it and
 * returns the state together with what was printed. Both are needed because loading does not throw
 * on a bad file: it prints one line and falls back to an empty state. A good file is also tidied
 * while it loads, so the state can differ from the text.
 */
#include "engine/announce/state.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::announce {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Gives "ok" when the text is accepted; the record itself is dropped.
std::string read_error(std::string_view text) {
  try {
    deserialize_announcement(text);
  } catch (const Error& e) {
    return e.full_text();
  }
  return "ok";
}

TEST(Announcement, WriteAndReadBack) {
  Announcement a;
  a.id = "n-1";
  a.title = "Maintenance \"tonight\"\n";
  a.content = "\xe4\xb8\xad\x01";
  a.link = "https://example.org/x";
  a.languages = {"en", ""};
  a.dismissible = false;
  a.updated_at = "2024-05-01T10:00:00Z";
  const std::string text = serialize_announcement(a);
  EXPECT_EQ(text,
            "{\"id\":\"n-1\",\"time\":\"\",\"title\":\"Maintenance \\\"tonight\\\"\\n\","
            "\"content\":\"\xe4\xb8\xad\\u0001\",\"link\":\"https://example.org/x\","
            "\"languages\":[\"en\",\"\"],\"status\":\"\",\"priority\":\"\",\"category\":\"\","
            "\"platforms\":[],\"maxVersion\":null,\"startsAt\":null,\"expiresAt\":null,"
            "\"actionText\":null,\"dismissible\":false,\"createdAt\":null,"
            "\"updatedAt\":\"2024-05-01T10:00:00Z\"}");
  EXPECT_EQ(deserialize_announcement(text), a);
}

TEST(Announcement, ReaderDefaultsAndErrors) {
  // Key order is free. `Other` is unknown, so neither its repeat nor the `id` nested in it touches
  // the record.
  auto minimal = deserialize_announcement(R"({"title":"T","id":"x","Other":{"id":1},"Other":2})");
  Announcement expected;
  expected.id = "x";
  expected.title = "T";
  EXPECT_EQ(minimal, expected);
  EXPECT_TRUE(minimal.dismissible);
  // Null unsets an optional field such as link. For time, languages and dismissible it is a type
  // fault, as the table below shows.
  EXPECT_FALSE(deserialize_announcement(R"({"id":"x","title":"T","link":null})").link);
  // The array form goes by position: id, time, title. Later elements may be left out and take
  // their defaults, but two elements are too few, since the title would be missing.
  auto array_form = deserialize_announcement(R"(["x","t","T"])");
  EXPECT_EQ(array_form.id, "x");
  EXPECT_EQ(array_form.title, "T");

  // When id and title are both missing, id is named, at the closing brace (column 22). A short
  // array reports how many elements it had. In the last row 17 elements are read, and the 18th, at
  // column 71, counts as trailing text.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"id":5,"title":"T"})",
       "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"x","title":"T","time":null})",
       "invalid type: null, expected a string at line 1 column 33"},
      {R"({"id":"x","title":"T","languages":null})",
       "invalid type: null, expected a sequence at line 1 column 38"},
      {R"({"id":"x","title":"T","dismissible":null})",
       "invalid type: null, expected a boolean at line 1 column 40"},
      {R"({"ID":"x","Title":"T"})", "missing field `id` at line 1 column 22"},
      {R"({"id":"x","Title":"T"})", "missing field `title` at line 1 column 22"},
      {R"({"id":"x","title":"T","title":"T"})", "duplicate field `title` at line 1 column 29"},
      {"[]", "invalid length 0, expected struct Announcement with 17 elements at line 1 column 2"},
      {R"(["x","t"])",
       "invalid length 2, expected struct Announcement with 17 elements at line 1 column 9"},
      {R"("x")", "invalid type: string \"x\", expected struct Announcement at line 1 column 3"},
      {R"(["a","","b","",null,[],"","","",[],null,null,null,null,true,null,null,1])",
       "trailing characters at line 1 column 71"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
  EXPECT_NE(read_error(R"({"id":"x","title":"T"} x)"), "ok");
}

class StateFile : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so tests do not see one another's files.
  test::ScratchDir dir;
  // The state read and the lines printed while reading it.
  std::pair<AnnouncementPollerState, std::string> load(const std::string& content) {
    auto path = dir.write("announcement-state.json", content);
    // The capture starts after the file is written and ends in the return statement, so it holds
    // just what loading printed. gtest allows one stdout capture at a time: load must not be
    // called while another is open.
    CaptureStdout();
    auto state = load_announcement_state(path);
    return {state, GetCapturedStdout()};
  }
};

// A rejected file leaves nothing behind: the row with version 2 holds the well-formed id "a", and
// the state is still empty. An unsupported version has its own message, the other faults share
// one.
TEST_F(StateFile, FallbacksAndMessages) {
  const std::string invalid = "announcement state file is invalid; starting with an empty state\n";
  struct Case {
    std::string content;
    std::string printed;
  } cases[] = {
      {"", invalid},
      {"{", invalid},
      {R"({"version":1} {})", invalid},
      {R"({"version":1,"version":1})", invalid},
      {R"({"version":-1})", invalid},
      {R"({"version":1.0})", invalid},
      {R"({"seen_ids":[1]})", invalid},
      {R"({"seen_ids":null})", invalid},
      {R"([1,null,[],4])", invalid},
      {R"({"version":2,"seen_ids":["a"]})",
       "announcement state version 2 is unsupported; starting with an empty state\n"},
  };
  for (const auto& c : cases) {
    auto [state, printed] = load(c.content);
    EXPECT_EQ(printed, c.printed) << c.content;
    EXPECT_EQ(state, AnnouncementPollerState{}) << c.content;
  }
  // No file, or a folder in its place, is an ordinary start and prints nothing, whereas a file
  // that exists but is empty counts as invalid.
  CaptureStdout();
  EXPECT_EQ(load_announcement_state(dir / "missing.json"), AnnouncementPollerState{});
  EXPECT_EQ(load_announcement_state(dir.path()), AnnouncementPollerState{});  // a folder
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(StateFile, CleansIdsAndSince) {
  // " a " is trimmed to "a", which makes the next "a" a repeat; "" and the ideographic space
  // U+3000 are empty after trimming. That leaves a and b, in order. `Z` is rewritten as +00:00.
  auto [state, printed] =
      load(R"({"extra":1,"seen_ids":[" a ","a","","b","\u3000"],"since":"2024-05-01T10:00:00Z"})");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(state.version, 1u);
  EXPECT_EQ(state.seen_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(state.since, "2024-05-01T10:00:00+00:00");

  // The offset is kept, not converted to UTC, and the fraction .5 is filled up to .500.
  auto [kept_offset, _] = load(R"({"version":1,"since":"2024-05-01T10:00:00.5-05:30"})");
  EXPECT_EQ(kept_offset.since, "2024-05-01T10:00:00.500-05:30");
  // A time that cannot be parsed becomes unset and is not carried along as text.
  auto [dropped, __] = load(R"({"since":"yesterday","seen_ids":[]})");
  EXPECT_FALSE(dropped.since);
  auto [from_array, ___] = load(R"([1,null,["z"]])");
  EXPECT_EQ(from_array.seen_ids, std::vector<std::string>{"z"});

  // Ids "0" to "5999" are followed by one of 129 characters, which is too long and dropped, and
  // one of 128, which is kept. Of these 6001 ids the last 5000 stay: the first 1001, "0" to
  // "1000", go, and "1001" is in front.
  std::string ids = "[";
  for (int i = 0; i < 6000; ++i) ids += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  ids += ",\"" + std::string(129, 'x') + "\",\"" + std::string(128, 'y') + "\"]";
  auto [capped, ____] = load("{\"seen_ids\":" + ids + "}");
  ASSERT_EQ(capped.seen_ids.size(), 5000u);
  EXPECT_EQ(capped.seen_ids.front(), "1001");
  EXPECT_EQ(capped.seen_ids.back(), std::string(128, 'y'));
}

}  // namespace
}  // namespace korva::engine::announce
