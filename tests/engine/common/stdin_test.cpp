#include "engine/common/stdin.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "support/stdin_pipe.hpp"

namespace korva::engine::common {
namespace {

using test::Pipe;

// Every line up to end of input, or "<error>" for a read error.
std::vector<std::string> read_all_lines(Runtime& rt, int fd) {
  return rt.block_on([](int fd) -> Task<std::vector<std::string>> {
    StdinLineReader reader(co_await asio::this_coro::executor, fd);
    std::vector<std::string> lines;
    try {
      while (auto line = co_await reader.next_line()) lines.push_back(*line);
    } catch (const Error&) {
      lines.push_back("<error>");
    }
    co_return lines;
  }(fd));
}

TEST(StdinLineReader, SplitsLines) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::string long_line(20000, 'x');
  const std::vector<Case> cases = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},  // the last line needs no "\n"
      {"\n\n", {"", ""}},
      {"a\r\r\n", {"a\r"}},  // only one "\r" goes
      {"x\ry\n", {"x\ry"}},
      {long_line + "\nz", {long_line, "z"}},
      {"ok\n\xff\xfe\nlater\n", {"ok", "<error>"}},
      {"caf\xc3\xa9\n", {"caf\xc3\xa9"}},
  };
  Runtime rt(2);
  for (const auto& c : cases) {
    Pipe p;
    std::thread writer([&] {
      p.write(c.input);
      p.close_write();
    });
    EXPECT_EQ(read_all_lines(rt, p.fds[0]), c.lines) << c.input.substr(0, 20);
    writer.join();
  }
}

TEST(StdinLineReader, ReadsFromARegularFile) {
  char path[] = "/tmp/korva-stdin-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = "one\ntwo";
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  Runtime rt(1);
  EXPECT_EQ(read_all_lines(rt, fd), (std::vector<std::string>{"one", "two"}));
  ::close(fd);
  ::unlink(path);
}

// What the reading side of the cancel flag sees once the watcher ended.
struct WatchOutcome {
  bool value = false;
  bool changed = false;  // false: the writing side went away without a change
};

WatchOutcome watch(Runtime& rt, int fd) {
  return rt.block_on([](int fd) -> Task<WatchOutcome> {
    auto [tx, rx] = make_watch<bool>(false);
    auto ex = co_await asio::this_coro::executor;
    auto handle = spawn_with_context(ex, [](int fd, WatchSender<bool> tx) -> Task<void> {
      StdinLineReader reader(co_await asio::this_coro::executor, fd);
      co_await watch_stdin_cancel(reader, std::move(tx));
    }(fd, std::move(tx)));
    WatchOutcome out;
    out.changed = co_await rx.changed();
    out.value = rx.borrow();
    co_await handle.join();
    co_return out;
  }(fd));
}

TEST(WatchStdinCancel, OnlyTrimmedCancelSetsTheFlag) {
  struct Case {
    std::string input;
    bool cancelled;
  };
  const Case cases[] = {
      {"  CANCEL\r\n", true},
      {"\t CANCEL \xe3\x80\x80\n", true},  // Unicode white space (U+3000) trimmed too
      {"QUIT\nfoo\nCANCEL\n", true},
      {"CANCEL", true},
      {"cancel\n", false},
      {"CANCEL now\n", false},
      {"", false},
      {"QUIT\n", false},
      // A line that is not UTF-8 ends the watcher before a later CANCEL.
      {"\xff\nCANCEL\n", false},
  };
  Runtime rt(2);
  for (const auto& c : cases) {
    Pipe p;
    p.write(c.input);
    p.close_write();
    auto out = watch(rt, p.fds[0]);
    EXPECT_EQ(out.value, c.cancelled) << c.input;
    EXPECT_EQ(out.changed, c.cancelled) << c.input;
  }
}

TEST(WatchStdinCancel, CancelWithNobodyListeningStoresNothing) {
  Runtime rt(1);
  Pipe p;
  p.write("CANCEL\n");
  p.close_write();
  // The watcher holds the only side left: its send must find no receiver.
  auto result = rt.block_on([](int fd) -> Task<bool> {
    auto [tx, rx] = make_watch<bool>(false);
    { auto drop = std::move(rx); }
    StdinLineReader reader(co_await asio::this_coro::executor, fd);
    co_await watch_stdin_cancel(reader, std::move(tx));
    // The line was consumed: nothing more to read.
    co_return !(co_await reader.next_line()).has_value();
  }(p.fds[0]));
  EXPECT_TRUE(result);
}

TEST(WatchStdinCancel, LeavesLaterLinesForTheNextReader) {
  // A reader handed on after "CANCEL" (host mode's plan reader hands its
  // reader to the watcher) loses nothing that followed.
  Runtime rt(1);
  Pipe p;
  p.write("x\nCANCEL\nafter\n");
  p.close_write();
  auto next = rt.block_on([](int fd) -> Task<std::optional<std::string>> {
    auto [tx, rx] = make_watch<bool>(false);
    StdinLineReader reader(co_await asio::this_coro::executor, fd);
    co_await watch_stdin_cancel(reader, std::move(tx));
    EXPECT_TRUE(rx.borrow());
    co_return co_await reader.next_line();
  }(p.fds[0]));
  EXPECT_EQ(next, "after");
}

}  // namespace
}  // namespace korva::engine::common
