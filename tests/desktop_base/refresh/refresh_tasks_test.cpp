/*
 * Checks how task rows and transfer records become the cards, item rows and counters of the task
 * windows. The Tasks fixture holds the records, the job inputs, the expanded keys and a fixed
 * time; its helpers build rows, put a record into a state and run the refresh. Rows are grouped
 * into cards by job key. A card takes its counts, state and speed from the record, while the row
 * of the current item comes from the task rows, and many cases make the two disagree to show which
 * one wins. The last tests cover the counters over both directions.
 */
#include <gtest/gtest.h>

#include "desktop/base/refresh/task_rows.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop_base/refresh_fixture.hpp"

namespace korva::desktop::refresh {
namespace {

// Shortens the fixture's row builder for this file. Rows with the same key belong to one card, and
// `created` decides which card is newer.
TaskRowInput row(std::string key, TaskState state, std::string status, uint64_t created,
                 uint64_t size = 0, uint64_t done = 0) {
  return test::task_row(std::move(key), state, std::move(status), created, size, done);
}
// A finished row has moved all its bytes, so the size is passed as the done count too.
TaskRowInput done_row(std::string key, uint64_t created, uint64_t size) {
  return row(std::move(key), TaskState::Done, "完成", created, size, size);
}

// A record whose phase and outcome say `state`.
TransferJob& in_state(TransferJob& job, TaskState state) {
  // Cleared first so that a record moved from an ended state back to a running one does not keep
  // its old outcome. The batch is left alone, so counts have to be set separately.
  job.outcome = JobOutcome::None;
  switch (state) {
    case TaskState::Waiting:
      job.phase = JobPhase::Starting;
      break;
    case TaskState::AwaitingApproval:
      job.phase = JobPhase::AwaitingApproval;
      break;
    case TaskState::Transferring:
      job.phase = JobPhase::Transferring;
      break;
    case TaskState::Cancelling:
      job.phase = JobPhase::Cancelling;
      break;
    case TaskState::Done:
    case TaskState::Failed:
    case TaskState::Cancelled:
    case TaskState::Declined:
      job.phase = JobPhase::Ended;
      // The four ended states share one phase, and only the outcome tells them apart.
      job.outcome = state == TaskState::Done     ? JobOutcome::Succeeded
                    : state == TaskState::Failed ? JobOutcome::Failed
                    : state == TaskState::Cancelled ? JobOutcome::Cancelled
                                                    : JobOutcome::Declined;
      break;
  }
  return job;
}

// A batch of `files` files of `bytes` bytes, `done` of them and `bytes_done`
// of those through.
void announce(TransferJob& job, uint64_t files, uint64_t bytes, uint64_t done = 0,
              uint64_t bytes_done = 0) {
  job.batch.announced = true;
  // The first number counts all items, the second the files among them; the sixth is the total of
  // bytes. This helper makes batches of plain files only, so the first two are equal.
  job.batch.total = {files, files, 0, 0, 0, bytes, 0};
  job.batch.items_done = done;
  job.batch.bytes_done = bytes_done;
  job.batch.bytes_known = true;
}

class Tasks : public testing::Test {
 protected:
  // Rebuilds everything from the current jobs, rows and expanded keys, so a test may change a
  // record and call it again. `outgoing` picks the direction, which changes texts such as the
  // failure message and whether a location is shown.
  TaskRowsOut run(std::span<const TaskRowInput> rows, bool outgoing = true) {
    return refresh_transfer_window(tr, rows, jobs, expanded, outgoing, facts, images, now);
  }
  // For tests with a single card. The check is an EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value; the empty row returned for no groups keeps the index
  // from running past the end.
  TaskGroupRow one(std::span<const TaskRowInput> rows, bool outgoing = true) {
    auto out = run(rows, outgoing);
    EXPECT_EQ(out.groups.size(), 1u);
    return out.groups.empty() ? TaskGroupRow{} : out.groups[0];
  }

  Tr tr{"zh-CN", test::refresh_translator()};
  test::JobRecords records;
  JobInputs jobs;
  KeySet expanded;
  test::FakeImages images;
  FileFactsCache facts{std::chrono::seconds(2), false};
  FileFactsCache::Clock::time_point now = FileFactsCache::Clock::now();
};

TEST_F(Tasks, NewestJobFirstWhateverTheListOrder) {
  announce(in_state(records.of(jobs, "send:a"), TaskState::Done), 2, 2);
  announce(in_state(records.of(jobs, "send:b"), TaskState::Done), 1, 1);
  // send:a owns the oldest and the middle row, send:b the newest at 300. The card of send:b
  // therefore leads, and the two rows of send:a end up in one card.
  const std::vector<TaskRowInput> rows = {done_row("send:a", 100, 1), done_row("send:b", 300, 1),
                                          done_row("send:a", 200, 1)};
  const auto out = run(rows);
  ASSERT_EQ(out.groups.size(), 2u);
  EXPECT_EQ(out.groups[0].job_key, "send:b");
  EXPECT_EQ(out.groups[1].job_key, "send:a");
  EXPECT_EQ(out.groups[1].item_count_text, "2");
}

TEST_F(Tasks, FinishedJob) {
  const std::vector<TaskRowInput> rows = {done_row("send:a", 1, 6 * 1048576),
                                          done_row("send:a", 2, 6 * 1048576)};
  // Announces 2 files of 12 MB in all but leaves the completed counts at 0. The card still shows 2
  // done and 100%, because a job that succeeded counts as complete.
  announce(in_state(records.of(jobs, "send:a"), TaskState::Done), 2, 12 * 1048576);
  const auto g = one(rows);
  EXPECT_EQ(g.progress, 1.0);
  EXPECT_EQ(g.status_text, "完成");
  EXPECT_EQ(g.status_key, "success");
  EXPECT_EQ(g.time_text, "已完成");
  EXPECT_EQ(g.progress_text, "已传 12.0 MB / 12.0 MB · 总进度 100%");
  // No speed was ever recorded, so the text falls back to zero. The count of item rows is 0 as
  // well, since no row is still at work.
  EXPECT_EQ(g.speed_text, "传输速度 0 MB/s");
  EXPECT_EQ(g.item_row_count, 0);
  EXPECT_TRUE(g.show_progress);
  EXPECT_EQ(g.summary, "文件 2 个 · 共 12.0 MB");
  EXPECT_EQ(g.done_count_text, "2");
  EXPECT_EQ(g.remaining_count_text, "0");
  EXPECT_EQ(g.amount_total, 12.0 * 1048576);
}

TEST_F(Tasks, FailedJobPerDirection) {
  const std::vector<TaskRowInput> rows = {row("k", TaskState::Failed, "失败", 1, 10, 3),
                                          done_row("k", 2, 10)};
  // 13 of 20 bytes went through before the failure, yet the card hides its progress bar and says
  // in words that the send or the receive failed.
  announce(in_state(records.of(jobs, "k"), TaskState::Failed), 2, 20, 1, 13);
  auto g = one(rows, true);
  EXPECT_EQ(g.status_text, "失败");
  EXPECT_EQ(g.status_key, "failed");
  EXPECT_EQ(g.time_text, "失败");
  EXPECT_EQ(g.progress_text, "发送失败");
  EXPECT_FALSE(g.show_progress);
  g = one(rows, false);
  EXPECT_EQ(g.progress_text, "接收失败");
}

// The card offers a cancel while its job has unfinished work that nobody has
// asked to stop; the texts play no part (they arrive translated).
TEST_F(Tasks, CancelIsOfferedWhileWorkRunsAndNobodyAskedToStop) {
  // The record's state and its cancellable flag can each withdraw the offer. "its cancel asked
  // for" clears the flag while the state still says transferring; "cancelling" keeps the flag set
  // and is refused for the state.
  struct Case {
    const char* name;
    TaskState state;
    bool job_known;
    bool job_cancellable;
    bool offered;
  };
  const Case cases[] = {
      {"transferring", TaskState::Transferring, true, true, true},
      {"waiting, no record", TaskState::Waiting, false, true, true},
      {"awaiting approval", TaskState::AwaitingApproval, true, true, true},
      {"its cancel asked for", TaskState::Transferring, true, false, false},
      {"cancelling", TaskState::Cancelling, true, true, false},
      {"done", TaskState::Done, false, true, false},
      {"failed", TaskState::Failed, false, true, false},
      {"cancelled", TaskState::Cancelled, false, true, false},
      {"declined", TaskState::Declined, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs.clear();
    in_state(records.of(jobs, "k"), c.state);
    // With job_known false the flag stays as records.of left it, so those cases depend on the
    // state alone.
    if (c.job_known) jobs["k"].cancellable = c.job_cancellable;
    // The first row is finished, so a completed item must not take the cancel away from a job that
    // still has work.
    const std::vector<TaskRowInput> rows = {done_row("k", 1, 10),
                                            row("k", c.state, "Any text", 2, 10, 3)};
    EXPECT_EQ(one(rows).can_cancel, c.offered);
  }
}

TEST_F(Tasks, CancellingShowsProgressOnlyOnceBytesMoved) {
  std::vector<TaskRowInput> rows = {row("k", TaskState::Cancelling, "正在取消…", 1, 100, 0)};
  TransferJob& job = in_state(records.of(jobs, "k"), TaskState::Cancelling);
  announce(job, 1, 100);
  auto g = one(rows);
  EXPECT_EQ(g.time_text, "正在取消…");
  EXPECT_EQ(g.progress_text, "正在取消…");
  EXPECT_FALSE(g.show_progress);
  // The row and the record move together from 0 to 40 bytes. The bar then appears, and the status
  // key is "transferring" although the job is being cancelled.
  rows[0].bytes_done = 40;
  job.batch.bytes_done = 40;
  g = one(rows);
  EXPECT_TRUE(g.show_progress);
  EXPECT_EQ(g.status_key, "transferring");
}

TEST_F(Tasks, RemainingTimeAndSpeedTexts) {
  EXPECT_EQ(remaining_time_text(tr, 59), "剩余约 59 秒");
  EXPECT_EQ(remaining_time_text(tr, 60), "剩余约 1 分 0 秒");
  EXPECT_EQ(remaining_time_text(tr, 3600), "剩余约 1 小时 0 分");
  // The unit is picked before rounding: one byte per second short of 1 MB/s is still in KB/s, and
  // 1023.999 rounds up to 1024.
  EXPECT_EQ(speed_text(tr, 1048575.0), "传输速度 1024 KB/s");
  EXPECT_EQ(speed_text(tr, 1048576.0), "传输速度 1.0 MB/s");
  EXPECT_EQ(speed_text(tr, 1023.0), "传输速度 1023 B/s");
  EXPECT_EQ(speed_text(tr, std::nullopt), "传输速度 0 MB/s");

  std::vector<TaskRowInput> rows = {row("k", TaskState::Transferring, "传输中", 1, 1000, 0)};
  TransferJob& job = in_state(records.of(jobs, "k"), TaskState::Transferring);
  announce(job, 1, 1000);
  // 1000 bytes left at 10 B/s take 100 seconds, shown as 1 minute 40. The last bytes moved 4
  // seconds ago, which is recent enough for the speed to count.
  job.speed = 10;
  job.bytes_moved_at = now - std::chrono::seconds(4);
  auto g = one(rows);
  EXPECT_EQ(g.time_text, "剩余约 1 分 40 秒");
  EXPECT_EQ(g.speed_text, "传输速度 10 B/s");
  EXPECT_EQ(g.progress_text, "已传 0 B / 1000 B · 总进度 0%");
  // No byte has moved for a while (or ever): no speed, no time left.
  for (const auto moved : {std::optional(now - std::chrono::seconds(5)),
                           std::optional<FileFactsCache::Clock::time_point>()}) {
    // At 5 seconds the recorded speed of 10 is no longer believed, so the card stops showing it
    // and gives no estimate. A time point that was never set has the same effect.
    job.bytes_moved_at = moved;
    g = one(rows);
    EXPECT_EQ(g.speed_text, "传输速度 0 MB/s");
    EXPECT_EQ(g.time_text, "剩余时间计算中");
  }
  job.bytes_moved_at = now;
  // Bytes moved just now, but a speed of zero cannot be divided by, so the remaining time stays
  // unknown.
  job.speed = 0;
  EXPECT_EQ(one(rows).time_text, "剩余时间计算中");
}

TEST_F(Tasks, NothingKnownYet) {
  std::vector<TaskRowInput> rows = {row("k", TaskState::Waiting, "等待连接", 1)};
  // With no local path and no announced batch there is nothing to describe, so both the summary
  // and the progress text say the card is waiting.
  rows[0].local_path.clear();
  in_state(records.of(jobs, "k"), TaskState::Waiting);
  const auto g = one(rows);
  EXPECT_EQ(g.summary, "等待传输内容");
  EXPECT_EQ(g.progress_text, "等待传输开始");
  EXPECT_EQ(g.status_key, "waiting");
}

TEST_F(Tasks, CurrentItemRowOnlyWhenExpanded) {
  const std::vector<TaskRowInput> rows = {done_row("k", 1, 10),
                                          row("k", TaskState::Transferring, "传输中", 2, 200, 50)};
  announce(in_state(records.of(jobs, "k"), TaskState::Transferring), 2, 210, 1, 60);
  auto out = run(rows);
  ASSERT_EQ(out.groups.size(), 1u);
  // The card reports that it has an item row even while collapsed, but the row itself is built
  // only after the key is in `expanded`.
  EXPECT_EQ(out.groups[0].item_row_count, 1);
  EXPECT_TRUE(out.groups[0].has_item_rows);
  EXPECT_TRUE(out.items.empty());
  expanded.insert("k");
  out = run(rows);
  EXPECT_TRUE(out.groups[0].expanded);
  ASSERT_EQ(out.items.size(), 1u);
  // The item counts its own bytes, 50 of 200, or 25%. The card counts the batch, 60 of 210, or
  // 28.57%, which is cut down to 28 and not rounded up.
  EXPECT_EQ(out.items[0].detail_text, "50 B / 200 B · 25%");
  EXPECT_EQ(out.items[0].percent_text, "25");
  EXPECT_EQ(out.items[0].progress, 0.25);
  EXPECT_TRUE(out.items[0].has_icon);
  EXPECT_FALSE(out.items[0].can_open);
  EXPECT_EQ(out.groups[0].progress_text, "已传 60 B / 210 B · 总进度 28%");
}

// A card counts a batch's folders and its items inside and outside them.
TEST_F(Tasks, FoldersCountTheirItems) {
  // The folder's own row says 2 of 4 items are done. "docs/a" lies inside it and "loose" outside,
  // so 4 + 1 = 5 items with 2 + 1 = 3 done, the same figures the record holds below.
  TaskRowInput folder = row("k", TaskState::Transferring, "传输中", 1);
  folder.kind = ItemKind::Folder;
  folder.relative_path = "docs";
  folder.local_path.clear();
  folder.folder_item_count = 4;
  folder.folder_done_count = 2;
  std::vector<TaskRowInput> rows = {folder, done_row("k", 2, 10), done_row("k", 3, 10)};
  rows[1].relative_path = "docs/a";
  rows[2].relative_path = "loose";
  TransferJob& job = in_state(records.of(jobs, "k"), TaskState::Transferring);
  job.batch.announced = true;
  job.batch.total = {5, 2, 1, 0, 0, 20, 0};
  job.batch.items_done = 3;
  const auto g = one(rows);
  EXPECT_TRUE(g.has_folders);
  EXPECT_EQ(g.item_count_text, "5");
  EXPECT_EQ(g.done_count_text, "3");
  EXPECT_EQ(g.summary, "文件 2 个 · 文件夹 1 个 · 共 20 B");
}

// A card counts the batch its record announced and completed, whatever rows
// are still listed (they are capped), and takes its state from the record's
// phase and outcome.
TEST_F(Tasks, CardsReadTheBatchAndStateOfTheRecord) {
  constexpr uint64_t kMiB = 1024 * 1024;
  // The upper fields set up the record and the listed rows, and the fields from item_count on are
  // what the card should show. counts_items is true in the cases with more than one item and false
  // for a single file.
  struct Case {
    const char* name;
    BatchCounts total;
    uint64_t items_done;
    uint64_t bytes_done;
    JobPhase phase;
    JobOutcome outcome;
    bool cancel_asked;
    size_t rows;  // file rows still listed
    TaskState row_state;
    const char* item_count;
    const char* done_count;
    const char* summary;
    bool counts_items;
    const char* status;
    const char* status_line;
    bool can_cancel;
  };
  // Sizes are divided by 1024 and shown to one decimal: 50 files of 300 bytes are 15000 bytes, or
  // 14.6 KB, and 1000 files of 57 bytes are 57000, or 55.7 KB. In the case with 200 rows left the
  // counts stay at 1000. "cancelled, its rows not yet told" has a row still transferring while the
  // card already reads cancelled.
  const Case cases[] = {
      {"one large file at 16 %", {1, 1, 0, 0, 0, 2048 * kMiB, 0}, 0, 328 * kMiB,
       JobPhase::Transferring, JobOutcome::None, false, 1, TaskState::Transferring, "1", "0",
       "文件 1 个 · 共 2.0 GB", false, "传输中", "正在发送", true},
      {"50 files of a folder, sent", {50, 50, 1, 0, 0, 50 * 300, 0}, 50, 50 * 300,
       JobPhase::Ended, JobOutcome::Succeeded, false, 50, TaskState::Done, "50", "50",
       "文件 50 个 · 文件夹 1 个 · 共 14.6 KB", true, "完成", "完成", false},
      {"1,000 files of a folder, 200 rows left", {1000, 1000, 1, 0, 0, 1000 * 57, 0}, 1000,
       1000 * 57, JobPhase::Ended, JobOutcome::Succeeded, false, 200, TaskState::Done, "1000",
       "1000", "文件 1000 个 · 文件夹 1 个 · 共 55.7 KB", true, "完成", "完成", false},
      {"a text and two files, one done", {3, 2, 0, 1, 0, 5 * kMiB + 15 + 20, 20}, 1, 20,
       JobPhase::Transferring, JobOutcome::None, false, 1, TaskState::Transferring, "3", "1",
       "文本 20 B · 文件 2 个 · 共 5.0 MB", true, "传输中", "正在发送", true},
      {"waiting for the receiver's answer", {1, 1, 0, 0, 0, 10, 0}, 0, 0,
       JobPhase::AwaitingApproval, JobOutcome::None, false, 1, TaskState::Transferring, "1",
       "0", "文件 1 个 · 共 10 B", false, "等待接收方确认", "等待接收方确认后开始发送", true},
      {"its cancel asked for", {1, 1, 0, 0, 0, 10, 0}, 0, 5, JobPhase::Transferring,
       JobOutcome::None, true, 1, TaskState::Transferring, "1", "0", "文件 1 个 · 共 10 B",
       false, "正在取消…", "正在发送", false},
      {"cancelled, its rows not yet told", {1, 1, 0, 0, 0, 3 * 1024 * kMiB, 0}, 0, kMiB,
       JobPhase::Ended, JobOutcome::Cancelled, false, 1, TaskState::Transferring, "1", "0",
       "文件 1 个 · 共 3.0 GB", false, "已取消", "已取消", false},
      {"the receive stopped by quitting", {1, 1, 0, 0, 0, 3 * 1024 * kMiB, 0}, 0, kMiB,
       JobPhase::Ended, JobOutcome::Cancelled, false, 1, TaskState::Cancelled, "1", "0",
       "文件 1 个 · 共 3.0 GB", false, "已取消", "已取消", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs.clear();
    TransferJob& job = records.of(jobs, "k");
    // Starts each case from a default record, so no batch, phase or outcome set for the case
    // before can be counted.
    job = TransferJob{};
    job.batch.announced = true;
    job.batch.total = c.total;
    job.batch.items_done = c.items_done;
    job.batch.bytes_done = c.bytes_done;
    // A requested cancel replaces the phase given by the case, and the cancellable flag below is
    // cleared with it. The status text then reads as cancelling, while the status line keeps the
    // job's message.
    job.phase = c.cancel_asked ? JobPhase::Cancelling : c.phase;
    job.outcome = c.outcome;
    // Shown as the status line while the job runs. Waiting for the receiver's approval and the two
    // endings tried here put their own line in its place.
    job.message = ui_message("正在发送");
    jobs["k"].cancellable = !c.cancel_asked && c.outcome == JobOutcome::None;
    std::vector<TaskRowInput> rows;
    for (size_t i = 0; i < c.rows; ++i) {
      // These rows claim 57 of 57 bytes each, figures that fit few of the records, so a card that
      // added up its rows would fail the checks.
      rows.push_back(row("k", c.row_state, "传输中", i + 1, 57, 57));
      rows.back().relative_path = "photos/" + std::to_string(i);
    }
    const auto g = one(rows);
    EXPECT_EQ(g.item_count_text, c.item_count);
    EXPECT_EQ(g.done_count_text, c.done_count);
    EXPECT_EQ(g.summary, c.summary);
    EXPECT_EQ(g.counts_items, c.counts_items);
    EXPECT_EQ(g.status_text, c.status);
    EXPECT_EQ(g.status_line, c.status_line);
    EXPECT_EQ(g.can_cancel, c.can_cancel);
    EXPECT_EQ(g.cancelling, c.cancel_asked);
  }
}

// A job with a record counts only what the record announced and completed,
// whatever its rows say.
TEST_F(Tasks, ARecordCountsNothingItHasNotAnnounced) {
  TransferJob& job = records.of(jobs, "k");
  job.phase = JobPhase::Transferring;
  // One row is complete and another at 40 of 100, so the zeros below can only come from the
  // record, which has announced nothing yet.
  std::vector<TaskRowInput> rows = {done_row("k", 1, 57),
                                    row("k", TaskState::Transferring, "传输中", 2, 100, 40)};
  rows[1].relative_path = "b.bin";
  auto g = one(rows);
  EXPECT_EQ(g.item_count_text, "0");
  EXPECT_EQ(g.done_count_text, "0");
  EXPECT_EQ(g.summary, "等待传输内容");
  EXPECT_EQ(g.progress, 0.0);
  EXPECT_EQ(g.progress_text, "等待传输开始");

  job.batch.announced = true;
  // With 0 bytes in all, a share by bytes would be 0 / 0. Progress falls back to items: 1 of 3
  // done.
  job.batch.total = {3, 3, 0, 0, 0, 0, 0};  // empty files: counted by items
  job.batch.items_done = 1;
  g = one(rows);
  EXPECT_EQ(g.item_count_text, "3");
  EXPECT_EQ(g.done_count_text, "1");
  EXPECT_EQ(g.summary, "文件 3 个");
  EXPECT_DOUBLE_EQ(g.progress, 1.0 / 3);
}

// A send preparing its batch shows what it was started with, not "0 of 0":
// the files of its list, a folder as its scan counted it, a text.
TEST_F(Tasks, APreparingSendShowsTheListItWasStartedWith) {
  test::TempDir dir;
  // The real files matter: the sizes 3000 and 5 are not in the list items. The folder "photos" is
  // not created, so its numbers can only come from the stored scan.
  test::write_text(dir / "big.iso", std::string(3000, 'x'));
  test::write_text(dir / "note.txt", "hello");
  TransferJob& job = records.of(jobs, "send:1");
  job.kind = JobKind::Send;
  job.phase = JobPhase::Preparing;
  SendListItem folder{dir / "photos", ItemKind::Folder};
  // A folder scan of 40 files and 4000 bytes. The count is 1 file + 40 + 1 text = 42, and the size
  // is 3000 + 4000 + 5 = 7005 bytes, or 6.8 KB. The summary still names one file and one folder,
  // as they were listed.
  folder.folder_summary = SendListItem::FolderSummary{2, 40, 4000};
  job.send_items = {{dir / "big.iso", ItemKind::File}, folder, {dir / "note.txt", ItemKind::Text}};
  const std::vector<TaskRowInput> rows = {row("send:1", TaskState::Waiting, "等待连接", 1)};
  auto g = one(rows);
  EXPECT_EQ(g.item_count_text, "42");
  EXPECT_EQ(g.done_count_text, "0");
  EXPECT_EQ(g.remaining_count_text, "42");
  EXPECT_TRUE(g.counts_items);
  EXPECT_EQ(g.summary, "文本 5 B · 文件 1 个 · 文件夹 1 个 · 共 6.8 KB");
  EXPECT_EQ(g.progress_text, "等待传输开始");
  EXPECT_EQ(g.progress, 0.0);
  EXPECT_FALSE(g.show_progress);

  // Once announced, the batch counts.
  job.phase = JobPhase::Transferring;
  job.batch.announced = true;
  // The announced batch replaces the list and is not added to it: the count falls from 42 to 1,
  // and 3000 bytes read as 2.9 KB.
  job.batch.total = {1, 1, 0, 0, 0, 3000, 0};
  g = one(rows);
  EXPECT_EQ(g.item_count_text, "1");
  EXPECT_EQ(g.summary, "文件 1 个 · 共 2.9 KB");

  // A receive knows nothing before its request.
  TransferJob& receive = records.of(jobs, "recv:1");
  receive.kind = JobKind::Receive;
  // Gives the receive the same list on purpose, to show that it is ignored for this kind. `job` is
  // read here after a second record was made, so records.of must not move the records it has
  // already handed out.
  receive.send_items = job.send_items;
  const std::vector<TaskRowInput> in = {row("recv:1", TaskState::Waiting, "等待连接", 1)};
  EXPECT_EQ(one(in, false).item_count_text, "0");
}

// The windows decide by the state keys of the group and its current item;
// the group's comes from the record, the item's from its row.
TEST_F(Tasks, RowsCarryTheirStateAsAKey) {
  // Pairs a record with a row in a state of its own. `group` is the key expected on the card and
  // `item` the one on its current item; an empty `item` means that no item row is built, as with a
  // row that is failed or done.
  struct Case {
    const char* name;
    JobPhase phase;
    JobOutcome outcome;
    bool cancel_asked;
    TaskState row_state;
    const char* group;
    const char* item;
  };
  const Case cases[] = {
      {"waiting", JobPhase::Starting, JobOutcome::None, false,
       TaskState::Waiting, "waiting", "waiting"},
      {"moving", JobPhase::Transferring, JobOutcome::None, false, TaskState::Transferring,
       "transferring", "transferring"},
      {"asking the receiver", JobPhase::AwaitingApproval, JobOutcome::None, false,
       TaskState::AwaitingApproval, "awaiting_approval", "awaiting_approval"},
      {"its cancel asked for", JobPhase::Transferring, JobOutcome::None, true,
       TaskState::Transferring, "cancelling", "transferring"},
      {"failed by the record, its row not yet told", JobPhase::Ended, JobOutcome::Failed,
       false, TaskState::Transferring, "failed", "transferring"},
      {"cancelled", JobPhase::Ended, JobOutcome::Cancelled, false, TaskState::Cancelling,
       "cancelled", "cancelling"},
      {"declined", JobPhase::Ended, JobOutcome::Declined, false, TaskState::Waiting,
       "declined", "waiting"},
      {"failed, its row too", JobPhase::Ended, JobOutcome::Failed, false,
       TaskState::Failed, "failed", ""},
      {"done", JobPhase::Ended, JobOutcome::Succeeded, false, TaskState::Done, "done", ""},
  };
  // Without this the card stays collapsed and no item rows come back, so the item's key could not
  // be checked.
  expanded.insert("k");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs.clear();
    TransferJob& job = records.of(jobs, "k");
    job = TransferJob{};
    job.phase = c.cancel_asked ? JobPhase::Cancelling : c.phase;
    job.outcome = c.outcome;
    const std::vector<TaskRowInput> rows = {row("k", c.row_state, "Any text", 1, 10, 3)};
    const auto out = run(rows);
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].task_state, c.group);
    EXPECT_EQ(out.items.empty() ? "" : out.items[0].task_state, c.item);
  }
}

// A job that ended before its batch was announced says in its header how it
// ended, never that it waits for contents.
TEST_F(Tasks, AJobThatEndedBeforeItsBatchSaysSoInItsHeader) {
  // The direction changes only the wording of a failure here. Once a batch is announced, its
  // contents are shown even for a failed job, together with the counts.
  struct Case {
    const char* name;
    JobOutcome outcome;
    bool outgoing;
    bool announced;
    const char* summary;
    bool shows_counts;  // no "0 of 0" under how it ended
  };
  const Case cases[] = {
      {"a send failed", JobOutcome::Failed, true, false, "发送失败", false},
      {"a receive failed", JobOutcome::Failed, false, false, "接收失败", false},
      {"cancelled", JobOutcome::Cancelled, true, false, "已取消", false},
      {"declined", JobOutcome::Declined, true, false, "接收方拒绝", false},
      {"still running", JobOutcome::None, true, false, "等待传输内容", true},
      {"failed after its batch was announced", JobOutcome::Failed, true, true,
       "文件 1 个 · 共 10 B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs.clear();
    TransferJob& job = records.of(jobs, "k");
    job = TransferJob{};
    job.outcome = c.outcome;
    // A job without an outcome is still waiting; the other cases have ended. That difference
    // decides whether the header speaks of waiting for contents or of how the job ended.
    job.phase = c.outcome == JobOutcome::None ? JobPhase::Waiting : JobPhase::Ended;
    if (c.announced) {
      job.batch.announced = true;
      job.batch.total = {1, 1, 0, 0, 0, 10, 0};
    }
    std::vector<TaskRowInput> rows = {row("k", TaskState::Waiting, "等待连接", 1)};
    rows[0].local_path.clear();
    const auto g = one(rows, c.outgoing);
    EXPECT_EQ(g.summary, c.summary);
    EXPECT_EQ(g.shows_counts, c.shows_counts);
  }
}

// A card shows the speed, start time, method, peer and location its record
// holds, whatever its rows carry.
TEST_F(Tasks, TheRecordGivesSpeedStartMethodPeerAndLocation) {
  test::TempDir dir;
  test::write_text(dir / "photos" / "a.jpg", "x");
  test::write_text(dir / "kept.txt", "x");
  TransferJob& job = records.of(jobs, "k");
  job.phase = JobPhase::Transferring;
  job.batch.announced = true;
  job.batch.bytes_known = true;
  job.batch.total = {3, 3, 1, 0, 0, 1000, 0};
  // 500 of 1000 bytes remain at 100 B/s, so 5 seconds are left. `bytes_moved_at` has to be recent,
  // or the speed would be dropped.
  job.batch.bytes_done = 500;
  job.speed = 100;
  job.bytes_moved_at = now;
  job.started_at_ms = 1773136800000;
  job.method = TransferMethod::Relay;
  job.peer_name = "Record Desk";
  // gone.txt is listed after kept.txt but was never written, so the location goes back to the last
  // saved file that is still on disk. The folder comes last and is passed over until the job has
  // ended.
  job.saved_items = {{"file", "kept.txt", (dir / "kept.txt").string()},
                     {"file", "gone.txt", (dir / "gone.txt").string()},
                     {"folder", "photos", (dir / "photos").string()}};
  job.received_folders = {(dir / "photos").string()};
  std::vector<TaskRowInput> rows = {row("k", TaskState::Transferring, "传输中", 1, 1000, 500)};
  rows[0].local_path = (dir / "kept.txt").string();
  auto g = one(rows, false);
  EXPECT_EQ(g.speed_text, "传输速度 100 B/s");
  EXPECT_EQ(g.time_text, "剩余约 5 秒");
  EXPECT_EQ(g.started_at, format_timestamp_ms(1773136800000, false));
  EXPECT_EQ(g.method, "relay");
  EXPECT_EQ(g.peer_label, "Record Desk");
  // While it runs, its folder is not whole yet: the last file it saved.
  EXPECT_EQ(g.location, (dir / "kept.txt").string());

  job.phase = JobPhase::Ended;
  job.outcome = JobOutcome::Succeeded;
  g = one(rows, false);
  EXPECT_EQ(g.location, (dir / "photos").string());
  // A finished job keeps its last speed.
  EXPECT_EQ(g.speed_text, "传输速度 100 B/s");
  // A send has no location, even when its record lists saved items.
  EXPECT_EQ(one(rows, true).location, "");
}

// A failed item of a batch that goes on is no failed job: the card runs on
// and still takes a cancel.
TEST_F(Tasks, AFailedItemOfARunningJobLeavesItsCardRunning) {
  TransferJob& job = records.of(jobs, "k");
  job.phase = JobPhase::Transferring;
  job.batch.announced = true;
  job.batch.total = {2, 2, 0, 0, 0, 10, 0};
  // The only row has failed, so the card's state must come from the record, whose phase is still
  // transferring.
  const std::vector<TaskRowInput> rows = {row("k", TaskState::Failed, "失败", 1, 5, 2)};
  const auto g = one(rows, false);
  EXPECT_EQ(g.task_state, "transferring");
  EXPECT_TRUE(g.can_cancel);
}

TEST_F(Tasks, LocationOnlyForReceivedJobsThatStillExist) {
  test::TempDir dir;
  test::write_text(dir / "kept.txt", "x");
  TaskRowInput folder = done_row("k", 1, 0);
  folder.kind = ItemKind::Folder;
  folder.relative_path = "gone";
  // This folder is never created, while kept.txt is. The record names no saved items here, so the
  // location is taken from the rows, and only a path that exists is used.
  folder.local_path = (dir / "gone").string();
  TaskRowInput file = done_row("k", 2, 1);
  file.relative_path = "kept.txt";
  file.local_path = (dir / "kept.txt").string();
  const std::vector<TaskRowInput> rows = {file, folder};
  in_state(records.of(jobs, "k"), TaskState::Done);
  EXPECT_EQ(one(rows, true).location, "");
  const auto g = one(rows, false);
  EXPECT_EQ(g.location, file.local_path);
  EXPECT_TRUE(g.has_location);
}

TEST_F(Tasks, WindowMergesDirectionsAndTranslates) {
  const Tr en("en", test::refresh_translator());
  // Created at 100, before the receive at 200, so the receive's card comes first although it is
  // passed second.
  std::vector<TaskRowInput> out = {row("send:1", TaskState::Transferring, "传输中", 100, 100, 0)};
  TransferJob& send = in_state(records.of(jobs, "send:1"), TaskState::Transferring);
  announce(send, 1, 100);
  // A fixed Chinese label stored as the peer's name comes out in the window's language. 100 bytes
  // at 1 B/s leave 100 seconds, the 1 min 40 sec below.
  send.peer_name = "局域网设备";
  send.speed = 1;
  send.bytes_moved_at = now;
  std::vector<TaskRowInput> in = {row("recv:1", TaskState::Transferring, "传输中", 200, 100, 0)};
  announce(in_state(records.of(jobs, "recv:1"), TaskState::Transferring), 1, 100);
  const auto s = build_tasks_window(en, out, in, jobs, {}, {}, facts, images, now);
  ASSERT_EQ(s.groups.size(), 2u);
  EXPECT_EQ(s.groups[0].job_key, "recv:1");
  EXPECT_EQ(s.groups[1].peer_label, "LAN device");
  EXPECT_EQ(s.groups[1].time_text, "About 1 min 40 sec remaining");
}

TEST(TaskCounts, CountersOfTheWindows) {
  // send:1 has two rows and counts once. send:3 failed and send:4 was declined, so neither is
  // active; send:3 is what sets has_failed.
  const std::vector<TaskRowInput> out = {row("send:1", TaskState::Transferring, "传输中", 1),
                                         row("send:1", TaskState::Waiting, "等待连接", 2),
                                         row("send:2", TaskState::Transferring, "传输中", 3),
                                         row("send:3", TaskState::Failed, "失败", 3),
                                         row("send:4", TaskState::Declined, "接收方拒绝", 3)};
  const std::vector<TaskRowInput> in = {row("recv:1", TaskState::Transferring, "传输中", 1)};
  JobInputs jobs;
  test::JobRecords records;
  // The two receives share a peer name, which makes them one in the incoming count, while the
  // count of tasks still goes by key.
  records.of(jobs, "recv:1").peer_name = "P";
  records.of(jobs, "recv:2").peer_name = "P";
  in_state(records.of(jobs, "send:1"), TaskState::Transferring);
  in_state(records.of(jobs, "send:2"), TaskState::Transferring);
  in_state(records.of(jobs, "send:3"), TaskState::Failed);
  in_state(records.of(jobs, "send:4"), TaskState::Declined);
  const std::vector<RequestInput> requests = {
      {"recv:2", "Desk", {}, 0, 0, 0, RequestDecision::Accepting},
      {"recv:unknown", "X", {}, 0, 0, 0, RequestDecision::Waiting}};
  const std::map<std::string, Message, std::less<>> pairing = {{"recv:p", ui_message("等待")}};
  const auto c = count_tasks(out, in, requests, pairing, jobs);
  EXPECT_EQ(c.outgoing, 2u);
  // P (recv:1 and recv:2 share it), recv:unknown, recv:p.
  EXPECT_EQ(c.incoming, 3u);
  // send:1, send:2, recv:1, recv:p and the two requests.
  EXPECT_EQ(c.tasks, 6u);
  // The tasks window lists no request: send:1, send:2, recv:1 and recv:p.
  EXPECT_EQ(c.listed, 4u);
  EXPECT_EQ(c.running_incoming, 1u);
  EXPECT_EQ(c.pending, 2u);
  EXPECT_TRUE(c.has_failed);
  EXPECT_TRUE(c.has_tasks);
  // A code receive waiting on its own, without rows, requests or job entries, is enough for
  // has_tasks.
  const auto empty = count_tasks({}, {}, {}, pairing, {});
  EXPECT_TRUE(empty.has_tasks);
  EXPECT_FALSE(empty.has_failed);
}

// A request waiting for the user is a task, as on the Receive page; a key
// that has rows or a code receive counts once.
TEST(TaskCounts, APendingRequestIsATask) {
  const std::vector<RequestInput> lone = {{"lan-recv", "Desk", {}, 0, 0, 0, RequestDecision::Waiting}};
  const auto c = count_tasks({}, {}, lone, {}, {});
  EXPECT_EQ(c.tasks, 1u);
  // The tasks window draws no card for it, so it counts none.
  EXPECT_EQ(c.listed, 0u);
  EXPECT_TRUE(c.has_tasks);
  EXPECT_EQ(c.pending, 1u);

  const std::vector<TaskRowInput> in = {row("recv:1", TaskState::Transferring, "传输中", 1)};
  // Four requests with three different keys. recv:1 already has a row, recv:p is already a code
  // receive and lan-recv appears twice, so the total is 3 tasks.
  const std::vector<RequestInput> known = {
      {"recv:1", "Desk", {}, 0, 0, 0, RequestDecision::Accepting},
      {"recv:p", "Desk", {}, 0, 0, 0, RequestDecision::Waiting},
      {"lan-recv", "Desk", {}, 0, 0, 0, RequestDecision::Declining},
      {"lan-recv", "Desk", {}, 0, 0, 0, RequestDecision::Waiting}};
  const std::map<std::string, Message, std::less<>> pairing = {{"recv:p", ui_message("等待")}};
  JobInputs jobs;
  test::JobRecords records;
  in_state(records.of(jobs, "recv:1"), TaskState::Transferring);
  EXPECT_EQ(count_tasks({}, in, known, pairing, jobs).tasks, 3u);
}

}  // namespace
}  // namespace korva::desktop::refresh
