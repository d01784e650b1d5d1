/*
 * Checks the desktop's log writers against real files in a temporary directory and against the
 * lines kept in memory. The lifecycle log takes its path once per process and appends stamped
 * lines with the process id. The transfer log is bounded and obeys a shared switch, which also
 * gates the drag-drop file. The fatal error text is checked as a plain string.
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

// The path is shared by the whole process, so the empty path expected here holds only while
// nothing earlier in the same run has set it.
TEST(LifecycleLog, DroppedUntilThePathIsSetThenAppended) {
  TempDir dir;
  write_lifecycle_log("before");  // no path yet: no trace anywhere
  EXPECT_TRUE(lifecycle_log_path().empty());
  init_lifecycle_log(dir.path());
  init_lifecycle_log(dir / "elsewhere");  // a second set has no effect
  const auto path = dir / "logs" / "korva-line-ui-lifecycle.log";
  EXPECT_EQ(lifecycle_log_path(), path);
  write_lifecycle_log("process started; version=1.0.4; exe=/x");
  write_lifecycle_log(std::string("second"));
  const std::string pid = std::to_string(::getpid());
  // regex_match has to cover the whole file, so this also proves that "before" was not kept and
  // written later.
  EXPECT_TRUE(std::regex_match(read_text(path),
                               std::regex(std::string(kStamp) + " \\[ui-lifecycle\\] pid=" + pid +
                                          " process started; version=1\\.0\\.4; exe=/x\n" + kStamp +
                                          " \\[ui-lifecycle\\] pid=" + pid + " second\n")));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

// With 2001 lines the oldest, "1", is dropped.
TEST(TransferLog, KeepsTheNewest2000Lines) {
  TransferLog log(std::make_shared<std::atomic<bool>>(true));
  for (int i = 1; i <= 2001; ++i) append_transfer_log_line(log, std::to_string(i));
  ASSERT_EQ(log.lines().size(), 2000u);
  EXPECT_EQ(log.lines().front(), "2");
  EXPECT_EQ(log.lines().back(), "2001");
}

// The log shares the flag, so storing true later switches on the existing log.
TEST(TransferLog, SwitchGatesMemoryAndDragDropFile) {
  TempDir dir;
  auto enabled = std::make_shared<std::atomic<bool>>(false);
  TransferLog log(enabled);
  append_transfer_log_line(log, "off");
  log_dragdrop_event(log, dir.path(), "dropped while off");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "logs"));

  enabled->store(true);
  log_dragdrop_event(log, dir.path(), "dropped 2 files");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(std::regex_match(
      log.lines()[0], std::regex(std::string(kStamp) + " \\[drag-drop\\] dropped 2 files")));
  // File and memory hold the identical line, stamp included.
  EXPECT_EQ(read_text(dir / "logs" / "korva-line-ui-dragdrop.log"), log.lines()[0] + "\n");
}

TEST(FatalErrorLog, OneLineWithPayloadLocationAndBacktrace) {
  const std::string trace = one_line_backtrace();
  EXPECT_FALSE(trace.empty());
  EXPECT_EQ(trace.find('\n'), std::string::npos);
  EXPECT_EQ(format_panic_message("boom 7", "src/a.cpp:10:5", "f | g"),
            "panic: boom 7; location=src/a.cpp:10:5; backtrace=f | g");
}

}  // namespace
}  // namespace korva::desktop
