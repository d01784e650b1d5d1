/*
 * Checks the desktop's logs: the lifecycle file, the transfer log in memory, the drag-and-drop
 * file, the panic line, the line limiter and rotation by size. Files are written in a temporary
 * directory and read back whole, so an extra or missing line fails the test. The limiter is given
 * its times as arguments and needs no waiting.
 */
#include "desktop/base/files/logs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

using test::read_text;
using test::TempDir;

constexpr const char* kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})";

TEST(LifecycleLog, DroppedUntilThePathIsSetThenAppended) {
  TempDir dir;
  // The log path is shared by the whole process and can be set once, so this write has to come
  // before init_lifecycle_log.
  write_lifecycle_log("before");  // no path yet: no trace anywhere
  EXPECT_TRUE(lifecycle_log_path().empty());
  init_lifecycle_log(dir.path());
  init_lifecycle_log(dir / "elsewhere");  // a second set has no effect
  const auto path = dir / "logs" / "korva-line-ui-lifecycle.log";
  EXPECT_EQ(lifecycle_log_path(), path);
  write_lifecycle_log("process started; version=1.0.4; exe=/x");
  write_lifecycle_log(std::string("second"));
  const std::string pid = std::to_string(::getpid());
  // regex_match must cover the whole file, so it holds exactly these two lines and nothing of
  // "before".
  EXPECT_TRUE(std::regex_match(read_text(path),
                               std::regex(std::string(kStamp) + " \\[ui-lifecycle\\] pid=" + pid +
                                          " process started; version=1\\.0\\.4; exe=/x\n" + kStamp +
                                          " \\[ui-lifecycle\\] pid=" + pid + " second\n")));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(TransferLog, KeepsTheNewest2000Lines) {
  TransferLog log(std::make_shared<std::atomic<bool>>(true));
  // One line more than the limit: "1" is pushed out and "2" becomes the oldest.
  for (int i = 1; i <= 2001; ++i) append_transfer_log_line(log, std::to_string(i));
  ASSERT_EQ(log.lines().size(), 2000u);
  EXPECT_EQ(log.lines().front(), "2");
  EXPECT_EQ(log.lines().back(), "2001");
}

TEST(TransferLog, SwitchGatesMemoryAndDragDropFile) {
  TempDir dir;
  // The switch is shared with the log, so flipping it later takes effect on the existing object.
  auto enabled = std::make_shared<std::atomic<bool>>(false);
  TransferLog log(enabled);
  append_transfer_log_line(log, "off");
  log_dragdrop_event(log, dir.path(), "dropped while off");
  EXPECT_TRUE(log.lines().empty());
  // With the switch off, not even the logs folder is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "logs"));

  enabled->store(true);
  log_dragdrop_event(log, dir.path(), "dropped 2 files");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(std::regex_match(
      log.lines()[0], std::regex(std::string(kStamp) + " \\[drag-drop\\] dropped 2 files")));
  // Memory and file get the same line, with the same time stamp.
  EXPECT_EQ(read_text(dir / "logs" / "korva-line-ui-dragdrop.log"), log.lines()[0] + "\n");
}

TEST(FatalErrorLog, OneLineWithPayloadLocationAndBacktrace) {
  const std::string trace = one_line_backtrace();
  EXPECT_FALSE(trace.empty());
  EXPECT_EQ(trace.find('\n'), std::string::npos);
  EXPECT_EQ(format_panic_message("boom 7", "src/a.cpp:10:5", "f | g"),
            "panic: boom 7; location=src/a.cpp:10:5; backtrace=f | g");
}

TEST(LogLineLimiter, HoldsBackBeyondTheBudgetAndSaysHowMany) {
  using namespace std::chrono_literals;
  LogLineLimiter limiter(3, 1min, "nearby device panel");
  const LogLineLimiter::Clock::time_point t0{};
  const auto lines = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("line " + std::to_string(i));
    return out;
  };
  EXPECT_EQ(limiter.pass(lines(0, 2), t0 + 1s), lines(0, 2));
  EXPECT_EQ(limiter.pass(lines(2, 1000), t0 + 30s), lines(2, 3));
  // The period began with the first call at 1 s, so at 60 s only 59 s have gone by.
  EXPECT_TRUE(limiter.pass({}, t0 + 60s).empty());  // still the first period
  // The next period names what was held back, even when it brings no lines.
  EXPECT_EQ(limiter.pass({}, t0 + 62s),
            std::vector<std::string>{"997 nearby device panel lines not logged"});
  EXPECT_EQ(limiter.pass(lines(0, 5), t0 + 70s), lines(0, 3));
  EXPECT_EQ(limiter.pass(lines(0, 1), t0 + 125s),
            (std::vector<std::string>{"2 nearby device panel lines not logged", "line 0"}));
}

// Both desktop logs stop growing: past the size they start afresh, and only
// the previous file is kept.
TEST(DesktopLogs, RotatedBySize) {
  TempDir dir;
  const auto dragdrop = dir / "logs" / std::string(kDragDropLogName);
  // Exactly the limit, which already causes rotation at the next append.
  const std::string full(kLogRotateBytes, 'x');
  test::write_text(dragdrop, full);
  append_dragdrop_log(dir.path(), "after");
  EXPECT_EQ(read_text(dragdrop), "after\n");
  EXPECT_EQ(std::filesystem::file_size(dragdrop.string() + ".1"), full.size());
  test::write_text(dragdrop, full + "second");
  append_dragdrop_log(dir.path(), "third");
  EXPECT_EQ(read_text(dragdrop), "third\n");
  // The extra 6 bytes are "second", which shows that the earlier .1 file was replaced and not
  // added to.
  EXPECT_EQ(std::filesystem::file_size(dragdrop.string() + ".1"), full.size() + 6);
  // Below the size nothing moves.
  append_dragdrop_log(dir.path(), "fourth");
  EXPECT_EQ(read_text(dragdrop), "third\nfourth\n");
}

}  // namespace
}  // namespace korva::desktop
