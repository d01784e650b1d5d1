/*
 * Checks how sender plan rows are parsed and how a stream of them becomes one plan and one cancel
 * flag. The first test hands single rows to parse_plan_row; the others send rows down a pipe to
 * read_sender_plan, which answers on a oneshot channel for the plan and a watch channel for the
 * flag. The table test closes the pipe before the reader starts, while the last test keeps it open
 * to see the two phases apart: the plan arrives first, and only then can CANCEL set the flag.
 */
#include "engine/rooms/plan_reader.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base64.hpp"
#include "rooms_test_util.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::rooms {
namespace {

using namespace testing;
using common::TransferItemKind;

// Encoding the path keeps a tab or line break inside it from splitting the row: row("file", "x")
// gives "file", a tab and "eA", without padding.
std::string row(const std::string& word, const std::string& path) {
  return word + "\t" + base64url_encode(path);
}

TEST(SenderPlanRow, ReadsItemsAndControlRows) {
  struct Case {
    std::string row;
    std::string expect;  // "kind:path", "end", "quit" or the error text
  };
  // The malformed paths vary "eA", the encoding of "x". In "eB" the last character sets a bit that
  // belongs to no byte, so it is refused rather than read as a second spelling of "x".
  const std::vector<Case> cases = {
      {row("file", "/tmp/a b.txt"), "1:/tmp/a b.txt"},
      {row("text", "/t/note.txt"), "3:/t/note.txt"},
      {row("image", "/i/p\xC3\xA9.png"), "4:/i/p\xC3\xA9.png"},
      {"image\t", "4:"},  // empty path: the manifest decides
      {".", "end"},
      {"QUIT", "quit"},
      {" QUIT", "invalid sender plan row"},  // nothing is trimmed
      {"CANCEL", "invalid sender plan row"},
      {"file", "invalid sender plan row"},
      {"FILE\t" + base64url_encode(std::string("x")), "unknown sender plan item kind FILE"},
      {"folder\t" + base64url_encode(std::string("x")), "unknown sender plan item kind folder"},
      {"file\teA=", "invalid encoded sender path"},
      {"file\teA\t", "invalid encoded sender path"},  // a second tab
      {"file\te+", "invalid encoded sender path"},
      {"file\teB", "invalid encoded sender path"},    // non-zero unused bits
      {"file\tY", "invalid encoded sender path"},     // a length no encoding makes
      {"bogus\teA=", "invalid encoded sender path"},  // the encoding is judged first
      {"file\t" + base64url_encode(std::string("\xFF\xFE")), "sender path is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::string got;
    try {
      PlanRow r = parse_plan_row(c.row);
      if (std::holds_alternative<PlanEnd>(r)) {
        got = "end";
      } else if (std::holds_alternative<PlanQuit>(r)) {
        got = "quit";
      } else {
        const auto& e = std::get<common::SendEntry>(r);
        // The kind is compared by number, so the table also pins the enumerators' values: 1 for
        // file, 3 for text, 4 for image.
        got = std::to_string(static_cast<int>(e.kind)) + ":" + e.path.string();
      }
    } catch (const Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.expect);
  }
}

struct PlanRun {
  std::string plan_error;  // "" when a plan arrived
  size_t items = 0;
  bool cancel_closed = false;
  bool cancelled = false;
};

// Feeds `input` on a pipe to read_sender_plan, closes the pipe (unless
// `keep_open`) and reports what came over the plan channel and the flag.
PlanRun run_reader(const std::string& input) {
  Pipe pipe;
  // The whole input is written before anything reads it, so it has to fit in the kernel's pipe
  // buffer.
  pipe.write(input);
  // End of input is what lets the reader finish when no CANCEL comes; with the pipe open it would
  // go on watching and the await below would not return.
  pipe.close_write();
  return run([](int fd) -> Task<PlanRun> {
    auto [plan_tx, plan_rx] = make_oneshot<PlanResult>();
    auto [cancel_tx, cancel_rx] = make_watch(false);
    co_await read_sender_plan(std::move(plan_tx), std::move(cancel_tx), fd);
    PlanRun out;
    PlanResult result = co_await plan_rx.wait();
    if (auto* e = std::get_if<Error>(&result)) {
      out.plan_error = e->full_text();
    } else {
      out.items = std::get<SenderPlan>(result).size();
    }
    // The watch keeps its last value after its sender is gone. The sender was moved into the
    // reader, so a closed channel shows that the reader let go of it.
    out.cancelled = cancel_rx.borrow();
    out.cancel_closed = cancel_rx.is_closed();
    co_return out;
  }(pipe.fds[0]));
}

TEST(SenderPlanReader, PlansQuitsAndCancels) {
  const std::string a = row("file", "/a");
  const std::string b = row("text", "/b");
  struct Case {
    std::string input;
    std::string error;
    size_t items;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {a + "\n.\n", "", 1, false},
      {a + "\r\n" + b + "\n", "", 2, false},     // end of input ends the plan
      {a + "\n.\n  CANCEL \n", "", 1, true},     // blanks around CANCEL
      {a + "\n.\nQUIT\nCANCEL\n", "", 1, true},  // QUIT after the plan is ignored
      {a + "\n.\nnot a command\n", "", 1, false},
      {".\n", "sender did not select any files", 0, false},
      {"", "sender did not select any files", 0, false},
      {a + "\nQUIT\n", "sender closed the room", 0, false},
      {a + "\nCANCEL\n.\n", "invalid sender plan row", 0, false},
      {a + "\nfile\tx=\n" + b + "\n.\n", "invalid encoded sender path", 0, false},
      {a + "\n\xFF\n", "read sender plan: ", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    PlanRun r = run_reader(c.input);
    if (c.error.empty()) {
      EXPECT_EQ(r.plan_error, "");
      EXPECT_EQ(r.items, c.items);
    } else {
      // Only the start is compared, because "read sender plan: " is followed by a cause that the
      // table leaves open. The item count is not looked at for these rows.
      EXPECT_EQ(r.plan_error.substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(r.cancelled, c.cancelled);
    EXPECT_TRUE(r.cancel_closed);
  }
}

TEST(SenderPlanReader, PrintsItsLinesAndWaitsForCancelAfterThePlan) {
  test::StdoutCapture capture;
  Pipe pipe;
  auto [plan_tx, plan_rx] = make_oneshot<PlanResult>();
  auto [cancel_tx, cancel_rx] = make_watch(false);
  // Spawned rather than awaited, so that the test can write to the pipe while the reader runs.
  auto task =
      spawn_with_context(test_runtime().executor(),
                         read_sender_plan(std::move(plan_tx), std::move(cancel_tx), pipe.fds[0]));
  pipe.write(row("file", "/x") + "\n" + row("image", "/y") + "\n.\n");
  // The write end is still open here, so it is the "." row that completes the plan, not the end of
  // input.
  auto result = run(plan_rx.wait());
  ASSERT_TRUE(std::holds_alternative<SenderPlan>(result));
  const auto& plan = std::get<SenderPlan>(result);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[1].kind, TransferItemKind::Image);
  EXPECT_EQ(plan[1].path, "/y");
  EXPECT_TRUE(capture.wait_for("sender plan received: 2 selected items", 2s));
  EXPECT_EQ(capture.count_containing("waiting for sender file selection..."), 1u);

  // Still watching: the flag changes only with CANCEL.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(task.is_finished());
  EXPECT_FALSE(cancel_rx.borrow());
  // The pipe stays open after this too, so the join returns only if CANCEL by itself ends the
  // reader. Joining first also settles the flag before it is read.
  pipe.write("CANCEL\n");
  run(task.join());
  EXPECT_TRUE(cancel_rx.borrow());
}

}  // namespace
}  // namespace korva::engine::rooms
