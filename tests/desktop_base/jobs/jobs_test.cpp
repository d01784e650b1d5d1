// Transfer jobs driven end to end against a scripted child: from spawn
// through its lines and its exit to the rows, the history and the logs.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "core/base64.hpp"
#include "desktop/base/actions/send_pairing.hpp"
#include "desktop/base/history/kept_partials.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_lines.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop_base/job_harness.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/common/snapshot.hpp"
#include "engine/recv/storage.hpp"
#include "lines/lines.hpp"
#include "support/no_file_override.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using test::JobDesk;

struct FakeChild : ::testing::Test {
  JobDesk desk{KORVA_FAKE_CHILD_BIN};
  AppState& state = desk.state;
  fs::path record = desk.dir / "record.txt";

  // The script every child started from now on replays.
  int scripts = 0;
  void script(const std::vector<std::string>& lines) {
    const fs::path path = desk.dir / ("script-" + std::to_string(++scripts) + ".txt");
    std::ofstream out(path, std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
    ::setenv("KORVA_FAKE_SCRIPT", path.c_str(), 1);
    ::setenv("KORVA_FAKE_RECORD", record.c_str(), 1);
  }
  std::vector<std::string> recorded(std::string_view what) const {
    std::ifstream in(record);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(std::string(what) + "\t")) out.push_back(line.substr(what.size() + 1));
    }
    return out;
  }
  fs::path file(const std::string& name, const std::string& text) {
    const fs::path p = desk.dir / "out" / name;
    test::write_text(p, text);
    return p;
  }
  // A send list of a typed text and a pasted picture (files the desktop
  // made for the send) and a file: "text-1.txt", "pasted-1.png", "a.txt".
  std::vector<SendListItem> typed_pasted_and_file() {
    std::vector<SendListItem> items(3);
    items[0].path = file("text-1.txt", "see you at 9");
    items[0].kind = ItemKind::Text;
    items[0].program_made = true;
    items[1].path = file("pasted-1.png", "\x89PNG");
    items[1].kind = ItemKind::Image;
    items[1].program_made = true;
    items[2].path = file("a.txt", "hello");
    return items;
  }
  std::string send(const std::vector<std::string>& lines, const std::string& peer = "Peer") {
    script(lines);
    SendListItem item;
    item.path = file("a.txt", "hello");
    const auto key = start_send_job(state, SendRoute{"kv1.ticket", "", ""}, {item}, peer);
    EXPECT_TRUE(key);
    return key.value_or("");
  }
  bool ended(const std::string& key) {
    return desk.pump_until([&] { return !state.children.contains(key); });
  }
  // Takes what the children print off the queue, unread, until a request
  // line has come (none when none comes); the caller puts it back.
  std::optional<std::vector<UiEvent>> hold_until_request_line() {
    std::vector<UiEvent> unread;
    const auto arrived = [&] {
      return std::any_of(unread.begin(), unread.end(), [](const UiEvent& e) {
        const auto* line = std::get_if<ChildLine>(&e);
        return line != nullptr && line->line.find("INCOMING_REQUEST") != std::string::npos;
      });
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!arrived() && std::chrono::steady_clock::now() < end) {
      for (auto& e : state.ui_event_queue->drain()) unread.push_back(std::move(e));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!arrived()) return std::nullopt;
    return unread;
  }
  std::vector<TaskStatus> statuses(const std::vector<TaskRow>& rows) const {
    std::vector<TaskStatus> out;
    for (const auto& r : rows) out.push_back(refresh::shown_row_status(state, r));
    return out;
  }
};

const std::vector<std::string> kSendToItem = {
    "out sender-manifest-summary\\t{\"total_files\":1,\"total_projects\":1,\"total_bytes\":5}",
    "out waiting for receiver approval; sender device: Desk",
    "out receiver approved; starting file transfer",
    "out === item #1/1: file | a.txt ===",
    "out file: a.txt (0.00 MiB) sha256 ab",
    "out item-size-bytes: 5",
    "out   progress: 0.00/0.00 MiB (100.0%) avg 1.00 MiB/s",
    "out item-progress-bytes: 5/5",
    "out [   0.20s] path: DIRECT 127.0.0.1:4000 | RELAY none",
};

// kSendToItem, then the receiver's verdict and a clean exit.
std::vector<std::string> send_that_succeeds() {
  auto lines = kSendToItem;
  lines.insert(lines.end(), {"out batch result: receiver verdict OK | ever_direct=true "
                             "current_path=DIRECT",
                             "exit 0"});
  return lines;
}

TEST_F(FakeChild, SendJobSucceeds) {
  const std::string key = send(send_that_succeeds());
  ASSERT_TRUE(ended(key));
  ASSERT_EQ(state.history.size(), 1u);
  const auto& h = state.history.back();
  EXPECT_TRUE(h.succeeded());
  EXPECT_EQ(h.direction, HistoryDirection::Sent);
  EXPECT_EQ(h.title, "a.txt");
  EXPECT_EQ(h.method, HistoryMethod::Direct);
  EXPECT_EQ(statuses(state.outgoing_tasks), std::vector<TaskStatus>{TaskStatus::Done});
  EXPECT_EQ(state.outgoing_tasks[0].bytes_done, 5u);
  EXPECT_TRUE(desk.log_has("--- " + key + " 子进程已退出（0）---"));
  EXPECT_EQ(read_history_file(state.app_data_dir).size(), 1u);
  ASSERT_EQ(desk.shell.notifications.size(), 1u);
  EXPECT_EQ(desk.shell.notifications[0].first, "KorvaLine · 发送成功");
  EXPECT_EQ(desk.shell.notifications[0].second, "文件 1 个 · P2P 直连");

  const auto args = recorded("arg");
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[0], "send");
  EXPECT_EQ(args[1], "kv1.ticket");
  EXPECT_EQ(args[2], "--cancel-stdin");
  EXPECT_EQ(args.back().substr(args.back().size() - 4), ".log");  // "--log" and its file
  const auto env = recorded("env");
  EXPECT_NE(std::find(env.begin(), env.end(), "KORVA_DEVICE_NAME=Desk"), env.end());
  // The rows go 5 s after the end.
  desk.clock->advance(std::chrono::seconds(5));
  dispatch_ui_events(state, desk.shell);
  EXPECT_TRUE(state.outgoing_tasks.empty());
}

TEST_F(FakeChild, SendJobEndings) {
  struct Case {
    std::string name;
    std::vector<std::string> tail;
    TaskStatus row;
    bool declined;
    std::string summary;
  };
  const Case cases[] = {
      {"declined",
       {"out ERROR: receiver declined the transfer", "exit 1"},
       TaskStatus::ReceiverDeclined,
       true,
       "hello"},
      {"failed",
       {"out batch failed: disk full", "out ERROR: disk full", "exit 1"},
       TaskStatus::Failed,
       false,
       "disk full"},
      {"peer failed",
       {"out TRANSFER_FAILED_BY_PEER: receiver: no space", "exit 1"},
       TaskStatus::Failed,
       false,
       "对方报告传输失败，详情请查看日志。"},
      {"exit 0 without a result",
       {"exit 0"},
       TaskStatus::Failed,
       false,
       "发送失败，查看历史和日志"},
      {"killed", {"die"}, TaskStatus::Failed, false, "发送失败，查看历史和日志"},
  };
  // Without a notification service the jobs end all the same.
  desk.shell.notify_works = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    state.outgoing_tasks.clear();
    auto lines = kSendToItem;
    lines.insert(lines.end(), c.tail.begin(), c.tail.end());
    const std::string key = send(lines);
    ASSERT_TRUE(ended(key));
    ASSERT_EQ(state.history.size(), 1u);
    EXPECT_FALSE(state.history[0].succeeded());
    EXPECT_EQ(state.history[0].declined(), c.declined);
    EXPECT_FALSE(state.history[0].cancelled());
    if (c.name != "declined") {
      EXPECT_EQ(state.history[0].status_message, c.summary);
    }
    ASSERT_FALSE(state.outgoing_tasks.empty());
    EXPECT_EQ(refresh::shown_row_status(state, state.outgoing_tasks.back()), c.row);
    EXPECT_TRUE(state.jobs.empty());
  }
  // A signal death shows as 128 + the signal.
  EXPECT_TRUE(desk.log_has("子进程已退出（137）"));
  EXPECT_TRUE(state.notification_failure_logged);
}

// A failed send puts its typed text back into the text box, ahead of what
// was typed since, and its pasted picture back on the send list, where Retry
// sends it again; a send that did not fail leaves both alone and its files go.
TEST_F(FakeChild, AFailedSendPutsItsTextAndPastedPictureBack) {
  struct Case {
    const char* name;
    std::vector<std::string> tail;
    const char* typed_since;
    const char* box;
    bool put_back;
  };
  const Case cases[] = {
      {"failed", {"out ERROR: connection lost", "exit 1"}, "", "see you at 9", true},
      {"failed, typed since", {"out ERROR: connection lost", "exit 1"}, "and bring the map",
       "see you at 9\nand bring the map", true},
      {"declined", {"out ERROR: receiver declined the transfer", "exit 1"}, "later", "later", false},
      {"sent", {"out batch result: receiver verdict OK | ever_direct=true current_path=DIRECT",
                "exit 0"},
       "", "", false},
  };
  desk.shell.notify_works = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = kSendToItem;
    lines.insert(lines.end(), c.tail.begin(), c.tail.end());
    script(lines);
    const auto items = typed_pasted_and_file();
    const SendListItem& text = items[0];
    const SendListItem& picture = items[1];
    const auto key = start_send_job(state, SendRoute{"kv1.ticket", "", ""}, items, "Peer");
    ASSERT_TRUE(key);
    desk.shell.typed = c.typed_since;
    ASSERT_TRUE(ended(*key));
    EXPECT_EQ(desk.shell.typed, c.box);
    // The text's file was the send's own; the picture's is the list's again.
    EXPECT_FALSE(fs::exists(text.path));
    EXPECT_EQ(fs::exists(picture.path), c.put_back);
    const auto listed = std::find_if(state.send_items.begin(), state.send_items.end(),
                                     [&](const SendListItem& i) { return i.kind == ItemKind::Image; });
    EXPECT_EQ(listed != state.send_items.end(), c.put_back);
    if (listed != state.send_items.end()) {
      EXPECT_TRUE(fs::exists(listed->path)) << listed->path;
    }
    EXPECT_EQ(state.send_items.size(), c.put_back ? 2u : 0u);
    state.send_items.clear();
  }
}

// A failed send's files go back on the send page as any entry is added:
// one removed from the disk meanwhile stays off.
TEST_F(FakeChild, AFailedSendPutsBackOnlyWhatIsStillThere) {
  auto lines = kSendToItem;
  lines.insert(lines.end(), {"out ERROR: connection lost", "exit 1"});
  script(lines);
  desk.shell.notify_works = false;
  SendListItem gone;
  gone.path = file("gone.txt", "g");
  SendListItem kept;
  kept.path = file("kept.txt", "k");
  const auto key = start_send_job(state, SendRoute{"kv1.ticket", "", ""}, {gone, kept}, "Peer");
  ASSERT_TRUE(key);
  fs::remove(gone.path);
  ASSERT_TRUE(ended(*key));
  ASSERT_EQ(state.send_items.size(), 1u);
  EXPECT_EQ(state.send_items[0].path, fs::canonical(kept.path));
}

// A sent folder's entry counts what its child announced, not what the disk
// holds by then (a file went meanwhile); the announcement splits a folder's
// items into files and subfolders only when the batch has no other folder.
TEST_F(FakeChild, ASentFolderIsCountedAsItsChildAnnouncedIt) {
  using K = engine::common::TransferItemKind;
  const fs::path photos = desk.dir / "out" / "photos";
  test::write_text(photos / "a.jpg", "aaaaa");
  test::write_text(photos / "trip" / "b.jpg", "bbbbbbb");
  const fs::path docs = desk.dir / "out" / "docs";
  test::write_text(docs / "d.txt", "d");
  struct Case {
    const char* name;
    std::vector<engine::common::ItemFacts> read;
    std::vector<fs::path> sent;
    uint64_t files;
    uint64_t folders;
  };
  const std::vector<engine::common::ItemFacts> photos_read = {{"photos", 0, K::Directory},
                                                              {"photos/a.jpg", 5, K::File},
                                                              {"photos/trip", 0, K::Directory},
                                                              {"photos/trip/b.jpg", 7, K::File},
                                                              {"photos/trip/c.jpg", 9, K::File}};
  auto with_others = photos_read;
  with_others.insert(with_others.end(), {{"notes.txt", 4, K::File},
                                         {"docs", 0, K::Directory},
                                         {"docs/d.txt", 1, K::File}});
  const Case cases[] = {
      {"only folder", photos_read, {photos}, 3, 1},
      // Two folders: the disk is counted, as it holds them now.
      {"beside another folder", with_others, {photos, file("notes.txt", "note"), docs}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    std::string summary = lines::format_manifest_summary(
        dump_compact(engine::common::manifest_summary(c.read)));
    summary.replace(summary.find('\t'), 1, "\\t");
    auto lines = send_that_succeeds();
    lines.front() = "out " + summary;
    lines.insert(lines.begin() + 1, "await GO");
    script(lines);
    std::vector<SendListItem> items;
    for (const auto& path : c.sent) {
      SendListItem item;
      item.path = path;
      item.kind = fs::is_directory(path) ? ItemKind::Folder : ItemKind::File;
      items.push_back(std::move(item));
    }
    const auto key = start_send_job(state, SendRoute{"kv1.ticket", "", ""}, items, "Peer");
    ASSERT_TRUE(key);
    ASSERT_TRUE(desk.pump_until([&] { return state.live_job(*key)->batch.announced; }));
    const auto& names = state.live_job(*key)->folder_names;
    EXPECT_TRUE(!names.empty() && names.front() == "photos") << names.size();
    ASSERT_TRUE(write_control_line(state, *key, "GO"));
    ASSERT_TRUE(ended(*key));
    ASSERT_EQ(state.history.size(), 1u);
    const auto& entry = state.history.back();
    ASSERT_EQ(entry.items.size(), c.sent.size());
    EXPECT_EQ(entry.items[0].files, std::optional<uint64_t>(c.files));
    EXPECT_EQ(entry.items[0].folders, std::optional<uint64_t>(c.folders));
  }
}

// A send counts every item it announced, its text and pasted picture
// among them, and an item as done once the receiver has it: items handed on
// (their headers printed) are not done, however far ahead of the receiver.
TEST_F(FakeChild, ASendCountsAnItemDoneOnceTheReceiverHasIt) {
  const std::pair<const char*, const char*> items[] = {
      {"text", "text-1.txt"}, {"clipboard-image", "pasted-1.png"}, {"file", "a.txt"}};
  std::vector<std::string> lines = {
      "out sender-manifest-summary\\t{\"total_files\":1,\"total_images\":1,"
      "\"total_text_bytes\":12,\"total_bytes\":21}",
      "out " + std::string(lines::kSenderApproved)};
  for (size_t i = 0; i < std::size(items); ++i) {
    lines.push_back(fmt::format("out === item #{}/3: {} | {} ===", i + 1, items[i].first,
                                items[i].second));
  }
  for (uint64_t i = 1; i <= std::size(items); ++i) {
    lines.push_back("await NEXT");
    lines.push_back("out " + lines::format_items_received(i));
  }
  lines.push_back("await END");
  const auto ending = send_that_succeeds();
  lines.insert(lines.end(), ending.end() - 2, ending.end());
  script(lines);
  desk.shell.notify_works = false;
  const auto key =
      start_send_job(state, SendRoute{"kv1.ticket", "", ""}, typed_pasted_and_file(), "Peer");
  ASSERT_TRUE(key);
  const auto done_rows = [&] {
    std::vector<std::string> names;
    for (const auto& row : state.outgoing_tasks) {
      if (row.state == ItemState::Done) names.push_back(row.item_name);
    }
    return names;
  };
  ASSERT_TRUE(
      desk.pump_until([&] { return state.live_job(*key)->current_item_name == items[2].second; }));
  for (uint64_t received = 0; received <= std::size(items); ++received) {
    SCOPED_TRACE(received);
    if (received > 0) {
      ASSERT_TRUE(write_control_line(state, *key, "NEXT"));
      ASSERT_TRUE(
          desk.pump_until([&] { return desk.log_has(lines::format_items_received(received)); }));
    }
    const JobBatch& batch = state.live_job(*key)->batch;
    EXPECT_EQ(batch.total.items, 3u);
    EXPECT_EQ(batch.total.images, 1u);
    EXPECT_EQ(batch.total.texts, 1u);
    EXPECT_EQ(batch.items_done, received);
    EXPECT_EQ(batch.files_done, received == 3 ? 1u : 0u);
    const std::vector<std::string> expected({items[0].second, items[1].second, items[2].second});
    EXPECT_EQ(done_rows(), std::vector<std::string>(expected.begin(), expected.begin() + received));
  }
  ASSERT_TRUE(write_control_line(state, *key, "END"));
  ASSERT_TRUE(ended(*key));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_TRUE(state.history.back().succeeded());
}

// A resumed send learns where the receiver has the file only from the
// receiver: until then its card waits, and then starts there, never at 0.
TEST_F(FakeChild, AResumedSendStartsItsCardWhereTheReceiverResumes) {
  constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
  const uint64_t size = 3 * kGiB;
  const uint64_t resumed = size / 2;
  const double mib = 1024.0 * 1024.0;
  script({"out sender-manifest-summary\\t{\"total_files\":1,\"total_projects\":1,"
          "\"total_bytes\":" + std::to_string(size) + "}",
          "out " + std::string(lines::kSenderApproved), "out === item #1/1: file | a.txt ===",
          "out item-size-bytes: " + std::to_string(size), "await GO",
          "out " + lines::format_progress({resumed / mib, size / mib, 50, 0}),
          "out " + lines::format_item_progress(resumed, size),
          "out " + lines::format_batch_progress(resumed), "hang"});
  SendListItem item;
  item.path = file("a.txt", "hello");
  const auto key = start_send_job(state, SendRoute{"kv1.ticket", "", ""}, {item}, "Peer");
  ASSERT_TRUE(key);
  ASSERT_TRUE(desk.pump_until([&] {
    const TransferJob* job = state.live_job(*key);
    return job && job->current_item_name == "a.txt";
  }));
  auto card = test::newest_card(state, true);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->group.progress, 0.0);
  EXPECT_EQ(card->group.progress_text, "等待传输开始");
  EXPECT_FALSE(card->group.show_progress);

  ASSERT_TRUE(write_control_line(state, *key, "GO"));
  ASSERT_TRUE(desk.pump_until([&] { return state.live_job(*key)->batch.bytes_known; }));
  card = test::newest_card(state, true);
  ASSERT_TRUE(card);
  EXPECT_DOUBLE_EQ(card->group.progress, 0.5);
  EXPECT_EQ(card->group.progress_text, "已传 1.5 GB / 3.0 GB · 总进度 50%");
  EXPECT_TRUE(card->group.show_progress);
}

// A peer's name inside our own status sentence is isolated: a right-to-left
// override in it is shown escaped and cannot turn the sentence around.
TEST_F(FakeChild, StatusSentencesIsolateThePeerName) {
  struct Case {
    std::vector<std::string> tail;
    std::string status;
  };
  const Case cases[] = {
      {{"out ERROR: receiver declined the transfer", "exit 1"}, "接收方拒绝接收：\u2068\\u{202e}evil\u2069"},
  };
  desk.shell.notify_works = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto lines = kSendToItem;
    lines.insert(lines.end(), c.tail.begin(), c.tail.end());
    const std::string key = send(lines, "\u202Eevil");
    ASSERT_TRUE(ended(key));
    EXPECT_EQ(status_text(state), c.status);
  }
}

TEST_F(FakeChild, CancelledSendThatStopsByItself) {
  auto lines = kSendToItem;
  lines.insert(lines.end(), {"await CANCEL", "out TRANSFER_CANCELLED_BY_SENDER",
                             "out ERROR: transfer cancelled by sender", "exit 1"});
  const std::string key = send(lines);
  ASSERT_TRUE(desk.pump_until([&] { return state.outgoing_tasks.back().bytes_done == 5; }));
  cancel_transfer(state, desk.shell, key);
  EXPECT_EQ(refresh::shown_row_status(state, state.outgoing_tasks.back()), TaskStatus::Cancelling);
  cancel_transfer(state, desk.shell, key);  // a second cancel changes nothing
  ASSERT_TRUE(ended(key));
  EXPECT_EQ(recorded("stdin"), std::vector<std::string>{"CANCEL"});
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_TRUE(state.history[0].cancelled());
  // Cancelled rows leave the list at once.
  EXPECT_TRUE(state.outgoing_tasks.empty());
  EXPECT_EQ(status_text(state), "发送已取消：Peer");
  EXPECT_TRUE(desk.log_has("请求取消传输任务：" + key));
}

const std::vector<std::string> kReceiveBody = {
    "out receiver decision processed; starting payload transfer",
    "out batch manifest: 1 files, 1 payloads, 1 entries, 5 bytes",
    "out === item #1/1: file | a.txt ===",
    "out receiving: a.txt (0.00 MiB) sha256 ab",
    "out item-size-bytes: 5",
};

std::vector<std::string> steps(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string request_line(const std::string& peer);

// A cancel from either side at each phase: the job ends with its rows
// cancelled and, once there was something to record, one entry that says so.
TEST_F(FakeChild, CancelFromEitherSideAtEachPhase) {
  const std::vector<std::string> send_head(kSendToItem.begin(), kSendToItem.begin() + 2);
  const std::vector<std::string> sender_stops = {
      "out TRANSFER_CANCELLED_BY_SENDER", "out ERROR: transfer cancelled by sender", "exit 1"};
  const std::vector<std::string> receiver_stops = {
      "out TRANSFER_CANCELLED", "out ERROR: transfer cancelled by receiver", "exit 1"};
  struct Case {
    std::string name;
    bool sending;
    std::vector<std::string> script;
    bool accept;               // a receive answers its request first
    std::string cancel_after;  // the desktop cancels once the log shows this
    size_t entries;
    std::string status;
  };
  const Case cases[] = {
      {"send: receiver cancels before approval", true,
       steps({send_head,
               {"out TRANSFER_CANCELLED_BY_RECEIVER", "out ERROR: transfer cancelled by receiver",
                "exit 1"}}),
       false, "", 1, "接收方已取消：Peer"},
      {"send: receiver cancels during the body", true,
       steps({kSendToItem,
               {"out TRANSFER_CANCELLED_BY_RECEIVER", "out ERROR: transfer cancelled by receiver",
                "exit 1"}}),
       false, "", 1, "接收方已取消：Peer"},
      {"send: sender cancels the pending request", true,
       steps({send_head, {"await CANCEL"}, sender_stops}), false, "waiting for receiver approval",
       1, "发送已取消：Peer"},
      {"send: sender cancels during the body", true,
       steps({kSendToItem, {"await CANCEL"}, sender_stops}), false, "item-progress-bytes: 5/5", 1,
       "发送已取消：Peer"},
      {"receive: sender withdraws the pending request",
       false,
       {request_line("Desk"), "out INCOMING_REQUEST_CANCELLED_BY_SENDER",
        "out ERROR: transfer cancelled by sender", "exit 1"},
       false,
       "",
       0,
       "接收已取消"},
      {"receive: sender cancels during the body", false,
       steps({{request_line("Desk"), "await ACCEPT"}, kReceiveBody, sender_stops}), true, "", 1,
       "接收已取消"},
      {"receive: receiver cancels the pending request", false,
       steps({{request_line("Desk"), "await CANCEL"}, receiver_stops}), false, "INCOMING_REQUEST",
       0, "接收已取消"},
      {"receive: receiver cancels during the body", false,
       steps({{request_line("Desk"), "await ACCEPT"},
               kReceiveBody,
               {"await CANCEL"},
               receiver_stops}),
       true, "item-size-bytes: 5", 1, "接收已取消"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    state.outgoing_tasks.clear();
    state.incoming_tasks.clear();
    state.transfer_log = TransferLog(state.transfer_log.switch_ref());
    std::string key;
    if (c.sending) {
      key = send(c.script);
    } else {
      script(c.script);
      key = start_pairing_receive(state, "ABC123").value_or("");
      ASSERT_FALSE(key.empty());
    }
    if (c.accept) {
      ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
      answer_incoming_request(state, test::shown_request(state, key), true);
    }
    if (!c.cancel_after.empty()) {
      ASSERT_TRUE(desk.pump_until([&] { return desk.log_has(c.cancel_after); }));
      cancel_transfer(state, desk.shell, key);
    }
    ASSERT_TRUE(ended(key));
    EXPECT_TRUE(state.jobs.empty());
    EXPECT_TRUE(state.pending_requests.empty());
    EXPECT_EQ(status_text(state), c.status);
    ASSERT_EQ(state.history.size(), c.entries);
    if (c.entries == 1) {
      EXPECT_TRUE(state.history[0].cancelled());
      EXPECT_FALSE(state.history[0].succeeded());
      EXPECT_FALSE(state.history[0].declined());
      EXPECT_EQ(state.history[0].direction, c.sending ? HistoryDirection::Sent : HistoryDirection::Received);
    }
    // Cancelled rows leave at once; none is left saying anything else.
    dispatch_ui_events(state, desk.shell);
    for (const auto& row : c.sending ? state.outgoing_tasks : state.incoming_tasks) {
      EXPECT_EQ(refresh::shown_row_status(state, row), TaskStatus::Cancelled) << row.row_key;
    }
    EXPECT_TRUE(state.outgoing_tasks.empty() && state.incoming_tasks.empty());
  }
}

TEST_F(FakeChild, ChildThatIgnoresCancelIsKilledAfterItsWait) {
  auto lines = kSendToItem;
  lines.emplace_back("hang");
  const std::string key = send(lines);
  ASSERT_TRUE(desk.pump_until([&] { return state.outgoing_tasks.back().bytes_done == 5; }));
  cancel_transfer(state, desk.shell, key);
  desk.clock->advance(std::chrono::milliseconds(9999));
  dispatch_ui_events(state, desk.shell);
  EXPECT_TRUE(state.kill_deadlines().contains(key));
  desk.clock->advance(std::chrono::milliseconds(1));
  dispatch_ui_events(state, desk.shell);
  // Killed, but not waited for: it is reaped on a later tick.
  EXPECT_EQ(state.jobs.at(key).phase, JobPhase::ForceStopped);
  EXPECT_TRUE(state.children.contains(key));
  EXPECT_TRUE(desk.log_has("取消请求等待 10 秒仍未完成，已强制结束并归档传输任务：" + key));
  ASSERT_TRUE(ended(key));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_TRUE(state.history[0].cancelled());
  // A force-stopped job's rows leave at once.
  dispatch_ui_events(state, desk.shell);
  EXPECT_TRUE(state.outgoing_tasks.empty());
}

std::string request_line(const std::string& peer) {
  const std::string json = R"({"peer":")" + peer +
                           R"(","items":[{"name":"a.txt","kind":"file","size":5}],)"
                           R"("total_files":1,"total_bytes":5})";
  return "out INCOMING_REQUEST\\t" + base64url_encode(json);
}

TEST_F(FakeChild, PairingReceiveFromRequestToHistory) {
  const fs::path saved = file("a.txt", "hello");
  script({"out room code: ABC123", "out room claimed; expiry remains 10 minutes",
          request_line("<b>Desk</b>"), "await ACCEPT", "out receiver approved incoming transfer",
          "out receiver decision processed; starting payload transfer",
          "out batch manifest: 1 files, 1 payloads, 1 entries, 5 bytes",
          "out === item #1/1: file | a.txt ===", "out receiving: a.txt (0.00 MiB) sha256 ab",
          "out item-size-bytes: 5", "out saved item: file\\ta.txt\\t" + saved.string(),
          "out done: 0.00 MiB in 0.1s (avg 0.00 MiB/s) all item hashes match -> OK (hash "
          "matches)",
          "exit 0"});
  const auto key = start_pairing_receive(state, "ABC123");
  ASSERT_TRUE(key);
  EXPECT_EQ(say(state, state.verification_texts()[*key]), "正在验证配对码 ABC123…");
  ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
  EXPECT_EQ(state.pending_requests[0].peer_name, "<b>Desk</b>");
  EXPECT_FALSE(state.verification_texts().contains(*key));
  answer_incoming_request(state, test::shown_request(state, *key), true);
  answer_incoming_request(state, test::shown_request(state, *key), true);  // answered once
  ASSERT_TRUE(ended(*key));
  EXPECT_EQ(recorded("stdin"), std::vector<std::string>{"ACCEPT"});
  // The code travels in the environment, out of other users' process listings.
  const auto args = recorded("arg");
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 2),
            (std::vector<std::string>{"recv", "--out"}));
  EXPECT_EQ(std::find(args.begin(), args.end(), "ABC123"), args.end());
  const auto env = recorded("env");
  EXPECT_NE(std::find(env.begin(), env.end(), "KORVA_CLAIM_CODE=ABC123"), env.end());
  ASSERT_EQ(state.history.size(), 1u);
  const auto& h = state.history[0];
  EXPECT_TRUE(h.succeeded());
  EXPECT_EQ(h.direction, HistoryDirection::Received);
  EXPECT_EQ(h.peer_name, "<b>Desk</b>");  // plain text, as it came
  EXPECT_EQ(h.title, "a.txt");
  ASSERT_FALSE(state.incoming_tasks.empty());
  EXPECT_EQ(refresh::shown_row_status(state, state.incoming_tasks.back()), TaskStatus::Done);
  EXPECT_EQ(state.incoming_tasks.back().peer_name, "<b>Desk</b>");
  EXPECT_EQ(state.incoming_tasks.back().local_path, saved.string());
  EXPECT_EQ(desk.shell.task_window_shows, 1);
  EXPECT_EQ(desk.shell.notifications.at(0).first, "KorvaLine · 接收成功");
}

// With a relay configured the child lists the relay path first and the
// path it selected after it: a receive goes down in the history by the
// selected one.
TEST_F(FakeChild, AServiceReceiveIsRecordedByTheSelectedPath) {
  const fs::path saved = file("a.txt", "hello");
  struct Case {
    const char* name;
    std::string paths;
    HistoryMethod method;
  };
  const Case cases[] = {
      {"direct, selected after the relay",
       "RELAY https://relay.example/ rtt 48ms | DIRECT 192.0.2.10:51820 rtt 3ms * | "
       "local=192.0.2.1:4000",
       HistoryMethod::Direct},
      {"the relay, selected",
       "RELAY https://relay.example/ rtt 48ms * | local=relay | DIRECT 192.0.2.10:51820 rtt 9ms",
       HistoryMethod::Relay},
  };
  state.settings.auto_accept_requests.set_text("true");
  const std::string key(kReceiveServiceKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    script(steps({{"out kv1.lanticket", request_line("Desk")},
                  kReceiveBody,
                  {"out " + lines::format_path_line("[   0.40s]", c.paths),
                   "out saved item: file\\ta.txt\\t" + saved.string(),
                   "out done: 0.00 MiB in 0.1s (avg 0.00 MiB/s) all item hashes match -> OK (hash "
                   "matches)",
                   "hang"}}));
    ASSERT_TRUE(start_lan_receive_service(state));
    ASSERT_TRUE(desk.pump_until([&] { return !state.history.empty(); }));
    EXPECT_TRUE(state.history[0].succeeded());
    EXPECT_EQ(state.history[0].method, c.method);
    EXPECT_EQ(read_history_file(state.app_data_dir).back().method, c.method);
    stop_child_job(state, key);
    ASSERT_TRUE(ended(key));
  }
}

// A request of one file, as the receive child prints it (with its number
// when it numbers its requests).
std::string one_file_request(const std::string& peer, const std::string& name, uint64_t size,
                             std::optional<uint64_t> number = std::nullopt) {
  const std::string numbered =
      number ? fmt::format(R"("{}":{},)", lines::kRequestNumberKey, *number) : "";
  const std::string json = "{" + numbered + R"("peer":")" + peer + R"(","items":[{"name":")" + name +
                           R"(","kind":"file","size":)" + std::to_string(size) +
                           R"(}],"total_files":1,"total_bytes":)" + std::to_string(size) + "}";
  return "out INCOMING_REQUEST\\t" + base64url_encode(json);
}

// The receive service's child waits on one request at a time: a request it
// reports takes the place of the one shown, whose sender is gone, and one
// whose connection failed while it waited leaves the screen at once. An
// answer given to a request that has gone answers nothing; what is accepted
// and recorded is what was shown.
TEST_F(FakeChild, AnAnswerOnlyEverGoesToTheRequestShown) {
  struct Case {
    const char* name;
    std::vector<std::string> gone;  // what the child says of the first sender
  };
  const Case cases[] = {
      {"its connection failed while it waited",
       {"out " + lines::format_connection_failed(
                     "sender disconnected while waiting for receive approval: idle timeout")}},
      {"the next request came straight away", {}},
  };
  const std::string key(kReceiveServiceKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    fs::remove(record);
    const fs::path saved = file("r3.bin", "r3");
    script(steps({{"out kv1.lanticket", one_file_request("Gone Sender", "xt_CONNMARK.h", 23),
                   "await NEXT"},
                  c.gone,
                  {"await MORE", one_file_request("Second Sender", "r3.bin", 3'000'000),
                   "await ACCEPT", "out receiver approved incoming transfer",
                   "out receiver decision processed; starting payload transfer",
                   "out === item #1/1: file | r3.bin ===", "out item-size-bytes: 3000000",
                   "out saved item: file\\tr3.bin\\t" + saved.string(),
                   "out done: 2.86 MiB in 0.1s (avg 28.6 MiB/s) all item hashes match -> OK "
                   "(hash matches)",
                   "hang"}}));
    ASSERT_TRUE(start_lan_receive_service(state));
    ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
    const RequestId first = test::shown_request(state, key);
    EXPECT_EQ(state.pending_requests[0].items.at(0).name, "xt_CONNMARK.h");

    ASSERT_TRUE(write_control_line(state, key, "NEXT"));
    if (!c.gone.empty()) {
      ASSERT_TRUE(desk.pump_until([&] { return state.pending_requests.empty(); }));
      EXPECT_EQ(status_text(state), "发送方已断开，这个传输请求已失效。");
    }
    ASSERT_TRUE(write_control_line(state, key, "MORE"));
    ASSERT_TRUE(desk.pump_until([&] {
      return state.pending_requests.size() == 1 &&
             state.pending_requests[0].peer_name == "Second Sender";
    }));
    EXPECT_EQ(state.pending_requests[0].items.at(0).name, "r3.bin");
    EXPECT_EQ(state.pending_requests[0].total_bytes, 3'000'000u);

    // Accept, pressed on what the screen showed before: nothing is answered.
    answer_incoming_request(state, first, true);
    EXPECT_EQ(state.pending_requests[0].state, RequestState::Pending);
    answer_incoming_request(state, test::shown_request(state, key), true);
    ASSERT_TRUE(desk.pump_until([&] { return !state.history.empty(); }));
    EXPECT_EQ(recorded("stdin"), (std::vector<std::string>{"NEXT", "MORE", "ACCEPT"}));
    const HistoryRecord& h = state.history[0];
    EXPECT_TRUE(h.succeeded());
    EXPECT_EQ(h.title, "r3.bin");
    EXPECT_EQ(h.peer_name, "Second Sender");
    EXPECT_EQ(h.total_bytes, 3'000'000u);
    ASSERT_EQ(h.items.size(), 1u);
    EXPECT_EQ(h.items[0].path, saved.string());
    stop_child_job(state, key);
    ASSERT_TRUE(ended(key));
  }
}

// An answer the user gives the request on screen can reach the child just
// after it has shown the next one, before the desktop has read that: the
// child takes it as the next request's. The desktop, which never showed
// that request, cancels its receive rather than take it unasked.
TEST_F(FakeChild, AnAnswerThatReachesTheNextRequestCancelsItsReceive) {
  const std::string key(kReceiveServiceKey);
  script({"out kv1.lanticket", one_file_request("Gone Sender", "xt_CONNMARK.h", 23), "await NEXT",
          one_file_request("Second Sender", "r3.bin", 3'000'000), "await ACCEPT",
          "out receiver approved incoming transfer", "await CANCEL", "out TRANSFER_CANCELLED",
          "hang"});
  ASSERT_TRUE(start_lan_receive_service(state));
  ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
  const RequestId first = test::shown_request(state, key);
  ASSERT_TRUE(write_control_line(state, key, "NEXT"));
  // The next request's line waits, unread, when Accept is pressed.
  auto unread = hold_until_request_line();
  ASSERT_TRUE(unread);
  answer_incoming_request(state, first, true);
  for (auto& e : *unread) state.ui_event_queue->push(std::move(e));
  ASSERT_TRUE(desk.pump_until([&] { return recorded("stdin").size() == 3; }));
  EXPECT_EQ(recorded("stdin"), (std::vector<std::string>{"NEXT", "ACCEPT", "CANCEL"}));
  EXPECT_FALSE(state.jobs.at(key).request_accepted);
  for (const auto& r : state.pending_requests) EXPECT_NE(r.peer_name, "Second Sender");
  for (const auto& h : state.history) EXPECT_FALSE(h.succeeded());
  EXPECT_TRUE(std::none_of(state.incoming_tasks.begin(), state.incoming_tasks.end(),
                           [](const TaskRow& r) { return r.state == ItemState::Done; }));
}

// A child that numbers its requests is answered with the number of the
// request shown: the answer to the one whose sender has gone, written as the
// child shows the next, names the gone one (and the child drops it), and the
// next is answered by its own.
TEST_F(FakeChild, TheAnswerNamesTheRequestItWasGivenFor) {
  struct Case {
    bool stale_accept;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.stale_accept ? "a stale accept" : "a stale decline");
    fs::remove(record);
    const std::string key(kReceiveServiceKey);
    const std::string stale = c.stale_accept ? "ACCEPT 7" : "DECLINE 7";
    script({"out kv1.lanticket", one_file_request("Gone Sender", "xt_CONNMARK.h", 23, 7),
            "await NEXT", one_file_request("Second Sender", "r3.bin", 3'000'000, 8),
            "await " + stale, "await DECLINE 8", "out receiver declined incoming transfer",
            "hang"});
    ASSERT_TRUE(start_lan_receive_service(state));
    ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
    EXPECT_EQ(state.pending_requests[0].child_number, 7u);
    const RequestId first = test::shown_request(state, key);
    ASSERT_TRUE(write_control_line(state, key, "NEXT"));
    // The next request's line waits, unread, when the answer is given.
    auto unread = hold_until_request_line();
    ASSERT_TRUE(unread);
    answer_incoming_request(state, first, c.stale_accept);
    for (auto& e : *unread) state.ui_event_queue->push(std::move(e));
    ASSERT_TRUE(desk.pump_until([&] {
      return state.pending_requests.size() == 1 &&
             state.pending_requests[0].peer_name == "Second Sender";
    }));
    EXPECT_EQ(state.pending_requests[0].child_number, 8u);
    ASSERT_TRUE(desk.pump_until([&] { return recorded("stdin").size() >= 2; }));
    EXPECT_EQ(recorded("stdin"), (std::vector<std::string>{"NEXT", stale}));
    answer_incoming_request(state, test::shown_request(state, key), false);
    ASSERT_TRUE(desk.pump_until([&] { return state.pending_requests.empty(); }));
    EXPECT_EQ(recorded("stdin"), (std::vector<std::string>{"NEXT", stale, "DECLINE 8"}));
    stop_child_job(state, key);
    ASSERT_TRUE(ended(key));
  }
}

// The route a transfer is recorded and told by is where its bytes went: a
// path the child selects once they have stopped (the direct path timed out
// while the sender stood still) carried none of them; a route never told is
// unknown, never direct. While no byte moves the card says no speed and no
// time left.
TEST_F(FakeChild, TheRouteRecordedIsTheRouteTheBytesTook) {
  const std::string direct =
      "out " + lines::format_path_line("[   0.40s]", "DIRECT 192.0.2.10:51820 rtt 3ms * | "
                                                    "RELAY https://relay.example/ rtt 48ms");
  const std::string relay =
      "out " + lines::format_path_line("[  41.00s]", "RELAY https://relay.example/ rtt 48ms * | "
                                                    "DIRECT none");
  const auto progress = [](uint64_t mib) {
    const auto done = static_cast<double>(mib);
    return std::vector<std::string>{
        "out " + lines::format_progress({done, 64, done * 100 / 64, 8}),
        "out " + lines::format_item_progress(mib << 20, uint64_t{64} << 20)};
  };
  const std::vector<std::string> stops = {
      "await STOP", "out ERROR: receive failed: connection lost: idle timeout", "exit 1"};
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    HistoryMethod method;
    const char* notified;  // how the notification ends
    TaskStatus card_status;
  };
  const Case cases[] = {
      {"direct until the bytes stop, then the relay selected",
       steps({{direct}, progress(16), progress(32), {relay}}), HistoryMethod::Direct, "P2P 直连",
       TaskStatus::Transferring},
      {"the relay carries bytes after the direct path",
       steps({{direct}, progress(16), {relay}, progress(32)}), HistoryMethod::Relay, "中继传输",
       TaskStatus::RelayTransferring},
      {"no path told", steps({progress(16), progress(32)}), HistoryMethod::Unknown,
       "连接方式未知", TaskStatus::Transferring},
  };
  state.settings.auto_accept_requests.set_text("true");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    desk.shell.notifications.clear();
    script(steps({{one_file_request("Desk", "big.iso", 64u << 20),
                   "await ACCEPT", "out receiver approved incoming transfer",
                   "out receiver decision processed; starting payload transfer",
                   "out === item #1/1: file | big.iso ===", "out item-size-bytes: 67108864"},
                  c.lines,
                  {std::string("out shown: ") + c.name},
                  stops}));
    const std::string key = start_pairing_receive(state, "ABC123").value_or("");
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(desk.pump_until([&] { return desk.log_has(std::string("shown: ") + c.name); }));
    const auto card = [&] {
      const auto shown = test::newest_card(state, false);
      EXPECT_TRUE(shown) << state.incoming_tasks.size() << " rows\n" << desk.log_text();
      return shown ? shown->group : refresh::TaskGroupRow{};
    };
    EXPECT_EQ(card().speed_text, "传输速度 8.0 MB/s");
    EXPECT_NE(card().time_text, "剩余时间计算中");
    // The bytes stand still.
    desk.clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(card().speed_text, "传输速度 0 MB/s");
    EXPECT_EQ(card().time_text, "剩余时间计算中");
    EXPECT_EQ(job_status(state.jobs.at(key)), c.card_status);

    ASSERT_TRUE(write_control_line(state, key, "STOP"));
    ASSERT_TRUE(desk.pump_until([&] { return !state.history.empty(); }));
    EXPECT_FALSE(state.history[0].succeeded());
    EXPECT_EQ(state.history[0].method, c.method);
    EXPECT_EQ(read_history_file(state.app_data_dir).back().method, c.method);
    ASSERT_FALSE(desk.shell.notifications.empty());
    EXPECT_TRUE(desk.shell.notifications.back().second.ends_with(c.notified))
        << desk.shell.notifications.back().second;
    ASSERT_TRUE(ended(key));
    // The next case's card is the newest.
    state.incoming_tasks.clear();
    state.ended_records.clear();
  }
}

// A folder's receive ends twice over (its done line, then its child's exit):
// the record its card reads keeps the names saved below the folder, and the
// entry counts them; each list moves once, and the second end takes nothing
// away.
TEST_F(FakeChild, AReceivedFoldersRecordKeepsItsSavedNamesThroughTheChildsExit) {
  const fs::path a = file("photos/a.jpg", "a");
  const fs::path b = file("photos/b.jpg", "b");
  const std::string json =
      R"({"peer":"Desk","folders":[{"name":"photos","item_count":2,"total_bytes":2}],)"
      R"("items":[{"name":"photos/a.jpg","kind":"file","size":1},)"
      R"({"name":"photos/b.jpg","kind":"file","size":1}],"total_files":2,"total_bytes":2})";
  script({"out room code: ABC123", "out room claimed; expiry remains 10 minutes",
          "out INCOMING_REQUEST\\t" + base64url_encode(json), "await ACCEPT",
          "out receiver approved incoming transfer",
          "out receiver decision processed; starting payload transfer",
          "out saved item: folder\\tphotos\\t" + a.parent_path().string(),
          "out saved item: file\\tphotos/a.jpg\\t" + a.string(),
          "out saved item: file\\tphotos/b.jpg\\t" + b.string(),
          "out done: 0.00 MiB in 0.1s (avg 0.00 MiB/s) all item hashes match -> OK (hash "
          "matches)",
          "exit 0"});
  const auto key = start_pairing_receive(state, "ABC123");
  ASSERT_TRUE(key);
  ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
  answer_incoming_request(state, test::shown_request(state, *key), true);
  ASSERT_TRUE(ended(*key));
  ASSERT_EQ(state.history.size(), 1u);
  ASSERT_EQ(state.history[0].items.size(), 1u);
  EXPECT_EQ(state.history[0].items[0].files, 2u);
  ASSERT_EQ(state.ended_records.size(), 1u);
  const TransferJob& kept = state.ended_records.begin()->second;
  EXPECT_EQ(kept.outcome, JobOutcome::Succeeded);
  ASSERT_TRUE(kept.folder_saved_names.contains("photos"));
  EXPECT_EQ(kept.folder_saved_names.at("photos").size(), 2u);
}

// The receive child tells of our cancel before it has kept what it wrote;
// the entry, which says whether a partial was kept, waits for the child's
// end, and is built from the job's record (its rows are gone by then).
TEST_F(FakeChild, AReceiveCancelledHereIsRecordedOnceItsChildHasKeptThePartial) {
  script(steps({{request_line("Desk"), "await ACCEPT"},
                kReceiveBody,
                {"await CANCEL", "out TRANSFER_CANCELLED", "await KEPT",
                 "out ERROR: transfer cancelled by receiver", "exit 1"}}));
  const std::string key = start_pairing_receive(state, "ABC123").value_or("");
  ASSERT_FALSE(key.empty());
  ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
  answer_incoming_request(state, test::shown_request(state, key), true);
  ASSERT_TRUE(desk.pump_until([&] { return desk.log_has("item-size-bytes: 5"); }));
  cancel_transfer(state, desk.shell, key);
  ASSERT_TRUE(desk.pump_until([&] { return status_text(state) == "接收已取消"; }));
  EXPECT_TRUE(state.incoming_tasks.empty());

  // Now the child keeps the partial of a.txt, then ends.
  const fs::path inbox = state.settings.recv_out.get();
  fs::create_directories(inbox / std::string(engine::common::kPartialsDirName));
  const auto paths = engine::recv::partial_paths(inbox, inbox / "a.txt", 5, Sha256Digest{});
  test::write_text(paths.part(), "he");
  engine::recv::write_checkpoint(paths, 5, Sha256Digest{}, 2, false);
  ASSERT_TRUE(write_control_line(state, key, "KEPT"));
  ASSERT_TRUE(ended(key));

  ASSERT_EQ(state.history.size(), 1u);
  const auto& h = state.history[0];
  EXPECT_TRUE(h.cancelled());
  EXPECT_EQ(h.title, "a.txt");
  EXPECT_EQ(h.total_bytes, 5u);
  EXPECT_TRUE(says_partials_kept(h)) << h.status_message;
  EXPECT_EQ(read_history_file(state.app_data_dir).size(), 1u);
  EXPECT_EQ(desk.shell.notifications.size(), 1u);
}

// A receive that ends before its batch is whole records the size it was
// announced, or what was saved where that is more (a file that grew on the
// way): never only the part that arrived.
TEST_F(FakeChild, AnUnfinishedReceiveRecordsTheLargerOfAnnouncedAndSaved) {
  const std::vector<std::string> cancelled = {"out TRANSFER_CANCELLED_BY_SENDER",
                                              "out ERROR: transfer cancelled by sender", "exit 1"};
  const std::vector<std::string> failed = {"out ERROR: connection lost", "exit 1"};
  const struct {
    const char* name;
    uint64_t announced;
    const std::vector<std::string>& end;
    HistoryOutcome outcome;
    uint64_t bytes;
  } cases[] = {
      {"cancelled, more announced", 100, cancelled, HistoryOutcome::Cancelled, 100},
      {"cancelled, more saved", 2, cancelled, HistoryOutcome::Cancelled, 5},
      {"failed, more announced", 100, failed, HistoryOutcome::Failed, 100},
      {"failed, more saved", 2, failed, HistoryOutcome::Failed, 5},
  };
  const fs::path saved = file("a.txt", "hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    const std::string size = std::to_string(c.announced);
    const std::string json = R"({"peer":"Desk","items":[{"name":"a.txt","kind":"file","size":)" +
                             size + R"(},{"name":"b.txt","kind":"file","size":0}],)" +
                             R"("total_files":2,"total_bytes":)" + size + "}";
    script(steps({{"out INCOMING_REQUEST\\t" + base64url_encode(json), "await ACCEPT",
                   "out receiver approved incoming transfer",
                   "out receiver decision processed; starting payload transfer",
                   "out === item #1/2: file | a.txt ===", "out item-size-bytes: " + size,
                   "out saved item: file\\ta.txt\\t" + saved.string()},
                  c.end}));
    const std::string key = start_pairing_receive(state, "ABC123").value_or("");
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
    answer_incoming_request(state, test::shown_request(state, key), true);
    ASSERT_TRUE(ended(key));
    ASSERT_EQ(state.history.size(), 1u);
    EXPECT_EQ(state.history[0].outcome, c.outcome);
    EXPECT_EQ(state.history[0].total_bytes, c.bytes);
    EXPECT_EQ(read_history_file(state.app_data_dir).back().total_bytes, c.bytes);
  }
}

// Rows of a job that has ended are its record's: cancelling them, as the
// tasks window can while they are listed, writes no second entry.
TEST_F(FakeChild, CancellingTheRowsOfAnEndedJobAddsNoEntry) {
  const std::string key = send(send_that_succeeds());
  ASSERT_TRUE(ended(key));
  ASSERT_EQ(state.history.size(), 1u);
  cancel_transfer(state, desk.shell, key);
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_TRUE(state.history[0].succeeded());
  EXPECT_EQ(statuses(state.outgoing_tasks), std::vector<TaskStatus>{TaskStatus::Done});
}

// A send's result stays on the status line: the path its child reports
// after it, the receive service becoming ready while its rows are listed and
// a ticket the service prints again (which only changes what is announced)
// leave it.
TEST_F(FakeChild, ASendsResultStaysOnTheStatusLine) {
  state.jobs[std::string(kReceiveServiceKey)].kind = JobKind::ReceiveService;
  auto lines = kSendToItem;
  lines.insert(lines.end(), {"out batch result: receiver verdict OK | ever_direct=true "
                             "current_path=DIRECT",
                             "out [   0.90s] path: RELAY relay.example | DIRECT none", "exit 0"});
  const std::string key = send(lines);
  ASSERT_TRUE(ended(key));
  ASSERT_EQ(status_text(state), "发送成功");

  handle_child_line(state, desk.shell, std::string(kReceiveServiceKey), "kv1.first");
  EXPECT_EQ(status_text(state), "发送成功");
  EXPECT_EQ(lan_shared_snapshot(state.lan).ticket, "kv1.first");
  EXPECT_EQ(state.jobs[std::string(kReceiveServiceKey)].phase, JobPhase::Waiting);

  // The send's rows have gone; a late port mapping prints the ticket again.
  desk.clock->advance(std::chrono::seconds(5));
  dispatch_ui_events(state, desk.shell);
  ASSERT_TRUE(state.outgoing_tasks.empty());
  state.jobs[std::string(kReceiveServiceKey)].phase = JobPhase::Transferring;
  handle_child_line(state, desk.shell, std::string(kReceiveServiceKey), "kv1.second");
  EXPECT_EQ(status_text(state), "发送成功");
  EXPECT_EQ(lan_shared_snapshot(state.lan).ticket, "kv1.second");
  EXPECT_EQ(state.jobs[std::string(kReceiveServiceKey)].phase, JobPhase::Transferring);
}

// Rows that stand in for items not known yet carry a composed Chinese name,
// which is shown translated; a file's own name never is.
TEST_F(FakeChild, StandInRowNamesAreShownTranslated) {
  script({"hang"});
  SendListItem a, b;
  a.path = file("a.txt", "x");
  b.path = file("b.txt", "y");
  const auto two = start_send_job(state, SendRoute{"kv1.ticket", "", ""}, {a, b}, "Peer");
  const auto one = start_send_job(state, SendRoute{"kv1.ticket", "", ""}, {a}, "Peer");
  ASSERT_TRUE(two && one);
  ASSERT_EQ(state.outgoing_tasks.size(), 2u);
  EXPECT_FALSE(state.outgoing_tasks[0].said_name.empty());
  EXPECT_EQ(render_message("zh-CN", state.outgoing_tasks[0].said_name), "2 个待发送项目");
  EXPECT_EQ(render_message("en", state.outgoing_tasks[0].said_name), "Items to send: 2");
  EXPECT_TRUE(state.outgoing_tasks[1].said_name.empty());

  script({request_line("Desk"), "await ACCEPT",
          "out receiver decision processed; starting payload transfer", "hang"});
  state.settings.auto_accept_requests.set_text("true");
  const auto key = start_pairing_receive(state, "ABC123");
  ASSERT_TRUE(key);
  ASSERT_TRUE(desk.pump_until([&] { return !state.incoming_tasks.empty(); }));
  const TaskRow& row = state.incoming_tasks.back();
  EXPECT_FALSE(row.said_name.empty());
  EXPECT_EQ(render_message("en", row.said_name), "From: Desk");
}

TEST_F(FakeChild, ReceiveHashMismatchAndDecline) {
  script({request_line("Desk"), "await ACCEPT",
          "out receiver decision processed; starting payload transfer",
          "out === item #1/1: file | a.txt ===", "out item hash mismatch: a.txt",
          "out done: 0.00 MiB in 0.1s (avg 0.00 MiB/s) one or more item hashes failed -> FAIL "
          "(hash mismatch)",
          "exit 1"});
  state.settings.auto_accept_requests.set_text("true");
  const auto key = start_pairing_receive(state, "ABC123");
  ASSERT_TRUE(key && ended(*key));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_FALSE(state.history[0].succeeded());
  EXPECT_EQ(state.history[0].status_message, "接收项目校验失败：a.txt");
  EXPECT_EQ(refresh::shown_row_status(state, state.incoming_tasks.back()), TaskStatus::Failed);

  state.settings.auto_accept_requests.set_text("TRUE");  // not exactly "true"
  script(
      {request_line("Desk"), "await DECLINE", "out receiver declined incoming transfer", "exit 0"});
  const auto declined = start_pairing_receive(state, "XYZ789");
  ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
  answer_incoming_request(state, test::shown_request(state, *declined), false);
  ASSERT_TRUE(ended(*declined));
  EXPECT_EQ(status_text(state), "已拒绝接收请求");
  EXPECT_EQ(state.history.size(), 1u);  // a declined request leaves no entry
}

// What a receive's lines leave in its rows and record, item after item: an
// exit without the verified end is no success; a saved item's bytes stay
// counted while the next one comes; a failed item stays failed when the
// next one starts.
TEST_F(FakeChild, ReceiveRowsKeepWhatEachItemEndedAs) {
  state.settings.auto_accept_requests.set_text("true");
  const auto lines = [&](const std::string& first, std::vector<std::string> rest) {
    std::vector<std::string> all = {
        request_line("Desk"), "await ACCEPT",
        "out receiver decision processed; starting payload transfer",
        "out batch manifest: 2 files, 2 payloads, 2 entries, 10 bytes",
        "out === item #1/2: file | " + first + " ===", "out item-size-bytes: 5"};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const auto row_of = [&](const std::string& key, const std::string& name) -> const TaskRow* {
    for (const auto& row : state.incoming_tasks) {
      if (row.row_key == key && row.item_name == name) return &row;
    }
    return nullptr;
  };

  // Saved, then the child ends well without saying the batch was verified.
  script(lines("e.txt", {"out saved item: file\\te.txt\\t" + file("e.txt", "hello").string(),
                         "exit 0"}));
  const auto unverified = start_pairing_receive(state, "ABC123");
  ASSERT_TRUE(unverified && ended(*unverified));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_FALSE(state.history[0].succeeded());

  script(lines("a.txt", {"out saved item: file\\ta.txt\\t" + file("a.txt", "hello").string(),
                         "out === item #2/2: file | b.txt ===", "out item-size-bytes: 5",
                         "out item-progress-bytes: 2/5", "hang"}));
  const auto saving = start_pairing_receive(state, "DEF456");
  ASSERT_TRUE(saving);
  ASSERT_TRUE(desk.pump_until([&] {
    const TaskRow* b = row_of(*saving, "b.txt");
    return b != nullptr && b->bytes_done == 2;
  }));
  EXPECT_EQ(state.live_job(*saving)->batch.bytes_done, 7u) << "a.txt's 5 bytes and 2 of b.txt";
  EXPECT_EQ(refresh::shown_row_status(state, *row_of(*saving, "a.txt")), TaskStatus::Done);

  script(lines("c.txt", {"out item hash mismatch: c.txt", "out === item #2/2: file | d.txt ===",
                         "hang"}));
  const auto failing = start_pairing_receive(state, "GHJ789");
  ASSERT_TRUE(failing);
  ASSERT_TRUE(desk.pump_until([&] { return row_of(*failing, "d.txt") != nullptr; }));
  EXPECT_EQ(refresh::shown_row_status(state, *row_of(*failing, "c.txt")), TaskStatus::Failed);
}

// A receive the sender reports failed is recorded as failed, whatever had
// arrived before and however the child ends; the always-on service goes on.
TEST_F(FakeChild, ReceiveTheSenderReportsFailedIsRecordedAsFailed) {
  const fs::path saved = file("a.txt", "hello");
  const std::string peer_failed = "out TRANSFER_FAILED_BY_PEER: sender: disk full";
  struct Case {
    std::string name;
    bool service;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {"during the body", false, {peer_failed, "exit 1"}},
      {"after the item was saved",
       false,
       {"out saved item: file\\ta.txt\\t" + saved.string(), peer_failed, "exit 1"}},
      {"the child still exits 0", false, {peer_failed, "exit 0"}},
      // A looping child names its own failure after the sender's report.
      {"to the receive service",
       true,
       {peer_failed, "out connection failed: stream stopped by peer: error code 0 (still listening)",
        "hang"}},
  };
  state.settings.auto_accept_requests.set_text("true");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    state.incoming_tasks.clear();
    const std::vector<std::string> head =
        c.service ? std::vector<std::string>{"out kv1.lanticket", request_line("Desk")}
                  : std::vector<std::string>{request_line("Desk")};
    script(steps({head, kReceiveBody, c.tail}));
    std::string key;
    if (c.service) {
      ASSERT_TRUE(start_lan_receive_service(state));
      key = std::string(kReceiveServiceKey);
    } else {
      key = start_pairing_receive(state, "ABC123").value_or("");
    }
    ASSERT_TRUE(desk.pump_until([&] { return !state.history.empty(); }));
    if (!c.service) {
      ASSERT_TRUE(ended(key));
    }
    ASSERT_EQ(state.history.size(), 1u);
    const HistoryRecord& h = state.history[0];
    EXPECT_EQ(h.direction, HistoryDirection::Received);
    EXPECT_FALSE(h.succeeded());
    EXPECT_FALSE(h.cancelled());
    EXPECT_EQ(h.status_message, "对方报告传输失败，详情请查看日志。");
    ASSERT_EQ(read_history_file(state.app_data_dir).size(), 1u);
    EXPECT_FALSE(read_history_file(state.app_data_dir)[0].succeeded());
    // A row whose item was saved stays done; the one still open failed.
    ASSERT_FALSE(state.incoming_tasks.empty());
    EXPECT_EQ(refresh::shown_row_status(state, state.incoming_tasks.back()),
              c.name == "after the item was saved" ? TaskStatus::Done : TaskStatus::Failed);
    if (c.service) {
      EXPECT_TRUE(state.children.contains(key));
      stop_child_job(state, key);
      ASSERT_TRUE(ended(key));
    }
    fs::remove(state.app_data_dir / kHistoryFileName);
  }
}

// The receive service's sender went away mid-body (the connection idled out
// while this machine slept): the child names its own failure and listens on.
// That receive ends failed, not running, and the next request is served.
TEST_F(FakeChild, AServiceReceiveWhoseSenderWentAwayEndsFailed) {
  state.settings.auto_accept_requests.set_text("true");
  script(steps({{"out kv1.lanticket", request_line("Desk")},
                kReceiveBody,
                {"out item-progress-bytes: 2/5",
                 "out connection failed: read item body: connection lost: timed out: idle "
                 "timeout (still listening)",
                 "await next", request_line("Later"), "hang"}}));
  ASSERT_TRUE(start_lan_receive_service(state));
  const std::string key(kReceiveServiceKey);
  ASSERT_TRUE(desk.pump_until([&] { return !state.history.empty(); }));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_FALSE(state.history[0].succeeded());
  EXPECT_FALSE(state.history[0].cancelled());
  ASSERT_FALSE(state.incoming_tasks.empty());
  EXPECT_EQ(refresh::shown_row_status(state, state.incoming_tasks.back()), TaskStatus::Failed);
  ASSERT_NE(state.live_job(key), nullptr);
  EXPECT_EQ(state.live_job(key)->outcome, JobOutcome::Failed);

  ASSERT_TRUE(write_control_line(state, key, "next"));
  ASSERT_TRUE(desk.pump_until([&] {
    const TransferJob* job = state.live_job(key);
    return job != nullptr && job->peer_name == "Later";
  }));
  EXPECT_EQ(state.live_job(key)->outcome, JobOutcome::None);
  stop_child_job(state, key);
  ASSERT_TRUE(ended(key));
}

// The peer's report stays the reason when the receive child's own line
// follows, even after the language changed in between.
TEST_F(FakeChild, APeersReportOutlivesALanguageSwitch) {
  state.settings.auto_accept_requests.set_text("true");
  script(steps({{request_line("Desk")},
                kReceiveBody,
                {"out TRANSFER_FAILED_BY_PEER: sender: disk full", "await go",
                 "out ERROR: stream stopped by peer: error code 0", "exit 1"}}));
  const std::string key = start_pairing_receive(state, "ABC123").value_or("");
  ASSERT_TRUE(desk.pump_until([&] {
    const TransferJob* job = state.live_job(key);
    return job != nullptr && !job->error.empty();
  }));
  state.settings.language.set_text("en");
  ASSERT_TRUE(write_control_line(state, key, "go"));
  ASSERT_TRUE(ended(key));
  ASSERT_EQ(state.history.size(), 1u);
  // The report is kept as which text it is: the entry says it in the
  // language of the moment it is written.
  EXPECT_EQ(state.history[0].status_message,
            "The other device reported that the transfer failed. See the log for details.");
}

TEST_F(FakeChild, UnconfirmedAnswerCancelsTheReceive) {
  script({request_line("Desk"), "await ACCEPT", "hang"});
  const auto key = start_pairing_receive(state, "ABC123");
  ASSERT_TRUE(desk.pump_until([&] { return !state.pending_requests.empty(); }));
  answer_incoming_request(state, test::shown_request(state, *key), true);
  ASSERT_TRUE(desk.pump_until([&] { return !recorded("stdin").empty(); }));
  desk.clock->advance(std::chrono::milliseconds(19900));
  dispatch_ui_events(state, desk.shell);
  EXPECT_EQ(state.pending_requests.size(), 1u);
  desk.clock->advance(std::chrono::milliseconds(100));
  dispatch_ui_events(state, desk.shell);
  EXPECT_TRUE(state.pending_requests.empty());
  EXPECT_EQ(say(state, state.receive_error), "接收服务未确认操作，这次接收已取消，请重试。");
  EXPECT_EQ(state.jobs.at(*key).phase, JobPhase::Cancelling);
  // The child hangs: 5 s later it is killed and the job ends as cancelled.
  desk.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(ended(*key));
  EXPECT_TRUE(desk.log_has("取消请求等待 5 秒仍未完成"));
  EXPECT_EQ(recorded("stdin"), std::vector<std::string>{"ACCEPT"});
}

// A request too large to read is answered at once: declined through the
// child's input with the reason (which the child passes on to the sender)
// and the number the line's first bytes carry, and the user is told;
// nothing is left waiting.
TEST_F(FakeChild, OversizedRequestIsDeclinedAtOnceWithItsReason) {
  // Three bytes to four letters: the JSON's first bytes stand whole.
  const std::string head = base64url_encode(std::string(R"({"answer_number":55,")"));
  ASSERT_EQ(head.size() % 4, 0u);
  script({"out kv1.ticket", "bigrequest " + std::to_string(kMaxChildLineBytes) + " " + head,
          "awaitprefix DECLINE", "out receiver declined incoming transfer", "hang"});
  const auto key = start_pairing_receive(state, "ABC123");
  ASSERT_TRUE(key);
  ASSERT_TRUE(desk.pump_until([&] { return !recorded("stdin").empty(); }));
  const auto answer = recorded("stdin").front();
  const std::string bytes = std::to_string(kMaxChildLineBytes + 17);
  EXPECT_EQ(lines::parse_answer(answer),
            (lines::Answer{false, 55,
                           "the request is too large for the receiving desktop to show (" + bytes +
                               " bytes, at most " + std::to_string(kMaxChildLineBytes) + ")"}))
      << answer;
  EXPECT_TRUE(render_message(kSourceLanguage, state.notice).find(bytes) != std::string::npos) << render_message(kSourceLanguage, state.notice);
  EXPECT_TRUE(state.pending_requests.empty());
  // The child says so after it has read the answer: wait for its line.
  EXPECT_TRUE(desk.pump_until([&] { return desk.log_has("receiver declined incoming transfer"); }));
}

TEST_F(FakeChild, BadOutputFailsTheJobAndNothingElse) {
  auto lines = kSendToItem;
  const std::string overlong = "big " + std::to_string(kMaxChildLineBytes + 1);
  lines.insert(lines.end(), {"out \\x01\\x02 garbage ]]", overlong, "raw fffe0a",
                             "out stray\\rcarriage", "err \\xff", "exit 0"});
  const std::string bad = send(lines);
  // Another job runs beside it.
  const std::string good =
      send({"out batch result: receiver verdict OK | ever_direct=true "
            "current_path=DIRECT",
            "exit 0"});
  ASSERT_TRUE(ended(bad));
  ASSERT_TRUE(ended(good));
  EXPECT_TRUE(desk.log_has("读取输出失败：line longer than " + std::to_string(kMaxChildLineBytes) +
                           " bytes"));
  EXPECT_TRUE(desk.log_has("读取输出失败：stream did not contain valid UTF-8"));
  EXPECT_TRUE(desk.log_has("stray\rcarriage"));
  ASSERT_EQ(state.history.size(), 2u);
  int failed = 0;
  for (const auto& h : state.history) failed += h.succeeded() ? 0 : 1;
  EXPECT_EQ(failed, 1);
}

TEST_F(FakeChild, ReaderSplitsLinesAndClosesLast) {
  script({"raw 410d0a42"});
  ASSERT_TRUE(start_pairing_receive(state, "ABC123"));
  std::vector<UiEvent> events;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end &&
         (events.empty() || !std::holds_alternative<ChildOutputClosed>(events.back()))) {
    for (auto& e : state.ui_event_queue->drain()) events.push_back(std::move(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<ChildLine>(events[0]).line, "A");
  EXPECT_EQ(std::get<ChildLine>(events[1]).line, "B");
  EXPECT_TRUE(std::holds_alternative<ChildOutputClosed>(events[2]));
}

TEST_F(FakeChild, SecretsTravelOnlyInTheEnvironmentAndNeverReachALog) {
  state.settings.remote_receive_token.set_text(std::string(48, 'a'));
  state.settings.remote_receive_secret.set_text(std::string(64, 'b'));
  state.settings.remote_receive_code.set_text("ABCDEFGH23");
  script({"out kv1.lanticket", "out REMOTE_IDENTITY_TOKEN\\tnew-secret-token",
          "out REMOTE_ROOM_TOKEN\\troom-secret", "out REMOTE_IDENTITY_ONLINE", "hang"});
  ASSERT_TRUE(start_lan_receive_service(state));
  ASSERT_TRUE(desk.pump_until([&] { return state.identity_service_online; }));
  const pid_t pid = state.children.at("lan-recv").pid;
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  for (const std::string& secret :
       {std::string(48, 'a'), std::string(64, 'b'), std::string("ABCDEFGH23")}) {
    EXPECT_EQ(args.find(secret), std::string::npos);
  }
  const auto env = recorded("env");
  EXPECT_NE(std::find(env.begin(), env.end(), "KORVA_IDENTITY_TOKEN=" + std::string(48, 'a')),
            env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "KORVA_ENDPOINT_SECRET=" + std::string(64, 'b')),
            env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "KORVA_IDENTITY_TOKEN_IPC=1"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "KORVA_IDENTITY_CODE=ABCDEFGH23"), env.end());
  EXPECT_EQ(state.settings.remote_receive_token.text(), "new-secret-token");
  EXPECT_EQ(lan_shared_snapshot(state.lan).ticket, "kv1.lanticket");
  EXPECT_EQ(status_text(state), "局域网接收已就绪");

  // From any child, a token line is dropped unlogged.
  handle_child_line(state, desk.shell, "send:1", "REMOTE_IDENTITY_TOKEN\tother-token");
  for (const auto& line : state.transfer_log.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("other-token"), std::string::npos) << line;
  }
  EXPECT_EQ(state.settings.remote_receive_token.text(), "new-secret-token");
}

// A send pairing closed before anything was sent, as its device entry's
// close button does it (with the key that entry holds): its child is told
// "QUIT", ends by itself and is reaped, and the status line says so.
TEST_F(FakeChild, AClosedSendPairingQuitsItsChild) {
  script({"out room code: QW34ER", "await QUIT", "err ERROR: sender closed the room", "exit 1"});
  ASSERT_TRUE(create_send_pairing(state, "QW34ER").changed);
  ASSERT_EQ(state.nearby_targets.size(), 1u);
  const SendTarget& entry = state.nearby_targets.begin()->second;
  ASSERT_TRUE(entry.host_job_key);
  const std::string key = *entry.host_job_key;
  stop_child_job(state, *entry.host_job_key);
  EXPECT_TRUE(state.nearby_targets.empty());
  ASSERT_TRUE(ended(key));
  EXPECT_EQ(recorded("stdin"), std::vector<std::string>{"QUIT"});
  EXPECT_EQ(status_text(state), "发送配对已关闭");
  EXPECT_FALSE(state.jobs.contains(key));
}

TEST_F(FakeChild, IdentityLinesAndRenewalBackOff) {
  // The lines come from the receive service's job.
  state.jobs[std::string(kReceiveServiceKey)].kind = JobKind::ReceiveService;
  state.settings.remote_receive_code.set_text("ABCDEFGH23");
  std::vector<std::string> codes = {"ABCDEFGH23", "NEWCODE234", "NEWCODE345", "NEWCODE456"};
  size_t next = 0;
  state.new_identity_code = [&] { return codes.at(next++ % codes.size()); };

  handle_child_line(state, desk.shell, "lan-recv", "REMOTE_IDENTITY_OFFLINE");
  EXPECT_TRUE(state.identity_service_offline);
  EXPECT_EQ(status_text(state), "身份码服务暂时未连接，正在重试。");
  // The child repeats the line at every retry; a result shown since stays.
  state.status = ui_message("发送成功");
  handle_child_line(state, desk.shell, "lan-recv", "REMOTE_IDENTITY_OFFLINE");
  EXPECT_EQ(status_text(state), "发送成功");
  handle_child_line(state, desk.shell, "recv:1", "REMOTE_IDENTITY_ONLINE");
  EXPECT_FALSE(state.identity_service_online);  // only the receive service's lines count
  handle_child_line(state, desk.shell, "lan-recv", "REMOTE_IDENTITY_FAILED\tHTTP 500");
  EXPECT_TRUE(state.identity_service_offline);
  EXPECT_EQ(state.settings.remote_receive_code.text(), "ABCDEFGH23");

  // Conflicts in a row: a new code each time (never the old one), and a
  // restart that waits 2 s, then 4 s.
  handle_child_line(state, desk.shell, "lan-recv", "REMOTE_IDENTITY_FAILED\tHTTP 409 Conflict");
  EXPECT_EQ(state.settings.remote_receive_code.text(), "NEWCODE234");
  EXPECT_TRUE(state.receive_service.stopping_to_restart());
  EXPECT_FALSE(state.identity_service_offline);
  dispatch_ui_events(state, desk.shell);
  EXPECT_EQ(desk.shell.receive_service_starts, 0);
  desk.clock->advance(std::chrono::seconds(2));
  dispatch_ui_events(state, desk.shell);
  EXPECT_EQ(desk.shell.receive_service_starts, 1);
  handle_child_line(state, desk.shell, "lan-recv", "REMOTE_IDENTITY_FAILED\tcode already exists");
  EXPECT_EQ(state.settings.remote_receive_code.text(), "NEWCODE345");
  desk.clock->advance(std::chrono::seconds(2));
  dispatch_ui_events(state, desk.shell);
  EXPECT_EQ(desk.shell.receive_service_starts, 1);
  desk.clock->advance(std::chrono::seconds(2));
  dispatch_ui_events(state, desk.shell);
  EXPECT_EQ(desk.shell.receive_service_starts, 2);
  EXPECT_TRUE(desk.log_has("identity code conflict: HTTP 409 Conflict"));

  state.settings.device_name.set_text("Old");
  handle_child_line(state, desk.shell, "lan-recv", "REMOTE_IDENTITY_MACHINE_MISMATCH");
  EXPECT_EQ(state.settings.remote_receive_code.text(), "");
  EXPECT_EQ(state.settings.remote_receive_token.text(), "");
  EXPECT_EQ(state.settings.remote_receive_secret.text().size(), 64u);
  EXPECT_NE(state.settings.device_name.text(), "Old");
  EXPECT_TRUE(state.identity_cleared_dialog_visible);
  EXPECT_EQ(status_text(state), "远程接收身份码已绑定其他电脑，本机身份已清除。");
}

TEST_F(FakeChild, NoChildWithoutTheJob) {
  state.job_object_ready = false;
  script({"exit 0"});
  EXPECT_FALSE(start_pairing_receive(state, "ABC123"));
  EXPECT_TRUE(state.children.empty());
  EXPECT_TRUE(state.jobs.empty());
  EXPECT_EQ(render_message(kSourceLanguage, state.notice), "无法安全启动传输进程，请重新启动 KorvaLine 后重试。");

  state.job_object_ready = true;
  state.child_executable = desk.dir / "missing-program";
  EXPECT_FALSE(start_pairing_receive(state, "ABC123"));
  EXPECT_TRUE(render_message(kSourceLanguage, state.notice).starts_with("启动传输引擎失败："));
  EXPECT_TRUE(state.children.empty());
}

// The scans' results by entry id, once `count` came (or 20 s passed).
std::map<uint64_t, FolderScanFinished> scan_results(UiEventQueue& queue, size_t count) {
  std::map<uint64_t, FolderScanFinished> results;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (results.size() < count && std::chrono::steady_clock::now() < end) {
    for (auto& e : queue.drain()) {
      const auto& r = std::get<FolderScanFinished>(e);
      results[r.entry_id] = r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return results;
}

TEST(FolderScan, CountsLargeFoldersAndSkipsWhatItCannotEnter) {
  test::TempDir dir;
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 100; ++f) {
      test::write_text(dir / "big" / std::to_string(d) / (std::to_string(f) + ".bin"), "xyz");
    }
  }
  fs::create_directory_symlink(dir / "big", dir / "big" / "loop");
  auto queue = std::make_shared<UiEventQueue>();
  start_folder_scan(queue, {{(dir / "big").string(), 1},
                            {(dir / "missing").string(), 2},
                            {(dir / "big" / "0" / "0.bin").string(), 3}});
  auto results = scan_results(*queue, 3);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].folders, 21u);  // the link is neither counted nor entered
  EXPECT_EQ(results[1].files, 2000u);
  EXPECT_EQ(results[1].bytes, 6000u);
  EXPECT_EQ(results[2].folders + results[2].files + results[2].bytes, 0u);
  EXPECT_EQ(results[3].folders + results[3].files + results[3].bytes, 0u);
}

// Tests run as root, which reads every folder; the scan runs in a child that
// gave up the capabilities that ignore permissions.
TEST(FolderScan, SkipsFoldersItCannotList) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  test::write_text(dir / "tree" / "open" / "a.bin", "abcd");
  test::write_text(dir / "tree" / "locked" / "b.bin", "abcdefgh");
  test::write_text(dir / "tree" / "locked" / "inner" / "c.bin", "abcdefgh");
  test::write_text(dir / "shut" / "d.bin", "abcd");
  for (const auto* d : {"tree", "tree/open"}) {
    fs::permissions(dir / d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }
  fs::permissions(dir / "tree" / "locked", fs::perms::none);
  fs::permissions(dir / "shut", fs::perms::none);

  std::string out;
  const bool ran = korva::test::without_file_override([&] {
    auto queue = std::make_shared<UiEventQueue>();
    start_folder_scan(queue, {{(dir / "tree").string(), 1}, {(dir / "shut").string(), 2}});
    for (const auto& [id, r] : scan_results(*queue, 2)) {
      out += fmt::format("{} {} {} {}\n", id, r.folders, r.files, r.bytes);
    }
    // The parent reads the counts from a file: the scan runs in a forked child.
    test::write_text(dir / "counts.txt", out);
    return true;
  });
  ASSERT_TRUE(ran);
  out = test::read_text(dir / "counts.txt");
  // The locked folder counts as seen but is not entered; a scanned folder
  // that cannot be listed is itself and nothing more.
  EXPECT_EQ(out, "1 3 1 4\n2 1 0 0\n");
  fs::permissions(dir / "tree" / "locked", fs::perms::owner_all);
  fs::permissions(dir / "shut", fs::perms::owner_all);
}

}  // namespace
}  // namespace korva::desktop
