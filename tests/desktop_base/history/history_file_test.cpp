/*
 * These tests pin down the text form of the transfer history: one record per line, its fields
 * joined by bars and each encoded as base64url. Some go through write_history_file and
 * read_history_file in a temporary directory, while others hand parse_history_text lines built by
 * line_of, so that short, broken and repeated lines can be tried without a writer. The reader is
 * expected to salvage what it can, giving defaults and unique ids and keeping the newest 500
 * lines. The last tests cover append_history_entry, which must keep the vector, the file, the row
 * counter and the view state in step.
 */
#include "desktop/base/history/history_file.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// The title holds both a bar and a line feed, the two characters that separate fields and lines,
// so a round trip works only if fields are encoded. Direction, method, outcome and both lists are
// all set, so a field dropped by the writer shows up when records are compared.
HistoryRecord sample(std::string id = "id-1") {
  HistoryRecord r;
  r.finished_at_ms = 1719727509042;
  r.direction = HistoryDirection::Sent;
  r.kind = "batch";
  r.title = "2 个项目 | with bar\nand line";
  r.status_message = "已取消，未完成任何项目";
  r.location = "/home/u/docs";
  r.peer_name = "Laptop";
  r.total_bytes = 12345;
  r.method = HistoryMethod::Relay;
  r.item_names = {"a.txt", "图片.png"};
  r.items = {{"a.txt", "file", "/home/u/docs/a.txt", ""},
             {"图片.png", "clipboard-image", "/gone/history-assets/x.png", ""},
             {"文本消息", "text", "", "hello|world"}};
  r.outcome = HistoryOutcome::Declined;
  r.id = std::move(id);
  r.peer_code = "ABCDE23456";
  return r;
}

// Each field is encoded before it is joined. The base64url alphabet has no bar, so a bar inside a
// field cannot shift the fields after it.
std::string line_of(std::vector<std::string> fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line.push_back('|');
    line += base64url_encode(fields[i]);
  }
  return line;
}

// The shortest line the parser accepts. Tests widen a copy with resize and then set by position: 0
// is the finish time, 3 the title, 4 the status message and 7 the peer name.
const std::vector<std::string> kEight = {"1700", "received", "file", "a.txt",
                                         "完成", "/r",       "true", "Peer"};

TEST(HistoryFile, RoundTripKeepsEveryField) {
  TempDir dir;
  const std::vector<HistoryRecord> history{sample("a"), sample("b")};
  // The writer's result tests true on failure, so ASSERT_FALSE means that the file was written.
  ASSERT_FALSE(write_history_file(dir.path(), history));
  EXPECT_TRUE(read_history_file(dir.path()) == history);
  // Items name keys in sorted order; no line feed after the last line.
  const std::string text = read_text(dir / std::string(kHistoryFileName));
  // Two records give one separator. The line feeds inside both titles must not add to the count,
  // which shows they went out encoded.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(history_item_json(history[0].items[0]).dump(),
            R"({"kind":"file","name":"a.txt","path":"/home/u/docs/a.txt","text":""})");
}

// A file the desktop wrote before reads and writes back byte for byte, and
// its words read as what they mean.
TEST(HistoryFile, AFileWrittenBeforeReadsAndWritesBackUnchanged) {
  const std::string before =
      read_text(std::filesystem::path(KORVA_SOURCE_DIR) / "tests/desktop_base/history" /
                "history-written-before.tsv");
  ASSERT_FALSE(before.empty());
  TempDir dir;
  write_text(dir / std::string(kHistoryFileName), before);
  const auto records = read_history_file(dir.path());
  // The table below has five rows and is indexed by record, so a different count has to stop the
  // test before the loop.
  ASSERT_EQ(records.size(), 5u);
  ASSERT_FALSE(write_history_file(dir.path(), records));
  EXPECT_EQ(read_text(dir / std::string(kHistoryFileName)), before);

  struct Expected {
    HistoryDirection direction;
    HistoryMethod method;
    HistoryOutcome outcome;
    std::vector<std::string> kinds;  // of its items
  };
  // Rows follow the order of the lines in the file. The third record has no items, so its list of
  // kinds is empty.
  const Expected expected[] = {
      {HistoryDirection::Sent, HistoryMethod::Direct, HistoryOutcome::Succeeded, {"file"}},
      {HistoryDirection::Received, HistoryMethod::Relay, HistoryOutcome::Succeeded, {"folder"}},
      {HistoryDirection::Received, HistoryMethod::Direct, HistoryOutcome::Cancelled, {}},
      {HistoryDirection::Sent, HistoryMethod::Unknown, HistoryOutcome::Failed,
       {"text", "clipboard-image", "file"}},
      {HistoryDirection::Sent, HistoryMethod::Direct, HistoryOutcome::Declined, {"file"}},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i].title);
    EXPECT_EQ(records[i].direction, expected[i].direction);
    EXPECT_EQ(records[i].method, expected[i].method);
    EXPECT_EQ(records[i].outcome, expected[i].outcome);
    std::vector<std::string> kinds;
    for (const auto& item : records[i].items) kinds.push_back(item.kind);
    EXPECT_EQ(kinds, expected[i].kinds);
  }
}

// A folder's counts go with its item once known, and read back as written.
TEST(HistoryFile, FolderCountsGoWithTheItem) {
  HistoryRecord r = sample();
  // The folder sets both trailing counts and the file sets neither, so comparing the items checks
  // that absent counts stay absent as well as that 1000 comes back.
  r.items = {{"photos", "folder", "/in/photos", "", 1000, 3}, {"a.txt", "file", "/in/a.txt", ""}};
  const auto back = parse_history_text(format_history_line(r));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].items, r.items);
  EXPECT_EQ(back[0].items[0].files, std::optional<uint64_t>(1000));
}

// The names and items are written an element at a time; the text is the
// one the whole list dumped as JSON gives, whatever a name holds.
TEST(HistoryFile, ItemListsAreWrittenAsTheirJsonDump) {
  // Covers what a JSON writer must escape or repair: quotes, backslashes, control characters, a
  // NUL inside the name (hence the explicit length of 6), bytes that are not UTF-8, an encoded
  // surrogate and the empty name.
  std::vector<std::string> names = {
      "plain.txt", "quote\" back\\slash", "ctl\b\t\n\f\r\x01\x1f\x7f end", std::string("nul\0in", 6),
      "图片 😀.png", "bad \xff\xc3 utf8", "\xed\xa0\x80 surrogate", ""};
  // Enough of them that the text is encoded in several chunks.
  for (int i = 0; i < 3000; ++i) names.push_back("名前 \"" + std::to_string(i) + "\".bin");
  HistoryRecord r = sample();
  r.item_names = names;
  std::vector<HistoryItem> items;
  for (const auto& name : names) items.push_back({name, "file", "/in/" + name, name});
  items.push_back({"photos", "folder", "/in/photos", "", 1000, 3});
  // One count is absent and the other is zero, so a writer that treats zero as absent would differ
  // from history_item_json.
  items.push_back({"sub", "folder", "/in/sub", "", std::nullopt, 0});
  r.items = items;
  Json expected_items = Json::array();
  for (const auto& item : items) expected_items.push_back(history_item_json(item));

  std::vector<std::string> fields;
  const std::string line = format_history_line(r);
  // Splits at bars and decodes before testing for the end, so the last field is included. With
  // "YQ|Yg" the first pass takes two characters and continues at 3; the second finds no bar, and
  // substr cuts the huge length down to what is left.
  for (size_t start = 0;;) {
    const size_t bar = line.find('|', start);
    const auto bytes = base64url_decode(line.substr(start, bar - start));
    fields.emplace_back(bytes.begin(), bytes.end());
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // A full line has sixteen fields; position 10 holds the item names and 11 the items, each as
  // JSON text.
  ASSERT_EQ(fields.size(), 16u);
  EXPECT_EQ(fields[10], dump_compact(Json(names)));
  EXPECT_EQ(fields[11], dump_compact(expected_items));
}

TEST(HistoryFile, EmptyHistoryWritesEmptyFile) {
  TempDir dir;
  ASSERT_FALSE(write_history_file(dir.path(), {}));
  EXPECT_EQ(read_text(dir / std::string(kHistoryFileName)), "");
  EXPECT_TRUE(read_history_file(dir.path()).empty());
}

TEST(HistoryFile, EightFieldLineTakesDefaults) {
  const auto records = parse_history_text(line_of(kEight));
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.finished_at_ms, 1700u);
  EXPECT_EQ(r.total_bytes, 0u);
  EXPECT_EQ(r.method, HistoryMethod::Unknown);
  // Without a names field the title stands in as the only name, while the item list stays empty.
  EXPECT_EQ(r.item_names, std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(r.items.empty());
  EXPECT_FALSE(r.cancelled());
  EXPECT_FALSE(r.declined());
  // A line without an id is named after its position in the text, counted from zero.
  EXPECT_EQ(r.id, "legacy-0");
  EXPECT_EQ(r.peer_code, "");
}

TEST(HistoryFile, BrokenLinesAndFields) {
  // Builds a full sixteen-field line in which the field at index is inserted as given, not
  // encoded. Callers pass either malformed text or a value they have encoded themselves. Positions
  // 10 to 13 stay empty from the resize.
  auto with = [](size_t index, std::string raw) {
    std::vector<std::string> encoded;
    auto fields = kEight;
    fields.resize(16);
    fields[8] = "99";
    fields[9] = "P2P";
    fields[14] = "rec";
    fields[15] = "CODE";
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) line.push_back('|');
      line += i == index ? raw : base64url_encode(fields[i]);
    }
    return line;
  };
  struct Case {
    const char* name;
    std::string text;
    size_t count;
  };
  // Seven fields is one short of the minimum, so the whole line is dropped and not filled with
  // defaults.
  const Case skipped[] = {
      {"seven fields", line_of({"1", "sent", "file", "t", "s", "l", "true"}), 0},
      {"empty line", "", 0},
      {"not base64 at all", "%%%", 0},
  };
  for (const auto& c : skipped) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_history_text(c.text).size(), c.count);
  }

  // A field that does not decode is empty; the fields after it keep their place.
  for (const std::string bad : {"YQ==", "a*b", "A"}) {
    SCOPED_TRACE(bad);
    // Three ways to fail decoding: padding, a character outside the alphabet, and a single
    // character, whose 6 bits cannot make a byte. The checks on later fields show that the line
    // was split before it was decoded.
    const auto records = parse_history_text(with(3, bad));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].title, "");
    EXPECT_EQ(records[0].status_message, "完成");
    EXPECT_EQ(records[0].peer_name, "Peer");
    EXPECT_EQ(records[0].total_bytes, 99u);
    EXPECT_EQ(records[0].method, HistoryMethod::Direct);
    EXPECT_EQ(records[0].id, "rec");
    EXPECT_EQ(records[0].peer_code, "CODE");
  }

  // A leading plus sign is accepted, so "+12" reads as 12. Trailing letters spoil the whole
  // number, so "12x" gives 0 and not 12.
  const auto odd_numbers = parse_history_text(with(0, base64url_encode("+12")) + "\n" +
                                              with(8, base64url_encode("12x")));
  ASSERT_EQ(odd_numbers.size(), 2u);
  EXPECT_EQ(odd_numbers[0].finished_at_ms, 12u);
  EXPECT_EQ(odd_numbers[1].total_bytes, 0u);
  // Both lines carry the id "rec", so the second one gets a number.
  EXPECT_EQ(odd_numbers[1].id, "rec-1");

  // Invalid UTF-8 inside a field becomes U+FFFD.
  const auto lossy = parse_history_text(with(7, base64url_encode("P\xff")));
  ASSERT_EQ(lossy.size(), 1u);
  EXPECT_EQ(lossy[0].peer_name, "P\xEF\xBF\xBD");
}

TEST(HistoryFile, ItemFieldsFallBack) {
  auto fields = kEight;
  fields.resize(12);
  fields[8] = "1";
  fields[9] = "P2P";
  fields[10] = "[]";
  fields[11] =
      R"([{"name":"a","kind":"file"},{"name":"b"},7,{"name":"c","kind":"text","path":1,"text":"t"}])";
  auto records = parse_history_text(line_of(fields));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].item_names, std::vector<std::string>{"a.txt"});
  // The entry without a kind and the bare 7 are dropped. The path that is a number becomes empty,
  // but its item stays.
  EXPECT_EQ(records[0].items,
            (std::vector<HistoryItem>{{"a", "file", "", ""}, {"c", "text", "", "t"}}));
  // Text that does not parse and JSON of the wrong type are treated like an empty list, and the
  // record itself survives.
  fields[10] = "{broken";
  fields[11] = "{}";
  records = parse_history_text(line_of(fields));
  EXPECT_EQ(records[0].item_names, std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(records[0].items.empty());
}

TEST(HistoryFile, IdsAreUniqueAndLegacyNumbersCountEveryLine) {
  auto with_id = kEight;
  with_id.resize(15);
  with_id[14] = "same";
  // The lines are numbered 0 to 4 with an empty one at 1. That one yields no record but still
  // counts, so the last line becomes "legacy-4". The "\r\n" ending checks that a carriage return
  // does not spoil the last field.
  const std::string text = line_of(with_id) + "\n\n" + line_of(with_id) + "\r\n" +
                           line_of(with_id) + "\n" + line_of(kEight);
  const auto records = parse_history_text(text);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].id, "same");
  EXPECT_EQ(records[1].id, "same-1");
  EXPECT_EQ(records[2].id, "same-2");
  EXPECT_EQ(records[3].id, "legacy-4");
}

TEST(HistoryFile, RepeatedIdsTakeTheFirstFreeNumber) {
  // Explicit ids that look like numbered ones push the numbering past them.
  const std::vector<std::string> bases = {"same", "same", "same-1", "same", "same-3", "same", "same"};
  // The third line asks for "same-1", which the second already took, so it becomes "same-1-1". The
  // fourth gets "same-2". The fifth claims "same-3" itself, so the sixth has to move on to
  // "same-4".
  const std::vector<std::string> want = {"same",   "same-1", "same-1-1", "same-2",
                                         "same-3", "same-4", "same-5"};
  std::string text;
  for (const auto& base : bases) {
    auto fields = kEight;
    fields.resize(15);
    fields[14] = base;
    text += line_of(fields) + "\n";
  }
  const auto records = parse_history_text(text);
  ASSERT_EQ(records.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(records[i].id, want[i]) << i;
}

// A corrupt file of one id repeated 100,000 times loads in one pass: the
// newest 500 with the numbers they would have had in a short file.
TEST(HistoryFile, OneIdRepeatedThroughALargeFile) {
  constexpr int kLines = 100'000;
  auto fields = kEight;
  fields.resize(15);
  fields[14] = "dup";
  const std::string line = line_of(fields) + "\n";
  std::string text;
  text.reserve(line.size() * kLines);
  for (int i = 0; i < kLines; ++i) text += line;
  const auto records = parse_history_text(text);
  ASSERT_EQ(records.size(), 500u);
  // The first line keeps "dup" and line i gets "dup-i", so the oldest of the 500 kept is 100000 -
  // 500 = 99500. Numbering must therefore run over the dropped lines too.
  EXPECT_EQ(records.front().id, "dup-" + std::to_string(kLines - 500));
  EXPECT_EQ(records.back().id, "dup-" + std::to_string(kLines - 1));
  EXPECT_EQ(records.back().title, "a.txt");
}

TEST(HistoryFile, KeepsTheLast500Lines) {
  std::string text;
  for (int i = 0; i < 600; ++i) {
    auto fields = kEight;
    fields[3] = "t" + std::to_string(i);
    if (i) text.push_back('\n');
    text += line_of(fields);
  }
  const auto records = parse_history_text(text);
  ASSERT_EQ(records.size(), 500u);
  EXPECT_EQ(records.front().title, "t100");
  EXPECT_EQ(records.front().id, "legacy-100");
  EXPECT_EQ(records.back().title, "t599");
}

TEST(HistoryFile, LineThatIsNotUtf8IsSkippedAlone) {
  TempDir dir;
  write_text(dir / std::string(kHistoryFileName), line_of(kEight) + "\n\xff\n" + line_of(kEight));
  EXPECT_EQ(read_history_file(dir.path()).size(), 2u);
  // When no line is valid UTF-8 the result is an empty history, not an error.
  write_text(dir / std::string(kHistoryFileName), "\xff\xfe");
  EXPECT_TRUE(read_history_file(dir.path()).empty());
}

TEST(HistoryAppend, IdsCapAndViewState) {
  TempDir dir;
  std::vector<HistoryRecord> history;
  for (int i = 0; i < 500; ++i) history.push_back(sample("old-" + std::to_string(i)));
  HistoryViewState view;
  // The history is already at its limit, so the append drops "old-0". All three pieces of view
  // state refer to it, and each must let go of it.
  view.selected_history_ids = {"old-0", "old-1"};
  view.expanded_history_ids = {"old-0"};
  view.pending_history_deletion = PendingHistoryDeletion{false, {"old-0"}};
  uint64_t next_row_id = 7;

  // The empty id asks append_history_entry to make one from the finish time and the row counter:
  // 42 and 7 give "record-42-7".
  HistoryRecord fresh = sample("");
  fresh.finished_at_ms = 42;
  ASSERT_FALSE(append_history_entry(dir.path(), history, next_row_id, view, fresh));
  ASSERT_EQ(history.size(), 500u);
  EXPECT_EQ(history.front().id, "old-1");
  EXPECT_EQ(history.back().id, "record-42-7");
  EXPECT_EQ(next_row_id, 8u);
  EXPECT_EQ(view.selected_history_ids, std::set<std::string>{"old-1"});
  EXPECT_TRUE(view.expanded_history_ids.empty());
  // Its only id is gone, so the pending deletion is cleared and not left with an empty list.
  EXPECT_FALSE(view.pending_history_deletion.has_value());

  // Same millisecond: the counter tells them apart; a taken id is skipped.
  history.erase(history.begin());
  // Takes the id that the counter, now at 8, would produce next. The append has to step on to 9.
  history.push_back(sample("record-42-8"));
  ASSERT_FALSE(append_history_entry(dir.path(), history, next_row_id, view, fresh));
  EXPECT_EQ(history.back().id, "record-42-9");
  EXPECT_TRUE(read_history_file(dir.path()) == history);
}

TEST(HistoryAppend, PendingDeleteAllIsKept) {
  TempDir dir;
  std::vector<HistoryRecord> history(500, sample("x"));
  HistoryViewState view;
  // With the flag set the id list is empty from the start. Dropping the oldest record must not
  // mistake that for a deletion with nothing left in it.
  view.pending_history_deletion = PendingHistoryDeletion{true, {}};
  uint64_t next = 1;
  ASSERT_FALSE(append_history_entry(dir.path(), history, next, view, sample("")));
  EXPECT_TRUE(view.pending_history_deletion.has_value());
}

}  // namespace
}  // namespace korva::desktop
