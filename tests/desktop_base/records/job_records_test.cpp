/*
 * Pins down how job records, incoming requests, task rows, child processes and history items
 * behave, using temporary files and short-lived forked children. A row is made from a TransferJob
 * held in AppState; its shown status follows that job, and it can still be found by the job's key
 * once the record is gone. Lookups that find nothing give a null pointer or an empty optional. The
 * history tests read the disk, so their files must be written before the call. The child test
 * depends on its order of calls, because an exit status can be collected just once.
 */
#include "desktop/base/records/job_records.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "desktop/base/history/history_items.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_rows.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// The tray moves while a job's bytes move or its cancel runs (until a child
// killed after its cancel wait is gone); a job that prepares, waits or has
// ended keeps it still.
TEST(JobRecords, TrayMovesWhileBytesMoveOrACancelRuns) {
  struct Case {
    JobPhase phase;
    bool cancelling;
    bool moves;
  };
  const Case cases[] = {
      {JobPhase::Starting, false, false},    {JobPhase::Preparing, false, false},
      {JobPhase::Waiting, false, false},     {JobPhase::Transferring, false, true},
      {JobPhase::Waiting, true, true},       {JobPhase::Transferring, true, true},
      {JobPhase::Ended, false, false},       {JobPhase::Ended, true, false},
      {JobPhase::ForceStopped, false, true},
  };
  for (const auto& c : cases) {
    // Phase and flag share one number, so a failing case can be told from its neighbours: an even
    // trace means no cancel, an odd one means a cancel.
    SCOPED_TRACE(static_cast<int>(c.phase) * 2 + (c.cancelling ? 1 : 0));
    TransferJob job;
    job.phase = c.phase;
    // A cancel asked for is the job's phase until it ends.
    if (c.cancelling && c.phase != JobPhase::Ended) job.phase = JobPhase::Cancelling;
    EXPECT_EQ(job_moves_tray(job), c.moves);
    // The default job beside it keeps the tray still, so the answer for the map rests on "b"
    // alone: one moving job is enough to move the tray.
    const JobMap jobs = {{"a", TransferJob{}}, {"b", job}};
    EXPECT_EQ(jobs_move_tray(jobs), c.moves);
  }
}

TEST(JobRecords, RequestPeerName) {
  TransferJob named;
  named.peer_name = "Laptop";
  const TransferJob unnamed;
  struct Case {
    std::optional<std::string> request;
    const TransferJob* job;
    std::optional<std::string> expected;
  };
  // The request's own name comes first, then the job's. An empty name counts as absent, so "" with
  // the named job gives "Laptop", and with no name on either side the result is empty rather than
  // "".
  const Case cases[] = {
      {"Phone", &named, "Phone"},
      {std::nullopt, &named, "Laptop"},
      {"", &named, "Laptop"},
      {std::nullopt, &unnamed, std::nullopt},
      {std::nullopt, nullptr, std::nullopt},
      {"Phone", nullptr, "Phone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_peer_name(c.request, c.job), c.expected);
  }
}

TEST(JobRecords, FindSendItemsByKindAndName) {
  TempDir dir;
  fs::create_directories(dir / "photos");
  write_text(dir / "notes" / "message.txt", "hi");
  write_text(dir / "shot.png", "png");
  write_text(dir / "photos.txt", "a file, not the folder");
  TransferJob job;
  // Every lookup must match both the kind and the whole last path component. "photos.txt" and
  // "photos" are both listed so that a match on a prefix, or on the name without its extension,
  // would show up as a wrong hit.
  job.send_items = {
      {dir / "photos.txt", ItemKind::File},
      {dir / "notes" / "message.txt", ItemKind::Text, true},
      {dir / "shot.png", ItemKind::Image, true},
      {dir / "photos", ItemKind::Folder},
      {dir / "gone", ItemKind::Folder},  // no longer on disk
  };
  EXPECT_EQ(find_send_text_item(job, "message.txt"), dir / "notes" / "message.txt");
  EXPECT_EQ(find_send_text_item(job, "shot.png"), std::nullopt);
  EXPECT_EQ(find_send_image_item(job, "shot.png"), dir / "shot.png");
  EXPECT_EQ(find_send_image_item(job, "message.txt"), std::nullopt);
  EXPECT_EQ(find_send_folder_item(job, "photos"), dir / "photos");
  EXPECT_EQ(find_send_folder_item(job, "photos.txt"), std::nullopt);
  // The entry is in the list with the right kind and name, so it is its absence from the disk that
  // makes the lookup fail.
  EXPECT_EQ(find_send_folder_item(job, "gone"), std::nullopt);
}

TEST(JobRecords, FoldersRequestsAndLanTicket) {
  TransferJob job;
  job.folders["docs"] = {3, 1200};
  ASSERT_NE(find_job_folder(job, "docs"), nullptr);
  EXPECT_EQ(*find_job_folder(job, "docs"), (FolderTotals{3, 1200}));
  // Folders are looked up by their exact name; a path below one does not lead to its parent's
  // totals.
  EXPECT_EQ(find_job_folder(job, "docs/x"), nullptr);

  std::vector<IncomingRequest> pending;
  // One serial serves all pushes into this list. Ids must differ even when a request replaces
  // another, so that an answer meant for the old request cannot reach the new one.
  uint64_t serial = 0;
  IncomingRequest first;
  first.job_key = "lan-recv";
  first.peer_name = "A";
  const RequestId a = push_incoming_request(pending, first, serial);
  IncomingRequest second;
  second.job_key = "recv:1";
  const RequestId b = push_incoming_request(pending, second, serial);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].peer_name, "A");
  EXPECT_EQ(pending[1].job_key, "recv:1");
  EXPECT_EQ(pending[1].state, RequestState::Pending);
  EXPECT_FALSE(pending[1].answered_at.has_value());
  EXPECT_NE(a, b);
  // A job's next request takes the place of the one it showed, under an id
  // of its own.
  IncomingRequest next;
  next.job_key = "lan-recv";
  next.peer_name = "C";
  const RequestId c = push_incoming_request(pending, next, serial);
  // Two jobs, two entries: the old "lan-recv" request at index 0 is gone and its successor stands
  // at the end, so "C" is at index 1, after "recv:1".
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[1].peer_name, "C");
  EXPECT_EQ(pending[1].id, c);
  EXPECT_NE(c, a);
  // The windows carry the id as text.
  EXPECT_EQ(parse_request_id(request_id_text(c)), c);
  // Stricter than parse_decimal_u64: a trailing blank is refused, and so is 0, which therefore
  // cannot serve as a request id. The last value is one past what 64 bits hold.
  for (const char* bad : {"", "0", "x1", "1 ", "-1", "18446744073709551616"}) {
    EXPECT_FALSE(parse_request_id(bad)) << bad;
  }

  LanState lan;
  // Taken before the ticket is set, so the check below proves that the setter writes into the
  // shared object. If it swapped in a new object, this handle would keep the old ticket.
  const auto announcer_view = lan.lan_shared;  // another thread's handle
  lan.lan_shared->value.device_id = "dev";
  set_lan_announcer_ticket(lan, "kv1.abc");
  {
    // Any read through the shared handle needs this lock. The block ends it before the next calls
    // on the same LanState.
    const std::lock_guard lock(announcer_view->mutex);
    EXPECT_EQ(announcer_view->value.ticket, "kv1.abc");
    // Setting the ticket must leave the other shared fields as they were.
    EXPECT_EQ(announcer_view->value.device_id, "dev");
  }
  set_lan_announcer_ticket(lan, "");
  EXPECT_EQ(lan_shared_snapshot(lan).ticket, "");
}

TEST(JobRecords, FindDeviceWithRoute) {
  SendTargetMap targets;
  const auto add = [&](std::string key, std::string name, std::optional<std::string> ticket,
                       std::optional<std::string> host) {
    SendTarget t;
    t.key = key;
    t.name = std::move(name);
    t.ticket = std::move(ticket);
    t.host_job_key = std::move(host);
    targets[key] = std::move(t);
  };
  // Three targets share the name. "lan:a" has neither ticket nor host job and is passed over, and
  // of the two left "lan:b" is expected, not "lan:c". The pairing entry shows that a host job key
  // counts as a route without any ticket.
  add("lan:b", "Desk", "kv1.b", std::nullopt);
  add("lan:a", "Desk", std::nullopt, std::nullopt);  // no route
  add("lan:c", "Desk", "kv1.c", std::nullopt);
  add("pairing:x", "发送配对", std::nullopt, "host:1");
  struct Case {
    std::string name;
    std::optional<std::string> key;
  };
  // Names match by exact case, so "desk" does not find "Desk", and an empty name finds nothing.
  const Case cases[] = {
      {"Desk", "lan:b"}, {"发送配对", "pairing:x"}, {"desk", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SendTarget* found = find_device_with_route(targets, c.name);
    EXPECT_EQ(found ? std::optional(found->key) : std::nullopt, c.key);
  }
}

TEST(JobRecords, TaskRowWalks) {
  std::map<std::string, int> jobs{{"send:1", 0}, {"send:2", 0}, {"send:3", 0}, {"send:4", 0}};
  const auto row = [](std::string key, ItemState item) {
    TaskRow r;
    r.row_key = std::move(key);
    r.state = item;
    return r;
  };
  using enum ItemState;
  const std::vector<TaskRow> rows = {row("send:1", Done),       row("send:2", Done),
                                     row("send:2", Unfinished), row("send:4", Done),
                                     row("send:4", Done),       row("other", Done),
                                     row("send:2", Cancelled),  row("send:2", Unfinished)};
  // send:2 has unfinished and cancelled rows, and send:3 has no rows at all, so neither is
  // reported. "other" has a finished row but no job. send:4 is listed once although two rows carry
  // its key.
  EXPECT_EQ(keys_with_all_rows_done(jobs, rows), (std::vector<std::string>{"send:1", "send:4"}));
  // A key without rows is not "all done"; otherwise a job would count as finished before its first
  // row exists.
  EXPECT_FALSE(all_rows_done(rows, "none"));
  EXPECT_EQ(find_unfinished_row(rows, "send:2"), 2u);
  // The search starts at index 3, past the unfinished row at 2. The cancelled row at 6 does not
  // count as unfinished, so the next hit is 7.
  EXPECT_EQ(find_unfinished_row(rows, "send:2", 3), 7u);
  EXPECT_FALSE(find_unfinished_row(rows, "send:4"));
}

// A job's rows come from its record: the row standing for the job, then its
// first item's in its place; they outlive the record and still know their job.
TEST(JobRows, MadeFromTheRecordAndFoundByTheirJob) {
  AppState state;
  TransferJob& job = state.jobs[std::string(kReceiveServiceKey)];
  job.kind = JobKind::ReceiveService;
  job.row_key = "lan-recv:r1";
  job.peer_name = "Desk";
  job.method = TransferMethod::Relay;
  job.request_accepted = true;
  // An empty RowItem makes the row that stands for the job itself. Its id is kept because later
  // calls use it to say which row to rewrite.
  const uint64_t id = put_job_row(state, kReceiveServiceKey, job, RowItem{}).row_id;
  ASSERT_EQ(state.incoming_tasks.size(), 1u);
  EXPECT_EQ(render_message("zh-CN", state.incoming_tasks[0].said_name), "来自：Desk");
  EXPECT_FALSE(state.incoming_tasks[0].said_name.empty());
  EXPECT_EQ(refresh::shown_row_status(state, state.incoming_tasks[0]),
            TaskStatus::AcceptedWaitingFiles);

  // Passing the id rewrites that row in place; the size check below would see 2 if a second row
  // had been added.
  put_job_row(state, kReceiveServiceKey, job, {"docs/a.txt", ItemKind::File}, id);
  ASSERT_EQ(state.incoming_tasks.size(), 1u);
  // This reference stays valid because nothing below adds to or removes from incoming_tasks.
  const TaskRow& row = state.incoming_tasks[0];
  EXPECT_EQ(row.display_name, "a.txt");
  EXPECT_TRUE(row.said_name.empty());
  EXPECT_EQ(row.item_name, "docs/a.txt");
  // Only the job changes here, yet the row's shown status must follow: the phase gives the
  // transferring part and the job's Relay method picks the relay variant.
  apply_job_event(job, job_event::Transferring{});
  EXPECT_EQ(refresh::shown_row_status(state, row), TaskStatus::RelayTransferring);
  EXPECT_EQ(row.method, TransferMethod::Relay);
  EXPECT_EQ(row.peer_name, "Desk");
  EXPECT_EQ(row.row_key, "lan-recv:r1");

  state.jobs.clear();
  // With the record gone, the answer has to come from the row left in the incoming list. The same
  // key with the flag set to true gives nothing, and "lan" is not taken as a short form of
  // "lan-recv".
  EXPECT_EQ(job_peer_id(state, kReceiveServiceKey, false), "lan-recv:r1");
  EXPECT_EQ(job_peer_id(state, kReceiveServiceKey, true), std::nullopt);
  EXPECT_EQ(job_peer_id(state, "lan", false), std::nullopt);
}

TEST(JobRecords, ExitedChildStatus) {
  // Forks a real child that ends with the given code, or waits for a signal when linger is set. It
  // must leave through _exit, so that the copied test process runs no exit handlers and flushes no
  // buffers inherited from its parent.
  const auto spawn = [](int exit_code, bool linger) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (linger) ::pause();
      ::_exit(exit_code);
    }
    return pid;
  };
  ChildMap children;
  children["send:1"] = {spawn(3, false), -1};
  children["recv:1"] = {spawn(0, true), -1};
  children["send:2"] = {spawn(0, false), -1};
  // send:2 is left out to stand for output still open, and host:9 is in although no child is
  // tracked for it. An answer needs both a closed output and a known child that has ended.
  std::set<std::string, std::less<>> closed{"send:1", "recv:1", "host:9"};

  // Output still open: not asked even though the child has ended.
  EXPECT_EQ(exited_child_status("send:2", closed, children), std::nullopt);
  // Output closed but no child tracked.
  EXPECT_EQ(exited_child_status("host:9", closed, children), std::nullopt);
  // Running child.
  EXPECT_EQ(exited_child_status("recv:1", closed, children), std::nullopt);

  std::optional<std::pair<std::string, int>> status;
  // The call does not wait for the child, so the test polls: 500 tries 10 ms apart allow about
  // five seconds before the check below fails.
  for (int i = 0; i < 500 && !status; ++i) {
    status = exited_child_status("send:1", closed, children);
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, (std::pair<std::string, int>{"send:1", 3}));

  ::kill(children["recv:1"].pid, SIGTERM);
  status.reset();
  for (int i = 0; i < 500 && !status; ++i) {
    status = exited_child_status("recv:1", closed, children);
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal has no exit code, so it is reported as 128 plus the signal number:
  // 143 for SIGTERM, which is 15.
  EXPECT_EQ(status, (std::pair<std::string, int>{"recv:1", 128 + SIGTERM}));

  closed.insert("send:2");
  // The call that ends this loop collects the status, and its result is dropped. The check after
  // it is therefore a second question about the same child.
  for (int i = 0; i < 500 && !exited_child_status("send:2", closed, children); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child already reaped cannot be asked again: none, not a wrong code.
  EXPECT_EQ(exited_child_status("send:2", closed, children), std::nullopt);
}

// A folder counts the files and the folders below it, not itself: as the
// send page's scan counted it, else on disk.
TEST(HistoryItemsFromSendList, AFolderCountsWhatIsBelowIt) {
  TempDir dir;
  write_text(dir / "photos" / "a.jpg", "a");
  write_text(dir / "photos" / "2024" / "b.jpg", "b");
  SendListItem scanned{dir / "photos", ItemKind::Folder};
  // The scan's 4 folders include the folder itself, so 3 are expected below it. The numbers differ
  // from the disk on purpose: a result of 50 files can have come just from the summary.
  scanned.folder_summary = SendListItem::FolderSummary{4, 50, 600};
  const std::vector<SendListItem> items = {{dir / "photos", ItemKind::Folder}, scanned};
  const auto out = history_items_from_send_list(items, dir / "appdata", 1);
  ASSERT_EQ(out.size(), 2u);
  // Counted on disk at any depth: a.jpg and 2024/b.jpg are the files, 2024 is the one folder.
  EXPECT_EQ(out[0].files, 2u);
  EXPECT_EQ(out[0].folders, 1u);
  EXPECT_EQ(out[1].files, 50u);
  EXPECT_EQ(out[1].folders, 3u);
}

TEST(HistoryItemsFromSendList, KindsNamesPathsAndTexts) {
  TempDir dir;
  const fs::path data = dir / "appdata";
  write_text(dir / "a.txt", "file");
  fs::create_directories(dir / "folder");
  write_text(dir / "pending" / "text-1.txt", "你好 world");
  write_text(dir / "pending" / "clipboard-image-1.png", "PNGDATA");
  write_text(dir / "restored.jpg", "JPG");
  // For files and folders the disk outranks the listed kind: "folder" is listed as File but
  // becomes a folder, and "vanished" is listed as Folder but becomes a file.
  const std::vector<SendListItem> items = {
      {dir / "a.txt", ItemKind::File},
      {dir / "folder", ItemKind::File},  // kind decided by the disk
      {dir / "vanished", ItemKind::Folder},
      {dir / "pending" / "text-1.txt", ItemKind::Text, true},
      {dir / "pending" / "missing.txt", ItemKind::Text, true},
      {dir / "pending" / "clipboard-image-1.png", ItemKind::Image, true},
      {dir / "restored.jpg", ItemKind::Image, false},
  };
  const auto out = history_items_from_send_list(items, data, 7);
  ASSERT_EQ(out.size(), items.size());
  const auto p = [](const fs::path& path) { return path.string(); };
  EXPECT_EQ(out[0], (HistoryItem{"a.txt", "file", p(dir / "a.txt"), ""}));
  EXPECT_EQ(out[1], (HistoryItem{"folder", "folder", p(dir / "folder"), "", 0, 0}));
  EXPECT_EQ(out[2], (HistoryItem{"vanished", "file", p(dir / "vanished"), ""}));
  // A text item carries its content and leaves the path empty. When its file cannot be read, the
  // item is kept with an empty text, so the output still lines up with the input.
  EXPECT_EQ(out[3], (HistoryItem{"文本消息", "text", "", "你好 world"}));
  EXPECT_EQ(out[4], (HistoryItem{"文本消息", "text", "", ""}));
  EXPECT_EQ(out[5].name, "剪贴板图片");
  EXPECT_EQ(out[5].kind, "clipboard-image");
  // An image flagged true is copied below the app data folder, so history does not depend on the
  // pending file. The unflagged restored.jpg keeps its own path instead.
  const fs::path copy = out[5].path;
  EXPECT_EQ(copy.parent_path(), data / "history-assets");
  // The 7 is the last argument of the call above; it becomes part of the copy's name.
  EXPECT_TRUE(copy.filename().string().starts_with("image-7-"));
  EXPECT_EQ(copy.extension(), ".png");
  EXPECT_EQ(test::read_text(copy), "PNGDATA");
  EXPECT_EQ(out[6], (HistoryItem{"剪贴板图片", "clipboard-image", p(dir / "restored.jpg"), ""}));

  // A copy that cannot be made leaves the path empty.
  write_text(dir / "blocked", "a file where the folder should be");
  const std::vector<SendListItem> image = {
      {dir / "pending" / "clipboard-image-1.png", ItemKind::Image, true}};
  // No folder can be made below a regular file, so the copy fails. The item must still be
  // returned, without an exception.
  EXPECT_EQ(history_items_from_send_list(image, dir / "blocked", 1)[0].path, "");
}

TEST(HistoryItemKinds, ItemKindAndFileItems) {
  struct Case {
    HistoryItem item;
    std::string_view kind;
  };
  const Case cases[] = {
      {{"a", "text", "", "x"}, "text"},
      {{"a", "clipboard-image", "", ""}, "image"},
      {{"a", "image", "", ""}, "image"},
      {{"a", "directory", "", ""}, "folder"},
      {{"a", "folder", "", ""}, "folder"},
      // A file sent as a file stays one, whatever its name says.
      {{"photo.JPEG", "file", "", ""}, "file"},
      {{"x", "file", "/p/scan.tiff", ""}, "file"},
      // Without a known kind word, the name decides.
      {{"photo.JPEG", "", "", ""}, "image"},
      {{"x", "", "/p/scan.tiff", ""}, "image"},
      {{"x.ico", "whatever", "", ""}, "image"},
      {{"archive.tar", "file", "/p.png/archive.tar", ""}, "file"},
      {{"noext", "", "", ""}, "file"},
  };
  std::vector<HistoryItem> items;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.name + "/" + c.item.kind);
    EXPECT_EQ(item_kind(c.item), c.kind);
    items.push_back(c.item);
  }
  // file_items keeps the items whose kind comes out as file, in their order. Of the two photo.JPEG
  // entries, the one with the word "file" stays and the one without a kind word is an image, so
  // four of the twelve remain.
  const auto files = file_items(items);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].name, "photo.JPEG");
  EXPECT_EQ(files[1].name, "x");
  EXPECT_EQ(files[2].name, "archive.tar");
  EXPECT_EQ(files[3].name, "noext");
}

}  // namespace
}  // namespace korva::desktop
