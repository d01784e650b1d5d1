// Finding task rows by index: what it finds after the lists changed behind
// its back, and the job lines that rely on it with several jobs under way.
#include "desktop/base/records/row_index.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "desktop/base/jobs/child_lines.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/jobs/job_rows.hpp"
#include "desktop/base/lifecycle/wind_down.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {
namespace {

// Ids are given by hand so that a test can name the rows it expects; the item name stays empty
// unless a case needs it.
TaskRow indexed_row(uint64_t id, std::string key, std::string item = "") {
  TaskRow row;
  row.row_id = id;
  row.row_key = std::move(key);
  row.item_name = std::move(item);
  return row;
}

// Turns positions into row ids, because positions shift when the list changes and ids do not. The
// positions must belong to this very list: the access is unchecked, so a stale one could read past
// its end.
std::vector<uint64_t> ids_at(const std::vector<TaskRow>& rows, const std::vector<size_t>& at) {
  std::vector<uint64_t> out;
  for (const size_t p : at) out.push_back(rows[p].row_id);
  return out;
}

TEST(TaskRowIndex, FindsRowsAfterTheListChanged) {
  struct Case {
    const char* what;
    std::function<void(std::vector<TaskRow>&)> change;
    std::vector<uint64_t> of_a;  // ids of key "a" afterwards
  };
  // Every case starts from ids 1 to 4 with the keys a, b, a, b. The changes touch the list
  // directly and tell the index nothing, so the next lookup has to notice by itself.
  const Case cases[] = {
      {"appended", [](auto& rows) { rows.push_back(indexed_row(9, "a", "x")); }, {1, 3, 9}},
      {"oldest removed (the cap)", [](auto& rows) { rows.erase(rows.begin()); }, {3}},
      {"one in the middle removed, then two appended",
       [](auto& rows) {
         // Erasing id 2 leaves 1, 3, 4, and the two appends make 1, 3, 4, 7, 8. The list is longer
         // than before, yet an old row has moved: id 3 went from position 2 to 1. An index that
         // took growth for plain appending would go wrong here.
         rows.erase(rows.begin() + 1);
         rows.push_back(indexed_row(7, "b"));
         rows.push_back(indexed_row(8, "a", "x"));
       },
       {1, 3, 8}},
      {"a key's rows removed", [](auto& rows) { remove_matching_keys(rows, "a"); }, {}},
      {"replaced by another list",
       [](auto& rows) { rows = {indexed_row(1, "b"), indexed_row(5, "a", "x"), indexed_row(3, "b")}; },
       {5}},
      {"emptied", [](auto& rows) { rows.clear(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TaskRow> rows{indexed_row(1, "a", "x"), indexed_row(2, "b"), indexed_row(3, "a"),
                              indexed_row(4, "b", "x")};
    TaskRowIndex index;
    // These two lookups fill the index from the first list. Without them, the change would meet an
    // empty index and the case would prove nothing.
    ASSERT_NE(index.find(rows, 3), nullptr);
    ASSERT_EQ(ids_at(rows, index.positions_of_key(rows, "a")), (std::vector<uint64_t>{1, 3}));
    c.change(rows);
    EXPECT_EQ(ids_at(rows, index.positions_of_key(rows, "a")), c.of_a);
    for (const auto& row : rows) {
      const TaskRow* found = index.find(rows, row.row_id);
      ASSERT_NE(found, nullptr) << row.row_id;
      // Compares addresses, not ids, so the row found must be the element in this list at its
      // present place.
      EXPECT_EQ(found, &row);
    }
    for (const uint64_t gone : {2, 4}) {
      const bool kept = std::any_of(rows.begin(), rows.end(),
                                    [&](const TaskRow& r) { return r.row_id == gone; });
      // Some changes keep id 2 or 4, so the null result is asked for just where the row really
      // left the list.
      if (!kept) {
        EXPECT_EQ(index.find(rows, gone), nullptr) << gone;
      }
    }
    // The expected ids come from a plain walk in list order, which shares no code with the index.
    // After the append case they are 1 and 9.
    std::vector<uint64_t> with_item;
    for (const auto& row : rows) {
      if (row.row_key == "a" && row.item_name == "x") with_item.push_back(row.row_id);
    }
    EXPECT_EQ(ids_at(rows, index.positions_of_item(rows, "a", "x")), with_item);
  }
  // A fresh index over an empty list, and a lookup without an id, must both answer quietly with
  // nothing found.
  TaskRowIndex index;
  std::vector<TaskRow> rows;
  EXPECT_EQ(index.find(rows, std::nullopt), nullptr);
  EXPECT_TRUE(index.positions_of_key(rows, "a").empty());
}

TEST(TaskRowIndex, SavedItemsByNameKeepTheLastReport) {
  const std::vector<SavedItem> saved{
      {"file", "a.txt", "/in/a.txt"}, {"folder", "docs", "/in/docs"}, {"file", "a.txt", "/in/a (1).txt"}};
  // Three reports cover two names. The second a.txt replaces the first, so its row leads to where
  // the file was saved last.
  const auto by_name = saved_items_by_name(saved);
  ASSERT_EQ(by_name.size(), 2u);
  EXPECT_EQ(by_name.at("a.txt")->destination, "/in/a (1).txt");
  EXPECT_EQ(by_name.at("docs")->kind_word, "folder");
}

TEST(NameIndex, FindsTheFirstEntryOfANameInTheListItIsGiven) {
  // Drops the two leading characters, so "1 a" is named "a". The view points into the list's own
  // string and is good only while that string is unchanged.
  const auto name_of = [](const std::string& s) { return std::string_view(s).substr(2); };
  std::vector<std::string> list{"1 a", "2 b", "3 a"};
  list.reserve(8);  // it grows in the same buffer
  // Kept to show that push_back did not move the list. The address then stays the same while the
  // length goes from 3 to 4, so an index that watched the address alone would miss the new entry.
  const auto* buffer = list.data();
  NameIndex index;
  EXPECT_EQ(index.find(list, "a", name_of), 0u);
  EXPECT_EQ(index.find(list, "b", name_of), 1u);
  EXPECT_EQ(index.find(list, "c", name_of), std::nullopt);
  list.push_back("4 c");
  ASSERT_EQ(list.data(), buffer);
  // "c" was looked up before and not found; that earlier miss must not be remembered as the
  // answer.
  EXPECT_EQ(index.find(list, "c", name_of), 3u);
  // Another list of the same length assigned into the same buffer.
  const std::vector<std::string> other{"1 c", "2 a", "3 b", "4 d"};
  // The vector has room for 8, so the assignment reuses its storage, and both lists hold 4
  // entries. Neither address nor length gives the change away: "a" moved from 0 to 1, and a
  // remembered position has to be checked against the name now stored there.
  list = other;
  EXPECT_EQ(index.find(list, "a", name_of), 1u);
  EXPECT_EQ(index.find(list, "d", name_of), 3u);
  // The copy carries what was learned from a list of four, but is then used on a list of one. Old
  // positions such as 3 would lie past its end, so they must not be used unchecked.
  const NameIndex copy = index;
  const std::vector<std::string> third{"1 z"};
  NameIndex assigned;
  assigned = copy;
  EXPECT_EQ(assigned.find(third, "z", name_of), 0u);
}

// Jobs fed child lines as the UI thread hands them over; the receive
// service's child is only an input the answers go to.
struct IndexedJobs : ::testing::Test {
  // Declared before the state and the shell, so it is destroyed after them and the folder outlives
  // both.
  test::TempDir dir;
  AppState state;
  DesktopShell shell;
  // The input handed to every job's child: what is written to it disappears. The jobs share this
  // one descriptor, and the destructor closes it once.
  int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  // Everything a job may write goes below the temporary folder. Requests are accepted
  // automatically, because no window is there to answer them, and the language is fixed so that
  // texts do not depend on the machine.
  IndexedJobs() {
    state.app_data_dir = dir.path();
    state.settings.recv_out.set_text((dir / "inbox").string());
    state.settings.language.set_text("zh-CN");
    state.settings.auto_accept_requests.set_text("true");
  }
  ~IndexedJobs() override { ::close(sink); }

  void start_send(const std::string& key) {
    TransferJob& job = state.jobs[key];
    job.kind = JobKind::Send;
    job.row_key = key;
    job.transfer_begun = true;
    // The record needs its kind and row key before this call, since the row is made from it. The
    // new row is both placeholder and current row, so the first item takes it over instead of
    // adding another.
    job.current_row_id = job.placeholder_row_id = put_job_row(state, key, job, RowItem{}).row_id;
    state.children[key] = ChildProcess{-1, sink};
  }
  void start_service() {
    const std::string key(kReceiveServiceKey);
    state.jobs[key].kind = JobKind::ReceiveService;
    // No row is put here, unlike in start_send: the service's rows come with a request, which also
    // gives it a new row key.
    state.jobs[key].row_key = key;
    state.children[key] = ChildProcess{-1, sink};
  }
  void line(const std::string& key, const std::string& text) {
    handle_child_line(state, shell, key, text);
  }
  // The header must come first. A progress line carries no name, so it counts for the item whose
  // header was read last.
  void item(const std::string& key, const std::string& name, uint64_t done, uint64_t size) {
    line(key, lines::format_item_header({1, 1, "file", name}));
    line(key, lines::format_item_progress(done, size));
  }
  // One request from peer, then the line saying the decision was processed. The name is pasted
  // into the JSON as it is, so it must hold no quotes or backslashes.
  void request(const std::string& peer) {
    line("lan-recv", lines::format_incoming_request(
                         R"({"peer":")" + peer +
                         R"(","items":[{"kind":"file","name":"a.txt","size":4}],"total_files":1,"total_bytes":4})"));
    line("lan-recv", std::string(lines::kDecisionProcessed));
  }
  // Searches row by row on purpose: the tests check what the index led to without relying on the
  // index. The pointer is good until the list changes.
  const TaskRow* row(const std::vector<TaskRow>& rows, std::string_view key,
                     std::string_view item) const {
    for (const auto& r : rows) {
      if (r.row_key == key && r.item_name == item) return &r;
    }
    return nullptr;
  }
};

TEST_F(IndexedJobs, EachJobsLinesReachItsOwnRows) {
  for (const char* key : {"send:1", "send:2", "send:3"}) start_send(key);
  // Interleaved, as three children report at once; rows come and go between.
  for (int round = 0; round < 3; ++round) {
    for (const char* key : {"send:1", "send:2", "send:3"}) {
      // Progress grows by round, 10, 20 and then 30 of 100, so a line that reached the wrong
      // round's row would show in its byte count.
      item(key, "f" + std::to_string(round), 10 * (round + 1), 100);
      // The receiver has the items before it.
      line(key, lines::format_items_received(round));
    }
    // Removes the first row, which is f0 of send:1, and moves all the others up by one. The lines
    // of the last round then work only if positions are looked up afresh.
    if (round == 1) state.outgoing_tasks.erase(state.outgoing_tasks.begin());
  }
  for (const std::string key : {"send:1", "send:2", "send:3"}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(key + " f" + std::to_string(round));
      const TaskRow* r = row(state.outgoing_tasks, key, "f" + std::to_string(round));
      if (key == "send:1" && round == 0) {
        EXPECT_EQ(r, nullptr);  // the oldest row, which left the list
        continue;
      }
      ASSERT_NE(r, nullptr);
      // In round 2 each child reports 2 items received, which covers f0 and f1. They become Done
      // with their full 100 bytes, although their last progress lines said 10 and 20; f2 stays at
      // 30.
      const bool last = round == 2;
      EXPECT_EQ(refresh::shown_row_status(state, *r),
                last ? TaskStatus::Transferring : TaskStatus::Done);
      EXPECT_EQ(r->bytes_done, last ? 30u : 100u);
    }
  }
  // A job being cancelled takes no more lines; the others do.
  apply_job_event(state.jobs.at("send:2"), job_event::CancelAsked{});
  item("send:2", "late", 1, 1);
  item("send:3", "late", 1, 1);
  EXPECT_EQ(row(state.outgoing_tasks, "send:2", "late"), nullptr);
  EXPECT_NE(row(state.outgoing_tasks, "send:3", "late"), nullptr);
}

TEST_F(IndexedJobs, TheReceiveServiceRenewsItsRowKeyPerRequest) {
  start_service();
  request("First");
  // A copy, not a reference, because the next request writes a new key into the same field.
  const std::string first_key = state.jobs["lan-recv"].row_key;
  item("lan-recv", "a.txt", 2, 4);
  line("lan-recv", lines::format_saved_item({"file", "a.txt", "/nowhere/a.txt"}));
  // Ends the first request. Its outcome is then kept in ended_records under the first key, where
  // the old row finds it after the job has moved on.
  line("lan-recv", lines::format_receiver_done(0, 1, true));
  ASSERT_NE(row(state.incoming_tasks, first_key, "a.txt"), nullptr);

  request("Second");
  const std::string second_key = state.jobs["lan-recv"].row_key;
  ASSERT_NE(second_key, first_key);
  // Both requests bring an item named a.txt, so the row key alone tells their rows apart.
  item("lan-recv", "a.txt", 3, 4);
  const TaskRow* old_row = row(state.incoming_tasks, first_key, "a.txt");
  const TaskRow* new_row = row(state.incoming_tasks, second_key, "a.txt");
  ASSERT_NE(old_row, nullptr);
  ASSERT_NE(new_row, nullptr);
  EXPECT_EQ(refresh::shown_row_status(state, *old_row), TaskStatus::Done);
  EXPECT_EQ(new_row->bytes_done, 3u);
  EXPECT_EQ(new_row->peer_name, "Second");
  // The first request's job being cancelled says nothing of the second's.
  ASSERT_TRUE(state.ended_records.contains(first_key));
  // Changed directly in the kept record, to show that rows of an ended request are judged by their
  // own record and not by the service's live job.
  state.ended_records.at(first_key).outcome = JobOutcome::Cancelled;
  EXPECT_TRUE(rows_job_cancelled(state, first_key));
  EXPECT_FALSE(rows_job_cancelled(state, second_key));
  // Has no header before it, so it must go on with the second request's a.txt and raise it from 3
  // to 4.
  line("lan-recv", lines::format_item_progress(4, 4));
  EXPECT_EQ(row(state.incoming_tasks, second_key, "a.txt")->bytes_done, 4u);
}

TEST_F(IndexedJobs, AFolderRowTakesItsNameAndCountsWhatIsSavedBelowIt) {
  start_service();
  // The request announces docs with 2 items, and the files are named with "docs/" in front. That
  // prefix is what ties the saved lines below to the folder.
  line("lan-recv", lines::format_incoming_request(
                       R"({"peer":"P","folders":[{"name":"docs","item_count":2,"total_bytes":2}],)"
                       R"("items":[{"kind":"file","name":"docs/a","size":1},)"
                       R"({"kind":"file","name":"docs/b","size":1}],"total_files":2,"total_bytes":2})"));
  line("lan-recv", std::string(lines::kDecisionProcessed));
  const std::string key = state.jobs["lan-recv"].row_key;
  // The row that said whom the receive comes from becomes the folder's.
  line("lan-recv", lines::format_item_header({1, 3, "folder", "docs"}));
  line("lan-recv", lines::format_saved_item({"folder", "docs", "/nowhere/docs"}));
  for (const char* name : {"docs/a", "docs/b"}) {
    line("lan-recv", lines::format_item_header({2, 3, "file", name}));
    line("lan-recv", lines::format_saved_item({"file", name, std::string("/nowhere/") + name}));
  }
  size_t folder_rows = 0;
  for (const auto& r : state.incoming_tasks) {
    // Rows of other kinds and of other requests are skipped. The count afterwards shows that the
    // folder has one row, neither missing nor doubled.
    if (r.row_key != key || r.kind != ItemKind::Folder) continue;
    ++folder_rows;
    EXPECT_EQ(r.item_name, "docs");
    // One for each of docs/a and docs/b; the folder's own saved line adds nothing, or this would
    // be 3.
    EXPECT_EQ(r.saved_count, 2u);
    EXPECT_EQ(r.entry_count, 2u);
  }
  EXPECT_EQ(folder_rows, 1u);
}

TEST(TaskRowIndex, ARowRenamedInPlaceIsFoundUnderItsNewName) {
  AppState state;
  TransferJob& job = state.jobs["recv:1"];
  job.kind = JobKind::Receive;
  job.row_key = "recv:1";
  const uint64_t id = put_job_row(state, "recv:1", job, RowItem{}).row_id;
  auto& index = state.row_indexes.incoming;
  // Makes the index learn the row under its empty item name first, so the rename below meets an
  // entry that is already filled.
  ASSERT_EQ(index.positions_of_item(state.incoming_tasks, "recv:1", "").size(), 1u);
  // Same row, same id, same list length: nothing about the list's shape shows the rename, so the
  // new name must still reach the index.
  put_job_row(state, "recv:1", job, RowItem{"docs", ItemKind::Folder}, id);
  EXPECT_EQ(ids_at(state.incoming_tasks, index.positions_of_item(state.incoming_tasks, "recv:1", "docs")),
            (std::vector<uint64_t>{id}));
  // The old name has to be dropped as well, or a later lookup for the job's own row would land on
  // the folder's.
  EXPECT_TRUE(index.positions_of_item(state.incoming_tasks, "recv:1", "").empty());
}

}  // namespace
}  // namespace korva::desktop
