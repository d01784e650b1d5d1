#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/base/refresh/history_rows.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop_base/refresh_fixture.hpp"
#include "support/scoped_env.hpp"

namespace korva::desktop::refresh {
namespace {

using test::local_ms;

HistoryRecord record(std::string id, std::string direction, int64_t ms) {
  return test::history_record(std::move(id), std::move(direction), ms);
}

class HistoryPage : public testing::Test {
 protected:
  // The input keeps `filter` and `query` by reference.
  HistoryPageInput input(std::span<const HistoryRecord> records, int64_t now_ms,
                         std::string_view filter = "all", std::string_view query = "") {
    HistoryPageInput in;
    in.records = records;
    in.filter_key = filter;
    in.query = query;
    in.view = &view;
    in.now_unix_ms = now_ms;
    in.now = FileFactsCache::Clock::now();
    return in;
  }
  HistoryPageState build(std::span<const HistoryRecord> records, int64_t now_ms,
                         std::string filter = "all", std::string query = "") {
    return builder.build(Tr("zh-CN", test::refresh_translator()),
                         input(records, now_ms, filter, query));
  }
  std::vector<std::string> headers(const HistoryPageState& s) {
    std::vector<std::string> out;
    for (const auto& r : s.rows) out.push_back(r.day_header);
    return out;
  }

  // Far from UTC, so days counted in UTC put entries under the wrong heading.
  korva::test::ScopedTimeZone zone{"XST-14"};
  test::FakeImages images;
  FileFactsCache facts{std::chrono::seconds(2), false};
  ContentRowBuilder content{facts, images};
  HistoryPageBuilder builder{content};
  HistoryViewState view;
};

TEST_F(HistoryPage, DayGroupsNewestFirst) {
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  const std::vector<HistoryRecord> records = {
      record("old", "sent", local_ms(2026, 2, 10, 9, 0, 0)),
      record("y", "sent", local_ms(2026, 3, 9, 23, 59, 59)),
      record("t1", "sent", local_ms(2026, 3, 10, 0, 0, 0)),
      record("t2", "received", local_ms(2026, 3, 10, 8, 0, 0)),
  };
  const auto s = build(records, now);
  ASSERT_EQ(s.rows.size(), 4u);
  EXPECT_EQ(s.rows[0].id, "t2");
  EXPECT_EQ(headers(s), (std::vector<std::string>{"今天", "", "昨天", "更早"}));
  EXPECT_FALSE(s.rows[0].show_date);
  EXPECT_EQ(s.rows[0].time_text, "08:00");
  EXPECT_TRUE(s.rows[3].show_date);
  EXPECT_EQ(s.rows[3].time_text, "2026-02-10 09:00");
  EXPECT_EQ(s.rows[0].peer_title, "接收自 Desk");
  EXPECT_EQ(s.rows[1].peer_title, "发送给 Desk");
}

TEST_F(HistoryPage, MidnightAndNewYearMoveTheGroups) {
  const std::vector<HistoryRecord> records = {
      record("a", "sent", local_ms(2025, 12, 30, 10, 0, 0)),
      record("b", "sent", local_ms(2025, 12, 31, 23, 59, 59)),
  };
  auto s = build(records, local_ms(2025, 12, 31, 23, 59, 59));
  EXPECT_EQ(headers(s), (std::vector<std::string>{"今天", "昨天"}));
  // The first refresh after midnight regroups without any other change.
  s = build(records, local_ms(2026, 1, 1, 0, 0, 1));
  EXPECT_EQ(headers(s), (std::vector<std::string>{"昨天", "更早"}));
  EXPECT_EQ(s.rows[1].time_text, "2025-12-30 10:00");
}

TEST_F(HistoryPage, SearchMovesTheDayHeaderToTheNextVisibleEntry) {
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  auto a = record("a", "sent", now - 3600'000);
  auto b = record("b", "sent", now - 60'000);
  b.title = "hidden.bin";
  b.items = {{"hidden.bin", "file", "", ""}};
  a.title = "Keep.TXT";
  a.items = {{"Keep.TXT", "file", "", ""}};
  const std::vector<HistoryRecord> records = {a, b};
  const auto s = build(records, now, "all", "KEEP");
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.rows[0].id, "a");
  EXPECT_EQ(s.rows[0].day_header, "今天");
  EXPECT_EQ(s.search, "KEEP");
}

TEST_F(HistoryPage, StatesSummariesAndRetry) {
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  auto cancelled = record("c", "sent", now);
  cancelled.outcome = HistoryOutcome::Cancelled;
  cancelled.items.clear();
  cancelled.item_names.clear();
  cancelled.status_message = "  ";
  auto noted = cancelled;
  noted.id = "n";
  noted.status_message = " 用户取消 ";
  auto declined = record("d", "sent", now);
  declined.outcome = HistoryOutcome::Declined;
  auto failed_in = record("f", "received", now);
  failed_in.outcome = HistoryOutcome::Failed;
  const std::vector<HistoryRecord> records = {cancelled, noted, declined, failed_in};
  const auto s = build(records, now);
  ASSERT_EQ(s.rows.size(), 4u);
  // Newest first: f, d, n, c.
  EXPECT_EQ(s.rows[0].state_key, "failed");
  EXPECT_FALSE(s.rows[0].can_retry);
  EXPECT_EQ(s.rows[1].state_label, "接收方拒绝");
  EXPECT_EQ(s.rows[1].state_key, "failed");
  EXPECT_FALSE(s.rows[1].can_retry);
  EXPECT_EQ(s.rows[2].content_summary, "用户取消");
  EXPECT_EQ(s.rows[2].state_key, "cancelled");
  EXPECT_TRUE(s.rows[2].can_retry);
  EXPECT_EQ(s.rows[3].content_summary, "已取消，未完成任何项目");
}

TEST_F(HistoryPage, KindLabelsAndTitles) {
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  struct Case {
    const char* kind;
    const char* label;
    const char* title;
  };
  const Case cases[] = {{"text", "文本", "文本消息"},
                        {"image", "剪贴板图片", "a.txt"},
                        {"clipboard-image", "剪贴板图片", "剪贴板图片"},
                        {"batch", "多个项目", "a.txt"},
                        {"directory", "文件夹", "a.txt"},
                        {"other", "文件", "a.txt"}};
  for (const auto& c : cases) {
    auto r = record(c.kind, "sent", now);
    r.kind = c.kind;
    const std::vector<HistoryRecord> records = {r};
    const auto s = build(records, now);
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].kind_label, c.label) << c.kind;
    EXPECT_EQ(s.rows[0].title_text, c.title) << c.kind;
  }
}

TEST_F(HistoryPage, CountersSelectionAndDeletion) {
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  std::vector<HistoryRecord> records;
  for (int i = 0; i < 5; ++i) {
    records.push_back(record("r" + std::to_string(i), i < 3 ? "sent" : "received", now - i));
  }
  view.selected_history_ids = {"r0", "r1", "r2"};
  auto s = build(records, now, "sent");
  EXPECT_EQ(s.summary, "共 5 条历史记录，发送 3 条，接收 2 条");
  EXPECT_EQ(s.count, 5u);
  EXPECT_EQ(s.selected_count, 3u);
  EXPECT_TRUE(s.all_selected);
  EXPECT_FALSE(build(records, now, "all").all_selected);
  EXPECT_FALSE(build(records, now, "all", "nothing matches").all_selected);
  EXPECT_FALSE(build({}, now).all_selected);

  view.pending_history_deletion = PendingHistoryDeletion{true, {}};
  s = build(records, now);
  EXPECT_TRUE(s.delete_dialog_visible);
  EXPECT_TRUE(s.delete_all);
  EXPECT_EQ(s.delete_count, 5u);
  view.pending_history_deletion = PendingHistoryDeletion{false, {"r0", "gone", "r1"}};
  s = build(records, now);
  EXPECT_FALSE(s.delete_all);
  EXPECT_EQ(s.delete_count, 3u);
}

TEST_F(HistoryPage, OpenedEntryJoinsItsTextsInOneContentRow) {
  test::TempDir dir;
  test::write_text(dir / "f.bin", std::string(2048, 'x'));
  std::filesystem::create_directories(dir / "d" / "e1");
  std::filesystem::create_directories(dir / "d" / "e2");
  test::write_text(dir / "d" / "one.txt", "1");
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  auto r = record("x", "sent", now);
  r.items = {{"t1", "text", "", "first"},
             {"f.bin", "file", (dir / "f.bin").string(), ""},
             {"t2", "text", "", "second"},
             {"d", "folder", (dir / "d").string(), ""}};
  view.expanded_history_ids = {"x"};
  const std::vector<HistoryRecord> records = {r};
  auto s = build(records, now);
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_TRUE(s.rows[0].details_open);
  ASSERT_EQ(s.detail_rows.size(), 3u);
  EXPECT_EQ(s.detail_rows[0].kind, "content");
  EXPECT_EQ(s.detail_rows[0].name, "内容");
  EXPECT_EQ(s.detail_rows[0].text, "first\n\nsecond");
  EXPECT_EQ(s.detail_rows[1].detail, "文件 · 2.0 KB");
  EXPECT_TRUE(s.detail_rows[1].path_exists);
  EXPECT_TRUE(s.detail_rows[1].has_icon);
  EXPECT_EQ(s.detail_rows[2].kind, "folder");
  EXPECT_EQ(s.detail_rows[2].detail, "2 个文件夹，1 个文件");
  EXPECT_TRUE(s.detail_rows[0].has_next);
  EXPECT_FALSE(s.detail_rows[2].has_next);
  // What the page sizes the details from: three rows, one a folder, the
  // first the content block.
  EXPECT_EQ(s.rows[0].detail_rows, 3);
  EXPECT_EQ(s.rows[0].detail_folders, 1);
  EXPECT_TRUE(s.rows[0].details_have_content);
  EXPECT_TRUE(s.image_rows.empty());
  // A closed entry shows no details.
  view.expanded_history_ids.clear();
  s = build(records, now);
  EXPECT_FALSE(s.rows[0].details_open);
  EXPECT_EQ(s.rows[0].detail_rows, 0);
  EXPECT_EQ(s.rows[0].detail_folders, 0);
  EXPECT_FALSE(s.rows[0].details_have_content);
  EXPECT_TRUE(s.detail_rows.empty());
}

// An entry of many items is shown from its record's own list, never a copy,
// and opens as its first items and a note of how many more it holds.
TEST_F(HistoryPage, ALargeEntryIsSharedAndOpensAsItsFirstItems) {
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  auto r = record("big", "received", now);
  r.kind = "batch";
  std::vector<HistoryItem> items;
  const size_t n = kHistoryDetailItemLimit + 234;
  for (size_t i = 0; i < n; ++i) items.push_back({"f-" + std::to_string(i) + ".bin", "file", "", ""});
  r.items = std::move(items);
  std::vector<HistoryRecord> records = {r};
  auto s = build(records, now);
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.rows[0].content_summary, "文件 f-0.bin、f-1.bin 等 1234 个文件");
  ASSERT_NE(builder.items_of("big"), nullptr);
  EXPECT_TRUE(builder.items_of("big")->shares(records[0].items));

  view.expanded_history_ids = {"big"};
  s = build(records, now);
  ASSERT_EQ(s.detail_rows.size(), kHistoryDetailItemLimit + 1);
  EXPECT_EQ(s.detail_rows[kHistoryDetailItemLimit - 1].name, "f-999.bin");
  EXPECT_TRUE(s.detail_rows[kHistoryDetailItemLimit - 1].has_next);
  EXPECT_EQ(s.detail_rows.back().kind, "more");
  EXPECT_EQ(s.detail_rows.back().name, "另有 234 个项目未在此列出");
  EXPECT_FALSE(s.detail_rows.back().has_next);
  EXPECT_EQ(s.rows[0].detail_rows, static_cast<int32_t>(kHistoryDetailItemLimit + 1));
  EXPECT_EQ(s.rows[0].detail_folders, 0);
  EXPECT_FALSE(s.rows[0].details_have_content);

  // A list changed in place is seen, though the entry's other fields and
  // its item count stay the same.
  records[0].items.edit()[0].name = "renamed.bin";
  s = build(records, now);
  EXPECT_EQ(s.rows[0].content_summary, "文件 renamed.bin、f-1.bin 等 1234 个文件");
  EXPECT_EQ(s.detail_rows[0].name, "renamed.bin");
}

// Opening a large entry looks at the files the details show first on this
// thread; the others are looked at by the worker and read as missing until a
// later refresh takes its answers in and builds the page again.
TEST_F(HistoryPage, ALargeEntryLooksAtItsFirstFilesAtOnceAndTheRestLater) {
  test::TempDir dir;
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  auto r = record("big", "received", now);
  r.kind = "batch";
  std::vector<HistoryItem> items;
  const size_t n = kHistoryDetailItemsLookedAtFirst + 5;
  for (size_t i = 0; i < n; ++i) {
    const auto p = dir / ("f-" + std::to_string(i) + ".bin");
    test::write_text(p, "x");
    items.push_back({p.filename().string(), "file", p.string(), ""});
  }
  r.items = std::move(items);
  view.expanded_history_ids = {"big"};
  const std::vector<HistoryRecord> records = {r};
  HistoryPageInput in = input(records, now);
  const Tr tr("zh-CN", test::refresh_translator());
  auto s = builder.build(tr, in);
  ASSERT_EQ(s.detail_rows.size(), n);
  EXPECT_EQ(facts.direct_lookups(), kHistoryDetailItemsLookedAtFirst);
  const auto& shown = s.detail_rows[kHistoryDetailItemsLookedAtFirst - 1];
  EXPECT_TRUE(shown.path_exists);
  EXPECT_EQ(shown.detail, "文件 · 1 B");
  const auto& later = s.detail_rows[kHistoryDetailItemsLookedAtFirst];
  EXPECT_FALSE(later.path_exists);
  EXPECT_EQ(later.detail, "文件");
  // The next refresh takes the answers in (here without a worker: at once).
  in.files_changed = facts.take_rechecks(in.now);
  ASSERT_TRUE(in.files_changed);
  s = builder.build(tr, in);
  for (const auto& d : s.detail_rows) {
    EXPECT_TRUE(d.path_exists) << d.name;
    EXPECT_EQ(d.detail, "文件 · 1 B") << d.name;
  }
  EXPECT_EQ(facts.direct_lookups(), kHistoryDetailItemsLookedAtFirst);
}

TEST_F(HistoryPage, ImagesAreDecodedOncePerModificationTime) {
  test::TempDir dir;
  const auto good = dir / "p.png";
  test::write_text(good, "png");
  images.decodable.insert(good.string());
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  auto r = record("x", "sent", now);
  r.items = {{"p.png", "image", good.string(), ""},
             {"gone.png", "image", (dir / "gone.png").string(), ""}};
  view.expanded_history_ids = {"x"};
  const std::vector<HistoryRecord> records = {r};
  auto s = build(records, now);
  ASSERT_EQ(s.detail_rows.size(), 3u);
  EXPECT_EQ(s.detail_rows[0].kind, "content");
  EXPECT_TRUE(s.rows[0].details_have_content);
  EXPECT_EQ(s.detail_rows[1].name, "图片");
  EXPECT_EQ(s.detail_rows[1].detail, "图片 · 3 B");
  EXPECT_TRUE(s.detail_rows[1].has_preview);
  EXPECT_EQ(s.detail_rows[2].detail, "图片");
  EXPECT_FALSE(s.detail_rows[2].path_exists);
  ASSERT_EQ(s.image_rows.size(), 1u);
  EXPECT_EQ(s.image_rows[0].path, good.string());
  for (int i = 0; i < 5; ++i) build(records, now);
  EXPECT_EQ(images.thumbnails, 1);
}

// Loose pictures sent as files are listed as files, in the summary and in
// the opened entry; only what went as a picture is one.
TEST_F(HistoryPage, LoosePicturesSentAsFilesAreFiles) {
  test::TempDir dir;
  test::write_text(dir / "a.jpg", "a");
  test::write_text(dir / "b.jpg", "b");
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  auto r = record("x", "sent", now);
  r.kind = "batch";
  r.items = {{"a.jpg", "file", (dir / "a.jpg").string(), ""},
             {"b.jpg", "file", (dir / "b.jpg").string(), ""}};
  view.expanded_history_ids = {"x"};
  const std::vector<HistoryRecord> records = {r};
  const auto s = build(records, now);
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.rows[0].content_summary, "文件 a.jpg、b.jpg");
  ASSERT_EQ(s.detail_rows.size(), 2u);
  for (const auto& d : s.detail_rows) {
    EXPECT_EQ(d.kind, "file");
    EXPECT_EQ(d.detail, "文件 · 1 B");
    EXPECT_FALSE(d.has_preview);
  }
  EXPECT_TRUE(s.image_rows.empty());
}

// A cancelled or failed receive that kept its partial files says so, whether
// or not its entry lists the items.
TEST_F(HistoryPage, KeptPartialsAreToldWhateverTheEntryLists) {
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  const std::string kept = "已取消（已保留未完成的部分，可稍后续传）";
  struct Case {
    HistoryOutcome outcome;
    bool items;
    bool partials_kept;
    std::string message;
    std::string summary;
  };
  const Case cases[] = {
      {HistoryOutcome::Cancelled, true, true, kept, kept},
      {HistoryOutcome::Cancelled, false, true, kept, kept},
      {HistoryOutcome::Failed, true, true, "失败（已保留未完成的部分，可稍后续传）",
       "失败（已保留未完成的部分，可稍后续传）"},
      // Nothing kept: a cancelled entry that lists its items says what they are.
      {HistoryOutcome::Cancelled, true, false, "已取消", "文件 big.iso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + (c.items ? " with items" : " without items"));
    auto r = record("x", "received", now);
    r.outcome = c.outcome;
    r.status_message = c.message;
    r.partials_kept = c.partials_kept;
    if (c.items) {
      r.items = {{"big.iso", "file", "/nowhere/big.iso", ""}};
    } else {
      r.items.clear();
      r.item_names.clear();
    }
    const std::vector<HistoryRecord> records = {r};
    const auto s = build(records, now);
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].content_summary, c.summary);
  }
}

// An open entry's file goes while nothing in the history changes: the
// refresh whose recheck finds it gone builds the page again.
TEST_F(HistoryPage, AnOpenEntryShowsItsFileGoneOnceARecheckFindsIt) {
  test::TempDir dir;
  const auto file = dir / "f.bin";
  test::write_text(file, "abc");
  const int64_t now = local_ms(2026, 3, 10, 12, 0, 0);
  auto r = record("x", "sent", now);
  r.items = {{"f.bin", "file", file.string(), ""}};
  view.expanded_history_ids = {"x"};
  const std::vector<HistoryRecord> records = {r};
  HistoryPageInput in = input(records, now);
  const Tr tr("zh-CN", test::refresh_translator());
  ASSERT_EQ(builder.build(tr, in).detail_rows.size(), 1u);
  EXPECT_TRUE(builder.build(tr, in).detail_rows[0].path_exists);
  std::filesystem::remove(file);
  // The windows' next refresh past the recheck interval: another view asks
  // for the path, the recheck's answer comes in, the files changed.
  in.now += std::chrono::seconds(3);
  facts.facts(file, in.now);
  in.files_changed = facts.take_rechecks(in.now);
  ASSERT_TRUE(in.files_changed);
  const auto s = builder.build(tr, in);
  ASSERT_EQ(s.detail_rows.size(), 1u);
  EXPECT_FALSE(s.detail_rows[0].path_exists);
}

TEST(ContentRows, FolderCountsForgottenAtTheLimit) {
  test::TempDir dir;
  test::FakeImages images;
  FileFactsCache facts(std::chrono::seconds(2), false);
  ContentRowBuilder content(facts, images);
  const Tr tr("zh-CN", test::refresh_translator());
  const auto now = FileFactsCache::Clock::now();
  for (size_t i = 0; i < ContentRowBuilder::kFolderCountLimit; ++i) {
    const auto p = dir / ("f" + std::to_string(i));
    std::filesystem::create_directories(p);
    content.build(tr, {"f", "folder", p.string(), ""}, now);
  }
  EXPECT_EQ(content.folder_counts_held(), 64u);
  const auto extra = dir / "extra";
  std::filesystem::create_directories(extra);
  content.build(tr, {"f", "folder", extra.string(), ""}, now);
  EXPECT_EQ(content.folder_counts_held(), 1u);
}

TEST(FileFacts, FirstSightLooksUpLaterRefreshesRecheckOffTheCaller) {
  test::TempDir dir;
  const auto p = dir / "a.bin";
  test::write_text(p, "abc");
  FileFactsCache facts(std::chrono::seconds(2), false);
  auto t = FileFactsCache::Clock::now();
  EXPECT_EQ(facts.facts(p, t).size, 3u);
  EXPECT_EQ(facts.direct_lookups(), 1u);
  test::write_text(p, "abcdef");
  // Within the interval the remembered facts hold.
  EXPECT_EQ(facts.facts(p, t + std::chrono::seconds(1)).size, 3u);
  EXPECT_FALSE(facts.take_rechecks(t + std::chrono::seconds(1)));
  // Past it the path is queued; the answer arrives through take_rechecks.
  EXPECT_EQ(facts.facts(p, t + std::chrono::seconds(3)).size, 3u);
  EXPECT_TRUE(facts.take_rechecks(t + std::chrono::seconds(3)));
  EXPECT_EQ(facts.facts(p, t + std::chrono::seconds(3)).size, 6u);
  EXPECT_EQ(facts.direct_lookups(), 1u);
}

// With the worker, what a refresh asks for goes over when the refresh hands
// it on, all at once; a path still held then goes with the next take-in.
TEST(FileFacts, TheWorkerAnswersPathsHandedOverTogetherAndThoseStillHeld) {
  test::TempDir dir;
  const auto file = dir / "a.bin";
  const auto folder = dir / "d";
  const auto late = dir / "late.bin";
  test::write_text(file, "abc");
  std::filesystem::create_directories(folder);
  test::write_text(late, "abcdef");
  FileFactsCache facts(std::chrono::hours(1), true);
  const auto t = FileFactsCache::Clock::now();
  // True once `on_disk` holds, false after a
  // generous while: the worker runs when the machine lets it.
  const auto answered = [&](auto&& on_disk) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      facts.take_rechecks(t);
      if (on_disk()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  EXPECT_FALSE(facts.facts_later(file, t).exists);
  EXPECT_FALSE(facts.facts_later(folder, t).exists);
  facts.send_queued();
  EXPECT_TRUE(answered([&] {
    return facts.facts_later(file, t).size == 3 && facts.facts_later(folder, t).is_directory;
  }));
  // Asked for by a refresh that ended before handing it on.
  EXPECT_FALSE(facts.facts_later(late, t).exists);
  EXPECT_TRUE(answered([&] { return facts.facts_later(late, t).size == 6; }));
  EXPECT_EQ(facts.direct_lookups(), 0u);
}

// An idle desktop ticks for the facts only while a refresh shows their path:
// when the recheck is due, then to take its answer in; never for a path the
// windows no longer show (that would wake it at once, again and again).
TEST(FileFacts, DueOnlyForShownPathsAndAnswersWaiting) {
  test::TempDir dir;
  const auto p = dir / "a.bin";
  FileFactsCache facts(std::chrono::seconds(2), false);
  auto t = FileFactsCache::Clock::now();
  EXPECT_FALSE(facts.next_due().has_value());
  facts.take_rechecks(t);
  facts.facts(p, t);
  EXPECT_EQ(facts.next_due(), t + std::chrono::seconds(2));
  // The next refresh queues the recheck; its answer is due a tick later.
  const auto later = t + std::chrono::seconds(2);
  facts.take_rechecks(later);
  facts.facts(p, later);
  ASSERT_TRUE(facts.next_due().has_value());
  EXPECT_GT(*facts.next_due(), later);
  EXPECT_LT(*facts.next_due(), later + std::chrono::seconds(1));
  // Taken in by a refresh that no longer shows the path: nothing is due.
  facts.take_rechecks(later + std::chrono::milliseconds(200));
  EXPECT_FALSE(facts.next_due().has_value());
}

TEST(FileFacts, ReadFollowsLinksAndReadsFailuresAsMissing) {
  test::TempDir dir;
  test::write_text(dir / "f.bin", "abc");
  std::filesystem::create_directories(dir / "d");
  std::filesystem::create_symlink(dir / "f.bin", dir / "to-file");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    const char* name;
    bool exists, is_directory, is_file;
    uint64_t size;
  };
  for (const Case& c :
       {Case{"f.bin", true, false, true, 3}, Case{"d", true, true, false, 0},
        Case{"to-file", true, false, true, 3}, Case{"dangling", false, false, false, 0},
        Case{"none", false, false, false, 0}, Case{"f.bin/x", false, false, false, 0}}) {
    const FileFacts f = read_file_facts(dir / c.name);
    EXPECT_EQ(f.exists, c.exists) << c.name;
    EXPECT_EQ(f.is_directory, c.is_directory) << c.name;
    EXPECT_EQ(f.is_file, c.is_file) << c.name;
    EXPECT_EQ(f.size, c.size) << c.name;
    EXPECT_EQ(f.modified_ns != 0, c.exists) << c.name;
  }
  // A rewrite shows in the time.
  const auto before = read_file_facts(dir / "f.bin").modified_ns;
  std::filesystem::last_write_time(
      dir / "f.bin", std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_NE(read_file_facts(dir / "f.bin").modified_ns, before);
  EXPECT_TRUE(read_file_facts({}) == FileFacts{});
}

// A path asked for later is looked up by the worker, reading as missing
// until then, unless someone wants it now.
TEST(FileFacts, LaterLookupsWaitForTheWorkerUnlessWantedNow) {
  test::TempDir dir;
  const auto a = dir / "a.bin";
  const auto b = dir / "b.bin";
  test::write_text(a, "abc");
  test::write_text(b, "abcd");
  FileFactsCache facts(std::chrono::seconds(2), false);
  const auto t = FileFactsCache::Clock::now();
  facts.take_rechecks(t);
  EXPECT_FALSE(facts.facts_later(a, t).exists);
  EXPECT_FALSE(facts.facts_later(b, t).exists);
  EXPECT_EQ(facts.direct_lookups(), 0u);
  // Wanted now after all: looked up at once.
  EXPECT_EQ(facts.facts(b, t).size, 4u);
  EXPECT_EQ(facts.direct_lookups(), 1u);
  // The answers are due a short wait later.
  ASSERT_TRUE(facts.next_due().has_value());
  EXPECT_GT(*facts.next_due(), t);
  EXPECT_LT(*facts.next_due(), t + std::chrono::seconds(1));
  const auto later = t + std::chrono::milliseconds(50);
  EXPECT_TRUE(facts.take_rechecks(later));
  EXPECT_EQ(facts.facts_later(a, later).size, 3u);
  EXPECT_EQ(facts.facts(a, later).size, 3u);
  EXPECT_EQ(facts.direct_lookups(), 1u);
}

TEST(FileFacts, WorkerAnswersArrive) {
  test::TempDir dir;
  const auto p = dir / "a.bin";
  FileFactsCache facts(std::chrono::milliseconds(0), true);
  auto t = FileFactsCache::Clock::now();
  EXPECT_FALSE(facts.facts(p, t).exists);
  test::write_text(p, "x");
  facts.facts(p, t);
  bool changed = false;
  for (int i = 0; i < 200 && !changed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    changed = facts.take_rechecks(t);
  }
  EXPECT_TRUE(changed);
  EXPECT_TRUE(facts.facts(p, t).exists);
}

}  // namespace
}  // namespace korva::desktop::refresh
