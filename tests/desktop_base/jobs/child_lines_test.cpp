// Routing of child lines on the UI thread: what the dispatcher handles itself
// and what it hands to the jobs.
#include "desktop/base/jobs/child_lines.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "core/base64.hpp"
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
  const auto saved = [](const std::string& kind, const std::string& name,
                        const std::filesystem::path& at) {
    return lines::format_saved_item({kind, name, at.string()});
  };
  const struct {
    std::string line;
    std::optional<uint64_t> size;
  } cases[] = {
      {saved("file", "a.txt", file), 5},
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

}  // namespace
}  // namespace korva::desktop
