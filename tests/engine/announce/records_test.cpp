/*
 * Checks the JSON readers and writers for announcements, announcement responses, announcement
 * lists and the poller state, all on text held in memory. Bad input runs inside error_of, which
 * turns a thrown Error into its full text, so a table row compares message, line and column as one
 * string. Good input is read into a record and compared with an expected one, or written out and
 * read back. Columns count from 1; column 0 means that nothing had been consumed when the fault
 * was found. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engine/announce/state.hpp"

namespace korva::engine::announce {
namespace {

// Gives "ok" when f finishes, so a row whose text is unexpectedly accepted shows "ok" against the
// message it wanted. Only Error is caught; an exception of another type passes through to gtest
// and fails the test there.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.full_text();
  }
  return "ok";
}

std::string response_error(std::string_view text) {
  return error_of([&] { deserialize_announcement_response(text); });
}

// Positions depend on when the reader notices a fault. A wrong number is reported at its last
// digit (`5` at column 7), a trailing comma at the brace after it (23), and a missing comma at the
// quote that comes instead (11). A wrong object is reported before its brace is consumed: in the
// "link" row the brace is at 30 and the message says 29. Text that is cut off gives the length
// read so far, 21 in the object row.
TEST(AnnouncementReader, FirstFaultInTextOrderWins) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      // A type fault before a repeated key is reported, not the repeat.
      {R"({"id":5,"id":"x","title":"T"})",
       "invalid type: integer `5`, expected a string at line 1 column 7"},
      // A syntax fault after a type fault is never reached.
      {R"({"id":5,"title":)", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"x","title":"T",})", "trailing comma at line 1 column 23"},
      {R"({"id":"x" "title":"T"})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id":"x","title":"T")", "EOF while parsing an object at line 1 column 21"},
      {R"({"id":"x","title":"T","other":{"a":[1,)",
       "EOF while parsing a value at line 1 column 38"},
      {"{\"id\":\"x\",\n\"title\":\"T\",\n\"dismissible\":1}",
       "invalid type: integer `1`, expected a boolean at line 3 column 15"},
      {R"({"id":"x","title":"T","link":{}})",
       "invalid type: map, expected a string at line 1 column 29"},
      {R"({"id":"x","title":"T","languages":["a",true]})",
       "invalid type: boolean `true`, expected a string at line 1 column 43"},
      {R"({"id":"x","title":"T","time":1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 32"},
      {R"({"id":"x","title":"T","time":"\q"})", "invalid escape at line 1 column 32"},
      {"{\"id\":\"x\xff\",\"title\":\"T\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"id\":\"x\ty\",\"title\":\"T\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct Announcement at line 1 column 4"},
      {"17", "invalid type: integer `17`, expected struct Announcement at line 1 column 2"},
  };
  // The text reaches the reader as a C string and ends at its first NUL, so a row cannot hold an
  // embedded NUL byte.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { deserialize_announcement(c.text); }), c.error) << c.text;
  }
  // Escapes resolve before keys are compared; unknown keys may nest deeply.
  auto a = deserialize_announcement(
      R"({"\u0069d":"\ud83d\ude00","title":"T","x":[{"y":[null,-1.5e3,{}]}],"x":0})");
  EXPECT_EQ(a.id, "\xf0\x9f\x98\x80");
  std::string deep =
      R"({"id":"x","title":"T","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // The object and 200 arrays make 201 levels, too many even for a value that is merely skipped.
  // Only the phrase is searched for, so the position stays free to move with the limit.
  EXPECT_NE(error_of([&] { deserialize_announcement(deep); }).find("recursion limit exceeded"),
            std::string::npos);
}

// The ids follow the order in which serialize_announcement writes the keys, which is also the
// order of the array form: `["b","","B"]` sets id, time and title. A new field needs an entry here
// and a higher loop bound, or it goes unchecked.
TEST(AnnouncementReader, FieldIds) {
  const char* keys[] = {"id",         "time",     "title",     "content",    "link",
                        "languages",  "status",   "priority",  "category",   "platforms",
                        "maxVersion", "startsAt", "expiresAt", "actionText", "dismissible",
                        "createdAt",  "updatedAt"};
  for (unsigned i = 0; i < 17; ++i) EXPECT_EQ(announcement_field_id(keys[i]), i) << keys[i];
  // Keys match exactly, in case and in length; a trailing space is enough to miss.
  for (const char* other : {"ID", "Title", "max_version", "", "id "}) {
    EXPECT_FALSE(announcement_field_id(other)) << other;
  }
}

// Text beyond ASCII is written as raw UTF-8, while newline and tab become escapes, so a record
// with a line break in its content still takes one line.
TEST(AnnouncementReader, ChineseAndControlTextRoundTrip) {
  Announcement a;
  a.id = "a";
  a.title = "\xe7\xbb\xb4\xe6\x8a\xa4";  // Chinese, written as UTF-8
  a.content = "line1\nline2\tend";
  const auto text = serialize_announcement(a);
  EXPECT_NE(text.find("\"title\":\"\xe7\xbb\xb4\xe6\x8a\xa4\""), std::string::npos);
  EXPECT_NE(text.find("line1\\nline2\\tend"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(deserialize_announcement(text), a);
}

TEST(AnnouncementResponseReader, FormsAndFaults) {
  // Both response fields may be absent, in the object form as in the array form. An Announcement
  // is stricter and rejects `[]`.
  EXPECT_EQ(deserialize_announcement_response("{}"), AnnouncementResponse{});
  EXPECT_EQ(deserialize_announcement_response(" [] \n"), AnnouncementResponse{});
  // `page` and `count` are unknown keys and are skipped. The two elements use different forms: an
  // object, then an array read by position, whose third element is the title.
  auto full = deserialize_announcement_response(
      R"({"page":{"n":1},"announcements":[{"id":"a","title":"A"},["b","","B"]],)"
      R"("count":2,"server_time":"2024-05-01T08:00:00Z"})");
  ASSERT_EQ(full.announcements.size(), 2u);
  EXPECT_EQ(full.announcements[1].title, "B");
  EXPECT_EQ(full.server_time, "2024-05-01T08:00:00Z");
  // A null server_time means no time; a null list is a fault, as the first row below shows.
  EXPECT_FALSE(deserialize_announcement_response(R"({"server_time":null})").server_time);
  EXPECT_EQ(deserialize_announcement_response(R"([[],"t"])").server_time, "t");

  // A repeated key is reported at its closing quote, column 32, before its value is read, so equal
  // values do not help. A missing title is reported at the brace that closes the inner object,
  // column 28, not at the end of the text.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"announcements":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"server_time":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"announcements":[{"id":"a"}]})", "missing field `title` at line 1 column 28"},
      {R"({"server_time":"a","server_time":"a"})",
       "duplicate field `server_time` at line 1 column 32"},
      {R"("feed")",
       "invalid type: string \"feed\", expected struct AnnouncementResponse at line 1 column 6"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"([[],null,1])", "trailing characters at line 1 column 10"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(response_error(c.text), c.error) << c.text;

  auto list = deserialize_announcement_list(R"([{"id":"a","title":"A"}])");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(error_of([] { deserialize_announcement_list("{}"); }),
            "invalid type: map, expected a sequence at line 1 column 0");
}

// The layout is part of the format: two spaces per level, an empty list kept as `[]` on its line,
// and no newline at the end.
TEST(PollerStateRecord, WriterLayout) {
  EXPECT_EQ(serialize_poller_state({}),
            "{\n  \"version\": 1,\n  \"since\": null,\n  \"seen_ids\": []\n}");
  AnnouncementPollerState s{1, "2024-05-01T08:00:00+00:00", {"a", "b\"c"}};
  const auto text = serialize_poller_state(s);
  EXPECT_EQ(text,
            "{\n  \"version\": 1,\n  \"since\": \"2024-05-01T08:00:00+00:00\",\n"
            "  \"seen_ids\": [\n    \"a\",\n    \"b\\\"c\"\n  ]\n}");
  EXPECT_EQ(deserialize_poller_state(text), s);
  EXPECT_EQ(deserialize_poller_state(serialize_poller_state({})), AnnouncementPollerState{});

  // 4294967296 is 2^32, one more than a u32 holds, and counts as a bad value, as does -1. The
  // string "1" and 1e0 are bad types: an exponent makes a floating point number even when it is
  // whole, and the message prints it as 1.0.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":1e0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"since":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"([1,null,[],2])", "trailing characters at line 1 column 12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { deserialize_poller_state(c.text); }), c.error) << c.text;
  }
  // The largest u32 is accepted, since the reader checks the type and leaves the choice of
  // supported versions to load_announcement_state.
  EXPECT_EQ(deserialize_poller_state(R"({"version":4294967295})").version, 4294967295u);
}

}  // namespace
}  // namespace korva::engine::announce
