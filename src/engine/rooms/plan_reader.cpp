/*
 * Turns input lines into one sender plan and hands the plan, or the first error, to whoever waits
 * for it, exactly once. read_sender_plan owns the line reader, read_plan_rows draws lines from it,
 * and parse_plan_row judges each. An error ends the work at once; after a good plan the same
 * reader object goes on to the cancel watch, so both phases take one input in order.
 */
#include "engine/rooms/plan_reader.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/base64.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "engine/common/stdin.hpp"
#include "lines/lines.hpp"

namespace korva::engine::rooms {

PlanRow parse_plan_row(std::string_view row) {
  if (row == lines::kPlanEnd) return PlanEnd{};
  if (row == lines::kQuit) return PlanQuit{};
  // Only the first tab splits the row: "file\tYS50eHQ" gives the word "file" and the path "a.txt".
  const size_t tab = row.find('\t');
  if (tab == std::string_view::npos) throw Error("invalid sender plan row");
  const std::string_view word = row.substr(0, tab);
  std::vector<uint8_t> bytes;
  try {
    bytes = base64url_decode(row.substr(tab + 1));
  } catch (const std::exception& e) {
    throw Error::wrap("invalid encoded sender path", e);
  }
  const std::string path(bytes.begin(), bytes.end());
  // The kind is checked last, so a row with both a bad path and an unknown word reports the path.
  if (!is_valid_utf8(path)) throw Error("sender path is not UTF-8");
  common::SendEntry entry;
  entry.path = std::filesystem::path(path);
  if (word == "file") {
    entry.kind = common::TransferItemKind::File;
  } else if (word == "text") {
    entry.kind = common::TransferItemKind::Text;
  } else if (word == "image") {
    entry.kind = common::TransferItemKind::Image;
  } else {
    throw Error("unknown sender plan item kind " + std::string(word));
  }
  return entry;
}

namespace {

// The plan rows up to "." or the end of input.
Task<SenderPlan> read_plan_rows(common::StdinLineReader& reader) {
  SenderPlan plan;
  while (true) {
    std::optional<std::string> line;
    try {
      line = co_await reader.next_line();
    } catch (const std::exception& e) {
      throw Error::wrap("read sender plan", e);
    }
    // End of input closes the plan just as "." does, keeping the rows read so far.
    if (!line) break;
    PlanRow row = parse_plan_row(*line);
    if (std::holds_alternative<PlanEnd>(row)) break;
    // QUIT drops the rows already collected, since the throw leaves before plan is returned.
    if (std::holds_alternative<PlanQuit>(row)) throw Error("sender closed the room");
    plan.push_back(std::get<common::SendEntry>(std::move(row)));
  }
  if (plan.empty()) throw Error("sender did not select any files");
  co_return plan;
}

}  // namespace

Task<void> read_sender_plan(OneShotSender<PlanResult> plan, WatchSender<bool> cancel, int fd) {
  auto ex = co_await asio::this_coro::executor;
  common::StdinLineReader reader(ex, fd);
  emit_output_line("waiting for sender file selection...");
  std::optional<SenderPlan> rows;
  std::optional<Error> failure;
  try {
    rows = co_await read_plan_rows(reader);
  } catch (const std::exception& e) {
    failure = Error::from(e);
  }
  if (failure) {
    // The cancel flag's writer goes with this frame, closing the channel.
    plan.send(PlanResult(std::in_place_index<1>, std::move(*failure)));
    co_return;
  }
  emit_output_line("sender plan received: " + std::to_string(rows->size()) + " selected items");
  plan.send(PlanResult(std::in_place_index<0>, std::move(*rows)));
  co_await common::watch_stdin_cancel(reader, std::move(cancel));
}

}  // namespace korva::engine::rooms
