/*
 * Follows the log file from before it is opened to its final contents, and checks how a pipe on
 * standard output is resized. Lines emitted before the file is opened are absent from it, later
 * ones land in emission order, and event lines stay out. Both tests touch process-wide state, the
 * installed log and the standard output descriptor; the second puts that descriptor back before it
 * looks at its results.
 */
#include "core/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korva {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log file is process-wide and filled once, so one test walks its life.
TEST(OutputLines, LogFileGetsOrdinaryLinesButNeverEventLines) {
  // mkdtemp replaces the six X's in place, so the template must be a writable string.
  std::string templ = (std::filesystem::temp_directory_path() / "korva-out-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(templ.data()));
  const std::filesystem::path dir = templ;
  const auto first = dir / "first.log";
  const auto second = dir / "second.log";
  // This old text must vanish: the final comparison starts at the first byte of the file, so
  // opening has to truncate it.
  std::ofstream(first) << "previous run\n";

  emit_output_line("before any log file");
  EXPECT_FALSE(write_log_file("dropped\n"));
  open_log_file(first.string());
  EXPECT_TRUE(log_file_installed());
  open_log_file(second.string());  // created, but the first stays
  emit_event_line("REMOTE_IDENTITY_TOKEN\tsecret");
  emit_output_line("ordinary");
  const std::vector<std::string> group = {"group one", "group two"};
  emit_output_lines(group);
  // An empty group writes nothing, not even a blank line; the expected text goes straight from
  // "group two" to "record".
  emit_output_lines({});
  EXPECT_TRUE(write_log_file("record\n"));

  // Lines from many threads stay whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) emit_output_line("thread " + std::to_string(t) + " line");
    });
  }
  for (auto& th : threads) th.join();

  std::string text = slurp(first);
  const std::string head = "logging to " + first.string() + "\nlogging to " + second.string() +
                           "\nordinary\ngroup one\ngroup two\nrecord\n";
  ASSERT_TRUE(text.starts_with(head)) << text;
  std::string rest = text.substr(head.size());
  size_t lines = 0;
  // Each round takes one newline-ended line; 4 threads with 50 lines each give 200.
  for (size_t pos = 0; pos < rest.size();) {
    size_t nl = rest.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = rest.substr(pos, nl - pos);
    EXPECT_TRUE(line.starts_with("thread ") && line.ends_with(" line")) << line;
    ++lines;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, 200u);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_EQ(slurp(second), "");
  std::filesystem::remove_all(dir);
}

// Standard output that is a pipe of the default size is widened for bursts
// of item lines; one its reader sized already is left as it is.
TEST(OutputLines, APipeForStandardOutputIsWidenedUnlessItsReaderSizedIt) {
  // Stays 0 when the limit cannot be read, which leaves only the check that the pipe grew.
  int max = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> max;
  const auto widened = [](int reader_size) {
    int fds[2];
    if (::pipe(fds) != 0) return std::pair{-1, -1};
    // Keeps the real standard output, so that the test's own report goes there again once the pipe
    // is closed.
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return std::pair{-1, -1};
    }
    if (reader_size > 0) ::fcntl(fds[0], F_SETPIPE_SZ, reader_size);
    const int before = ::fcntl(fds[0], F_GETPIPE_SZ);
    ::dup2(fds[1], STDOUT_FILENO);
    widen_output_pipe();
    const int after = ::fcntl(fds[0], F_GETPIPE_SZ);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::pair{before, after};
  };
  const auto [before, after] = widened(0);
  EXPECT_GT(after, before);
  // 1 << 20 is 1048576 bytes, lowered to the system limit when that is smaller.
  EXPECT_GE(after, std::min(max, 1 << 20));
  const auto [sized, kept] = widened(256 << 10);
  EXPECT_EQ(sized, 256 << 10);
  EXPECT_EQ(kept, sized);
}

}  // namespace
}  // namespace korva
