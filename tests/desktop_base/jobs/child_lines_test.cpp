// Routing of child lines on the UI thread: what the dispatcher handles itself
// and what it hands to the jobs.
#include "desktop/base/jobs/child_lines.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "core/base64.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/request_parse.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {
namespace {

struct ChildLines : ::testing::Test {
  AppState state;
  DesktopShell shell;
  ChildLines() {
    state.transfer_logs_enabled->store(true);
    state.settings.language.set_text("zh-CN");
    // The jobs the lines come from, as their starts record them.
    for (const auto& [key, kind] : {std::pair{"lan-recv", JobKind::ReceiveService},
                                    std::pair{"recv:1", JobKind::Receive},
                                    std::pair{"send:1", JobKind::Send}}) {
      state.jobs[key].kind = kind;
    }
  }
  void line(const std::string& key, const std::string& text) {
    handle_child_line(state, shell, key, text);
  }
  std::string last_log() const {
    return state.transfer_log.lines().empty() ? "" : state.transfer_log.lines().back();
  }
};

TEST_F(ChildLines, Announcements) {
  const auto event = [](const std::string& json) {
    return "ANNOUNCEMENT_RECEIVED\t" + base64url_encode(json);
  };
  line("lan-recv", event(R"({"status":"active","id":"a1","title":"Hello"})"));
  line("recv:1", event(R"({"status":"active","id":"a2","title":"Again"})"));
  ASSERT_EQ(state.pending_announcements.size(), 2u);
  for (const std::string& bad : {event(R"({"status":"draft","id":"a","title":"t"})"),
                                 event(R"({"status":"active","id":"  ","title":"t"})"),
                                 std::string("ANNOUNCEMENT_RECEIVED\t!!")}) {
    line("lan-recv", bad);
    EXPECT_EQ(last_log(), "KorvaLine could not decode an announcement event");
  }
  EXPECT_EQ(state.pending_announcements.size(), 2u);
  // From a send child it is an ordinary line.
  line("send:1", event(R"({"status":"active","id":"a3","title":"x"})"));
  EXPECT_EQ(state.pending_announcements.size(), 2u);
  EXPECT_TRUE(last_log().starts_with("ANNOUNCEMENT_RECEIVED\t"));
}

// The output reader looks at the size of each saved file before the line
// reaches the window's thread, which counts what the reader saw: a receive
// of 100,000 files would otherwise look at the disk 100,000 times there.
TEST_F(ChildLines, ASavedFilesSizeIsLookedAtByTheReader) {
  const test::TempDir dir;
  const auto file = dir / "a.txt";
  std::ofstream(file) << "hello";
  std::ofstream(dir / "p.png") << "png";
  // A folder whose name a line can only show escaped.
  const auto odd = dir / "in\xff\nnext\tcol";
  std::filesystem::create_directories(odd);
  std::ofstream(odd / "b.txt") << "odd!";
  const auto saved = [](const std::string& kind, const std::string& name,
                        const std::filesystem::path& at) {
    return lines::format_saved_item({kind, name, at.string()});
  };
  const struct {
    std::string line;
    std::optional<uint64_t> size;
  } cases[] = {
      {saved("file", "a.txt", file), 5},
      {saved("file", "b.txt", odd / "b.txt"), 4},
      {"  " + saved("file", "a.txt", file) + "\r", 5},
      {saved("image", "p.png", dir / "p.png"), 3},
      {saved("file", "gone.txt", dir / "gone.txt"), 0},
      // A folder counts what its request announced, never a walk.
      {saved("folder", "photos", dir.path()), std::nullopt},
      {"saved item: file\ta.txt", std::nullopt},
      {lines::format_item_size(5), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(saved_item_size(c.line), c.size) << c.line;

  // The window's thread counts the size the reader saw, though the file has
  // gone since.
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::string key(kReceiveServiceKey);
  state.settings.auto_accept_requests.set_text("true");
  state.settings.recv_out.set_text(dir.path().string());
  state.jobs[key].kind = JobKind::ReceiveService;
  state.jobs[key].row_key = key;
  state.children[key] = ChildProcess{-1, sink};
  line(key, lines::format_incoming_request(
                R"({"peer":"Desk","items":[{"kind":"file","name":"a.txt","size":5}],)"
                R"("total_files":1,"total_bytes":5})"));
  line(key, std::string(lines::kDecisionProcessed));
  line(key, lines::format_item_header({1, 1, "file", "a.txt"}));
  const std::string saved_line = saved("file", "a.txt", file);
  const auto size = saved_item_size(saved_line);
  std::filesystem::remove(file);
  handle_child_line(state, shell, key, saved_line, nullptr, size);
  ASSERT_NE(state.live_job(key), nullptr);
  EXPECT_EQ(state.live_job(key)->received_bytes, 5u);
  // The job keeps the real path, which opens and reveals the item.
  line(key, saved("file", "b.txt", odd / "b.txt"));
  EXPECT_EQ(state.live_job(key)->saved_items.back().destination, (odd / "b.txt").native());
  ::close(sink);
}

TEST_F(ChildLines, SourceChangesAndPortFallbackReachThePeersJobs) {
  TransferJob a, b, other;
  a.kind = b.kind = other.kind = JobKind::Send;
  a.row_key = b.row_key = "peer";
  other.row_key = "else";
  state.jobs = {{"send:1", a}, {"send:2", b}, {"send:3", other}};
  line("send:1", "SOURCE_FILE_CHANGED\t" + base64url_encode("/home/u/a.txt"));
  EXPECT_EQ(status_text(state),
            "源文件 /home/u/a.txt 已变化；本次传输继续使用准备发送时保存的内容。");
  EXPECT_EQ(state.jobs["send:2"].message, state.status);
  EXPECT_TRUE(state.jobs["send:3"].message.empty());
  line("send:1", "SOURCE_FILE_CHANGED\tnot base64!");
  EXPECT_EQ(status_text(state), "源文件 not base64! 已变化；本次传输继续使用准备发送时保存的内容。");
  line("send:1", "BIND_PORT_FALLBACK\t");
  EXPECT_EQ(status_text(state), "固定 UDP 端口  已被占用，已改用自动端口。");
  EXPECT_EQ(last_log(), "BIND_PORT_FALLBACK\t");

  // A general line that leaves the status alone touches no other job.
  state.jobs["send:2"].message = ui_message("kept");
  line("send:1", "some chatter");
  EXPECT_EQ(state.jobs["send:2"].message, ui_message("kept"));
  EXPECT_EQ(last_log(), "some chatter");
}

// A send pairing's room is ready: it waits for files only while none are
// chosen; with content in the list it waits for the send button.
TEST_F(ChildLines, ASendPairingWaitsForFilesOnlyWhileNoneAreChosen) {
  struct Case {
    const char* name;
    bool listed;
    std::string text;
    std::string status;
  };
  const Case cases[] = {
      {"nothing chosen", false, "", "发送配对已创建：QW34ER，等待选择文件"},
      {"a file listed", true, "", "发送配对已创建：QW34ER，点击“立即发送”开始发送"},
      {"text typed", false, " hi ", "发送配对已创建：QW34ER，点击“立即发送”开始发送"},
      {"blank text", false, " \n", "发送配对已创建：QW34ER，等待选择文件"},
  };
  struct TypedShell : DesktopShell {
    std::string typed;
    std::string send_text() override { return typed; }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypedShell typed;
    typed.typed = c.text;
    state.jobs["host:1"] = TransferJob{};
    state.jobs["host:1"].kind = JobKind::Host;
    state.jobs["host:1"].pairing_code = "QW34ER";
    state.send_items.clear();
    if (c.listed) state.send_items.push_back(SendListItem{"/home/u/a.txt", ItemKind::File});
    handle_child_line(state, typed, "host:1", "room code: QW34ER");
    EXPECT_TRUE(state.jobs["host:1"].room_ready);
    EXPECT_EQ(status_text(state), c.status);
  }
}

// A request the child refuses before anyone is asked (its disk cannot hold
// it, a name is unsafe) is told by the history alone: the entry names the
// sender and the items' kind as the child told them, says what it knows of
// itself in the run's language, and reads the same from the file.
TEST_F(ChildLines, ARefusedReceiveIsRecordedWithItsSenderAndKind) {
  const test::TempDir dir;
  state.app_data_dir = dir.path();
  state.settings.language.set_text("de");
  state.settings.recv_out.set_text((dir / "inbox").string());
  const std::string folder =
      R"({"peer":"Büro","folders":[{"name":"photos","item_count":1,"total_bytes":9}],)"
      R"("items":[{"name":"photos/a.jpg","kind":"file","size":9}],"total_files":1,"total_bytes":9})";
  const std::string two =
      R"({"peer":"Laptop","items":[{"name":"a.txt","kind":"file","size":0},)"
      R"({"name":"b:c.txt","kind":"file","size":0}],"total_files":2,"total_bytes":0})";
  const std::string no_space = "not enough free space in /inbox: need 9 bytes";
  const struct {
    const char* name;
    std::string key;
    std::string request;  // told before the failure; empty: none told
    std::string failure;
    std::string peer;
    std::string kind;
    std::string title;
    uint64_t bytes;
  } cases[] = {
      {"service, no space, a folder", "lan-recv", folder, lines::format_connection_failed(no_space),
       "Büro", "folder", "photos", 9},
      {"code receive, unsafe name", "recv:1", two,
       "ERROR: unsafe relative path in transfer: \"b:c.txt\"", "Laptop", "batch", "2 个项目", 0},
      // A child that tells nothing of the request: the earlier one's sender
      // is not taken for this one's.
      {"service, nothing told", "lan-recv", "", lines::format_connection_failed(no_space), "",
       "file", translate_ui_text("de", "接收任务"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    if (!c.request.empty()) line(c.key, lines::format_refused_request(c.request));
    line(c.key, c.failure);
    ASSERT_EQ(state.history.size(), 1u);
    const auto stored = read_history_file(dir.path());
    ASSERT_FALSE(stored.empty());
    const HistoryRecord* both[] = {&state.history.back(), &stored.back()};
    for (const HistoryRecord* r : both) {
      EXPECT_EQ(r->outcome, HistoryOutcome::Failed);
      EXPECT_TRUE(r->received());
      EXPECT_EQ(r->peer_name, c.peer);
      EXPECT_EQ(r->kind, c.kind);
      EXPECT_EQ(r->title, c.title);
      EXPECT_EQ(r->total_bytes, c.bytes);
      // Nothing was written: no item names a place on disk.
      for (const auto& item : r->items) EXPECT_TRUE(item.path.empty()) << item.name;
    }
  }
}

}  // namespace
}  // namespace korva::desktop
