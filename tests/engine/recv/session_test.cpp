#include "engine/recv/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "core/attempt.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "engine/common/kinds.hpp"
#include "engine/recv/mode.hpp"
#include "engine/recv/partials_entry.hpp"
#include "engine/recv/recv_fixture.hpp"
#include "engine/recv/storage.hpp"
#include "lines/lines.hpp"
#include "support/byte_pattern.hpp"

namespace korva::engine::recv::testing {
namespace {

using common::TransferItemKind;
using transfer::WireItem;
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string marked_name(std::string name) { return name + '\x1f'; }

auto no_adjust = [](ReceiveSettings&) {};

// The header of a one-item batch.
std::vector<WireItem> one(const WireItem& item) { return std::vector<WireItem>(1, item); }

// Offers the batch and expects the receiver to take it in confirmed mode.
// (No temporary object in the call: g++ 12 may destroy one in a co_await
// twice.)
Task<void> offer_confirmed(SenderSide& s, const std::vector<WireItem>& items,
                           const char* sender = "T") {
  const auto header_bytes = transfer::encode_header(marked_name(sender), items);
  co_await s.write(header_bytes);
  co_await s.expect_tag("CAP3");
}
Task<void> offer_confirmed(SenderSide& s, const WireItem& item) {
  const auto items = one(item);
  co_await offer_confirmed(s, items);
}

// The sender's end: its stream finished, the receiver's verdict as
// expected, the connection closed.
Task<void> end_expecting(SenderSide& s, Frames& frames, const char* verdict) {
  co_await s.stream.send.finish();
  EXPECT_EQ(co_await frames.final_verdict(s), verdict);
  s.connection.close(0, "done");
}

TEST(SenderName, Cleaning) {
  struct Case {
    std::string raw, expected;
  };
  std::string long_name = "ab\x01" + std::string(77, 'x');
  const Case cases[] = {
      {"\x1f", ""},
      {"  Laptop \x1f\x1f", "Laptop"},
      {long_name, "ab" + std::string(61, 'x')},
      {"a\xc2\x85"
       "b",
       "ab"},  // U+0085 is a control character
      {"\xe5\xb7\xa5\xe4\xbd\x9c", "\xe5\xb7\xa5\xe4\xbd\x9c"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_sender_name(c.raw), c.expected) << c.raw;
}

TEST(IncomingSummary, FolderCountsAndKeyOrder) {
  std::vector<WireItem> items = {
      dir_item("docs"),
      {TransferItemKind::File, "docs/x", 10, {}},
      dir_item("docs/sub"),
      {TransferItemKind::File, "docs/sub/y", 5, {}},
      {TransferItemKind::Text, "note.txt", 3, {}},
  };
  EXPECT_EQ(incoming_request_folder_json(items),
            R"([{"item_count":3,"name":"docs","total_bytes":15}])");
  EXPECT_EQ(incoming_request_summary(items, "Phone"),
            R"({"folders":[{"item_count":3,"name":"docs","total_bytes":15}],)"
            R"("items":[{"kind":"file","name":"docs/x","size":10},)"
            R"({"kind":"file","name":"docs/sub/y","size":5},)"
            R"({"kind":"text","name":"note.txt","size":3}],)"
            R"("peer":"Phone","total_bytes":18,"total_files":2})");
}

TEST(IncomingSummary, FolderBytesSaturate) {
  std::vector<WireItem> items = {dir_item("d"),
                                 {TransferItemKind::File, "d/a", UINT64_MAX - 1, {}},
                                 {TransferItemKind::File, "d/b", 5, {}}};
  auto folders = parse_json(incoming_request_folder_json(items), "folders");
  EXPECT_EQ(folders[0]["total_bytes"].get<uint64_t>(), UINT64_MAX);
}

// Runs over real endpoints on loopback.
class ReceiveSessionTest : public RecvSessionTest {};

TEST_F(ReceiveSessionTest, ConfirmedModeStoresItemsWithResumeAndProgressFrames) {
  const std::string big(3 * 1048576 + 700 * 1024, 'b');
  const std::string alpha = "alpha";
  const std::string empty;
  const std::vector<WireItem> items = {dir_item("folder"), file_item("folder/a.txt", "alpha"),
                                       file_item("empty", ""), file_item("big.bin", big)};
  Frames frames;
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await offer_confirmed(s, items, "Tester");
        for (uint32_t i : {1u, 2u, 3u}) {
          const uint64_t offset = co_await frames.resume_of(s, i);
          EXPECT_EQ(offset, 0u);
          const std::string& body = i == 1 ? alpha : i == 2 ? empty : big;
          co_await s.write(std::string_view(body));
        }
        co_await end_expecting(s, frames, "OKAY");
      },
      no_adjust);
  ASSERT_FALSE(error) << error->full_text();
  ASSERT_TRUE(std::holds_alternative<ReceiveCompleted>(*outcome));
  EXPECT_TRUE(std::get<ReceiveCompleted>(*outcome).all_hashes_matched);
  // No resume frame for the folder; every item with a body ends on its size,
  // and frames while an item grows are at least 256 KiB apart.
  EXPECT_FALSE(frames.resume.contains(0));
  for (uint32_t i : {1u, 2u, 3u}) {
    const auto& p = frames.progress[i];
    ASSERT_FALSE(p.empty()) << i;
    EXPECT_EQ(p.back(), items[i].size) << i;
    for (size_t k = 1; k + 1 < p.size(); ++k) EXPECT_GE(p[k] - p[k - 1], 262144u);
  }
  EXPECT_GE(frames.progress[3].size(), 2u);
  // An item's frames never come before the last frame of the one before it.
  EXPECT_TRUE(std::is_sorted(frames.progress_order.begin(), frames.progress_order.end()));
  EXPECT_EQ(read_all(dir / "folder" / "a.txt"), "alpha");
  EXPECT_EQ(read_all(dir / "big.bin"), big);
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_TRUE(fs::is_empty(dir / ".korvaline-partials"));
  EXPECT_EQ(out.count_containing("saved item: folder\tfolder\t"), 1u);
  EXPECT_EQ(out.count_containing("batch manifest: 3 files, 3 payloads, 4 entries, "), 1u);
  EXPECT_EQ(out.count_containing("all item hashes match -> OK (hash matches)"), 1u);
  EXPECT_EQ(out.count_containing("sender closed: conn="), 1u);
}

// A sender that pauses mid-body until it hears how far the receiver got:
// every block stored is reported while the receiver waits for more bytes,
// not only once the next block arrives.
TEST_F(ReceiveSessionTest, StoredBlocksAreReportedWhileTheSenderPauses) {
  constexpr size_t kMiB = 1048576;
  const std::string big(3 * kMiB, 'p');
  const std::vector<WireItem> items = {file_item("paused.bin", big)};
  Frames frames;
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await offer_confirmed(s, items, "Tester");
        EXPECT_EQ(co_await frames.resume_of(s, 0), 0u);
        co_await s.write(std::string_view(big).substr(0, 2 * kMiB));
        while (frames.progress[0].empty() || frames.progress[0].back() < 2 * kMiB) {
          co_await frames.next(s);
        }
        co_await s.write(std::string_view(big).substr(2 * kMiB));
        co_await end_expecting(s, frames, "OKAY");
      },
      no_adjust);
  ASSERT_FALSE(error) << error->full_text();
  EXPECT_EQ(frames.progress[0].back(), big.size());
  EXPECT_EQ(read_all(dir / "paused.bin"), big);
}

// Many items are prepared and announced ahead of the one being read, in
// batches that run side by side. One that cannot be prepared ends the
// transfer once it is reached: every item before it is saved, and none after
// it is announced.
TEST_F(ReceiveSessionTest, AnItemThatCannotBePreparedEndsTheTransferWhereItIsReached) {
  constexpr uint32_t kItems = 700;
  constexpr uint32_t kBroken = 500;
  std::vector<WireItem> items;
  std::vector<std::string> bodies;
  for (uint32_t i = 0; i < kItems; ++i) {
    bodies.push_back("body of " + std::to_string(i));
    items.push_back(file_item("f" + std::to_string(i), bodies.back()));
  }
  // A folder with something in it stands where the broken item's partial
  // file goes, and every name it could be set aside under is taken.
  const fs::path broken_part = partial_paths(dir.path(), dir / items[kBroken].path,
                                             items[kBroken].size, items[kBroken].sha256)
                                   .part();
  fs::create_directories(broken_part / "kept");
  for (int n = 0; n < kAsideNames; ++n) {
    fs::create_directories(broken_part.native() + ".aside" +
                           (n > 0 ? "." + std::to_string(n) : "") + "/kept");
  }
  Frames frames;
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await offer_confirmed(s, items);
        for (uint32_t i = 0; i < kBroken; ++i) {
          const uint64_t offset = co_await frames.resume_of(s, i);
          EXPECT_EQ(offset, 0u);
          co_await s.write(std::string_view(bodies[i]));
        }
        // Every frame until the receiver ends the stream.
        for (;;) {
          auto more = co_await attempt(frames.next(s));
          if (!more || frames.verdict) break;
        }
      },
      no_adjust);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->full_text(),
            "open resumable partial " + broken_part.string() + ": File exists");
  for (uint32_t i = 0; i < kBroken; ++i) {
    ASSERT_EQ(read_all(dir / items[i].path), bodies[i]) << i;
  }
  for (uint32_t i = kBroken; i < kItems; ++i) {
    EXPECT_FALSE(frames.resume.contains(i)) << i;
    EXPECT_FALSE(fs::exists(dir / items[i].path)) << i;
  }
}

TEST_F(ReceiveSessionTest, HashMismatchNeverLeavesTheFinalNameAndVerdictFails) {
  for (bool capable : {true, false}) {
    const std::vector<WireItem> items = {file_item("good.txt", "good"),
                                         file_item("bad.txt", "expected")};
    Frames frames;
    auto [outcome, error] = exchange(
        [&](SenderSide& s) -> Task<void> {
          const auto header_bytes =
              transfer::encode_header(capable ? marked_name("T") : "T", items);
          co_await s.write(header_bytes);
          co_await s.expect_tag(capable ? "CAP3" : "ACPT");
          if (capable) co_await frames.resume_of(s, 0);
          co_await s.write("good");
          if (capable) co_await frames.resume_of(s, 1);
          co_await s.write("EXPECTED");  // same size, other bytes
          co_await end_expecting(s, frames, "FAIL");
        },
        no_adjust);
    ASSERT_FALSE(error) << error->full_text();
    EXPECT_FALSE(std::get<ReceiveCompleted>(*outcome).all_hashes_matched);
    EXPECT_EQ(read_all(dir / "good.txt"), "good");
    EXPECT_FALSE(fs::exists(dir / "bad.txt"));
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_TRUE(e.path().filename() == "good.txt" || e.path().filename() == ".korvaline-partials")
          << e.path();
    }
    if (fs::exists(dir / ".korvaline-partials")) {
      EXPECT_TRUE(fs::is_empty(dir / ".korvaline-partials"));
    }
    EXPECT_EQ(out.count_containing("item hash mismatch: bad.txt"), capable ? 1u : 2u);
    fs::remove_all(dir / "good.txt");
  }
}

// Hundreds of small bodies in one folder are saved by several jobs side by
// side; what is reported still follows the items' order, and a body that
// does not match is left out wherever it falls.
TEST_F(ReceiveSessionTest, ManySmallBodiesAreSavedAndReportedInTheirOrder) {
  constexpr uint32_t kFiles = 600;
  constexpr uint32_t kBad = 301;
  std::vector<WireItem> items = {dir_item("many")};
  std::vector<std::string> bodies(kFiles + 1);
  for (uint32_t i = 1; i <= kFiles; ++i) {
    bodies[i] = fmt::format("{:04}", i);
    items.push_back(file_item(fmt::format("many/{:04}.txt", i), bodies[i]));
  }
  Frames frames;
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await offer_confirmed(s, items);
        for (uint32_t i = 1; i <= kFiles; ++i) {
          co_await frames.resume_of(s, i);
          const std::string body = i == kBad ? std::string("XXXX") : bodies[i];
          co_await s.write(std::string_view(body));
        }
        co_await end_expecting(s, frames, "FAIL");
      },
      no_adjust);
  ASSERT_FALSE(error) << error->full_text();
  EXPECT_FALSE(std::get<ReceiveCompleted>(*outcome).all_hashes_matched);
  EXPECT_TRUE(std::is_sorted(frames.progress_order.begin(), frames.progress_order.end()));
  std::vector<std::string> saved;
  for (const auto& line : out.lines()) {
    if (line.starts_with("saved item: file\tmany/")) saved.push_back(line.substr(17, 13));
  }
  std::vector<std::string> expected;
  for (uint32_t i = 1; i <= kFiles; ++i) {
    if (i != kBad) expected.push_back(fmt::format("many/{:04}.txt", i));
  }
  EXPECT_EQ(saved, expected);
  for (uint32_t i = 1; i <= kFiles; ++i) {
    const fs::path file = dir / "many" / fmt::format("{:04}.txt", i);
    if (i == kBad) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(read_all(file), bodies[i]) << i;
    }
  }
  EXPECT_EQ(out.count_containing("item hash mismatch: many/0301.txt"), 1u);
}

TEST_F(ReceiveSessionTest, ResumesFromTheBestCheckpoint) {
  const std::string body(3 * 1048576, 'r');
  const auto item = file_item("resume.bin", body);
  const fs::path dest = dir / "resume.bin";
  {
    auto prepared = prepare_resumable_file(dir.path(), dest, body.size(), item.sha256);
    prepared.file.write_all(bytes_of(std::string_view(body).substr(0, 1048576 + 99)));
    checkpoint_item(prepared, body.size(), item.sha256, 1048576);
    abandon_item(prepared);
  }
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await offer_confirmed(s, item);
        co_await s.expect_tag("RSM3");
        const auto frame = co_await s.read_frame_body();
        EXPECT_EQ(frame.second, 1048576u);
        co_await s.write(std::string_view(body).substr(frame.second));
        co_await s.stream.send.finish();
        std::string tag;
        while (true) {
          tag = co_await s.read_tag();
          if (tag != "PRG3") break;
          co_await s.read_frame_body();
        }
        EXPECT_EQ(tag, "OKAY");
        s.connection.close(0, "done");
      },
      no_adjust);
  ASSERT_FALSE(error) << error->full_text();
  EXPECT_EQ(read_all(dest), body);
}

// A body that ends early keeps every block written, checkpointed: its retry
// asks for none of them again, however far apart checkpoints are taken while
// the body grows.
TEST_F(ReceiveSessionTest, ABodyEndedEarlyResumesAfterEveryBlockWritten) {
  const auto bytes = test::pattern(8 * 1048576, 7);
  const std::string body(bytes.begin(), bytes.end());
  const auto item = file_item("kept.bin", body);
  const size_t written = 4 * 1048576;  // whole blocks; the bytes after them were read only
  const auto header_bytes = transfer::encode_header(marked_name("T"), one(item));
  auto [outcome1, error1] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await s.write(header_bytes);
        co_await s.expect_tag("CAP3");
        co_await s.expect_tag("RSM3");
        co_await s.read_frame_body();
        co_await s.write(std::string_view(body).substr(0, written + 4096));
        co_await s.stream.send.finish();
        co_await s.connection.closed();
      },
      no_adjust);
  ASSERT_TRUE(error1);
  EXPECT_EQ(error1->full_text(), "stream ended early at 4198400/8388608 bytes for kept.bin");
  ASSERT_FALSE(fs::exists(dir / "kept.bin"));

  auto [outcome2, error2] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await s.write(header_bytes);
        co_await s.expect_tag("CAP3");
        co_await s.expect_tag("RSM3");
        const auto frame = co_await s.read_frame_body();
        EXPECT_EQ(frame.second, written);
        co_await s.write(std::string_view(body).substr(frame.second));
        co_await s.stream.send.finish();
        std::string tag;
        do {
          tag = co_await s.read_tag();
          if (tag == "PRG3") co_await s.read_frame_body();
        } while (tag == "PRG3");
        EXPECT_EQ(tag, "OKAY");
        s.connection.close(0, "done");
      },
      no_adjust);
  ASSERT_FALSE(error2) << error2->full_text();
  EXPECT_EQ(read_all(dir / "kept.bin"), body);
}

TEST_F(ReceiveSessionTest, VersionOneIsLegacyWithoutReplies) {
  const auto item = file_item("v1.txt", "one");
  std::vector<uint8_t> header = {'K', 'R', 'V', 'L', 1, 0, 0, 0, 1};
  transfer::append_item_entry(header, item.kind, item.path, item.size, item.sha256);
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await s.write(header);
        co_await s.write("one");
        co_await s.stream.send.finish();
        co_await s.expect_tag("OKAY");
        s.connection.close(0, "done");
      },
      no_adjust);
  ASSERT_FALSE(error) << error->full_text();
  EXPECT_EQ(read_all(dir / "v1.txt"), "one");
}

TEST_F(ReceiveSessionTest, BodyEndingEarlyFails) {
  const auto item = file_item("short.bin", "0123456789");
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        const auto header_bytes = transfer::encode_header("T", one(item));
        co_await s.write(header_bytes);
        co_await s.expect_tag("ACPT");
        co_await s.write("012345678");
        co_await s.stream.send.finish();
        co_await s.connection.closed();
      },
      no_adjust);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->full_text(), "stream ended early at 9/10 bytes for short.bin");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "legacy temporary file left behind";
}

// A sender that stops sending cannot hold the receiver forever.
TEST_F(ReceiveSessionTest, StalledBodyFailsAfterTheStallLimit) {
  const auto item = file_item("stall.bin", std::string(100, 's'));
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await offer_confirmed(s, item);
        co_await s.write("ss");
        auto reason = co_await s.connection.closed();
        EXPECT_NE(reason.reason.find("receiver-failed"), std::string::npos) << reason.text();
      },
      [](ReceiveSettings& s) { s.limits.stall = std::chrono::milliseconds(300); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->full_text(), "read item body: no data from the sender for 0 seconds");
  // The partial stays for a later resume.
  EXPECT_TRUE(fs::exists(partial_paths(dir.path(), dir / "stall.bin", 100, item.sha256).part()));
}

TEST_F(ReceiveSessionTest, ProbeConnectionYieldsNoTransfer) {
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        s.stream.send.reset(0);
        s.connection.close(0, "probe-redraw");
        co_return;
      },
      no_adjust);
  ASSERT_FALSE(error) << error->full_text();
  EXPECT_TRUE(std::holds_alternative<NoTransfer>(*outcome));
  EXPECT_EQ(out.count_containing("probe closed: conn="), 1u);
}

TEST_F(ReceiveSessionTest, BadMagicFails) {
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await s.write("XXXX");
        co_await s.connection.closed();
      },
      no_adjust);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->full_text(), "unsupported transfer batch header");
}

// Manual approval: the decline reaches the sender before the close, and a
// line queued before the request never answers it.
TEST_F(ReceiveSessionTest, StaleLinesAreDroppedAndDeclineArrivesBeforeClose) {
  auto lines = make_control_lines(rt.executor());
  lines.try_send("ACCEPT");  // typed for an earlier request
  const auto item = file_item("x.txt", "x");
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        const auto header_bytes = transfer::encode_header(marked_name("T"), one(item));
        co_await s.write(header_bytes);
        co_await s.expect_tag("PEND");  // still waiting: the stale line did nothing
        lines.try_send("  DECLINE\r");
        const std::string tag = co_await s.read_tag_after_waiting();
        EXPECT_EQ(tag, "DECL");
        auto reason = co_await s.connection.closed();
        EXPECT_EQ(reason.reason, "receiver-declined");
      },
      [&](ReceiveSettings& s) {
        s.manual_approval = true;
        s.control_lines = lines;
      });
  ASSERT_FALSE(error) << error->full_text();
  EXPECT_TRUE(std::holds_alternative<NoTransfer>(*outcome));
  EXPECT_EQ(out.count_containing("INCOMING_REQUEST\t"), 1u);
  EXPECT_EQ(out.count_containing("receiver declined incoming transfer"), 1u);
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

// An answer naming another request (one the desktop gave the request before
// this one, written just as this one was printed) is dropped: the request
// still waits, and takes the answer that names it.
TEST_F(ReceiveSessionTest, AnAnswerNamingAnotherRequestIsIgnored) {
  auto input = make_control_lines(rt.executor());
  const auto item = file_item("n.txt", "n");
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        const auto header_bytes = transfer::encode_header(marked_name("T"), one(item));
        co_await s.write(header_bytes);
        co_await s.expect_tag("PEND");
        std::optional<uint64_t> number;
        for (const auto& l : out.lines()) {
          if (!number) number = lines::parse_request_number(l);
        }
        EXPECT_TRUE(number);
        if (!number) co_return;
        input.try_send(fmt::format("DECLINE {}", *number - 1));
        // Still waiting (it keeps the sender waiting) once it has dropped it.
        for (int i = 0; i < 100 && out.count_containing("ignored an answer") == 0; ++i) {
          const std::string tag = co_await s.read_tag();
          EXPECT_EQ(tag, "PEND");
          if (tag != "PEND") co_return;
        }
        input.try_send(fmt::format("DECLINE {}\tnot now", *number));
        const std::string tag = co_await s.read_tag_after_waiting();
        EXPECT_EQ(tag, "DECL");
        auto reason = co_await s.connection.closed();
        EXPECT_NE(reason.reason.find("not now"), std::string::npos) << reason.reason;
      },
      [&](ReceiveSettings& s) {
        s.manual_approval = true;
        s.control_lines = input;
      });
  ASSERT_FALSE(error) << error->full_text();
  EXPECT_TRUE(std::holds_alternative<NoTransfer>(*outcome));
  EXPECT_EQ(out.count_containing("ignored an answer"), 1u);
  EXPECT_EQ(out.count_containing("declined: not now"), 1u);
}

TEST_F(ReceiveSessionTest, ManualAnswersAndInputErrors) {
  struct Case {
    const char* answer;  // nullptr: input closed
    const char* error;
  };
  const Case cases[] = {
      {"accept", "invalid receive approval response: accept"},
      {"ACCEPT 1x", "invalid receive approval response: ACCEPT 1x"},
      {"CANCEL", "transfer cancelled by receiver"},
      {nullptr, "receive approval input closed"},
  };
  for (const auto& c : cases) {
    auto lines = make_control_lines(rt.executor());
    const auto item = file_item("y.txt", "y");
    auto [outcome, error] = exchange(
        [&](SenderSide& s) -> Task<void> {
          const auto header_bytes = transfer::encode_header(marked_name("T"), one(item));
          co_await s.write(header_bytes);
          co_await s.expect_tag("PEND");
          if (c.answer) {
            lines.try_send(c.answer);
          } else {
            lines.close();
          }
          co_await s.connection.closed();
        },
        [&](ReceiveSettings& s) {
          s.manual_approval = true;
          s.control_lines = lines;
        });
    ASSERT_TRUE(error) << c.error;
    EXPECT_EQ(error->full_text(), c.error);
  }
}

TEST_F(ReceiveSessionTest, CancelLineDuringBodyCancels) {
  auto lines = make_control_lines(rt.executor());
  const auto item = file_item("z.bin", std::string(1000, 'z'));
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        const auto header_bytes = transfer::encode_header(marked_name("T"), one(item));
        co_await s.write(header_bytes);
        co_await s.expect_tag("PEND");
        lines.try_send("ACCEPT");
        const std::string tag = co_await s.read_tag_after_waiting();
        EXPECT_EQ(tag, "CAP3");
        co_await s.expect_tag("RSM3");
        co_await s.read_frame_body();
        co_await s.write("zz");
        lines.try_send("something else");
        lines.try_send("CANCEL");
        auto reason = co_await s.connection.closed();
        EXPECT_EQ(reason.reason, "receiver-cancelled");
      },
      [&](ReceiveSettings& s) {
        s.manual_approval = true;
        s.control_lines = lines;
      });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->full_text(), "transfer cancelled by receiver");
  const auto printed = out.lines();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "TRANSFER_CANCELLED"), 1);
}

// A sender that cancels part-way ends its stream and signals the cancel, in
// either order, and the close that also says so may never come: the receiver
// takes it as the sender's cancel and answers with no failure of its own.
TEST_F(ReceiveSessionTest, SenderCancelDuringBodyIsACancelWhicheverComesFirst) {
  struct Case {
    const char* name;
    bool signal_first;
  };
  const Case cases[] = {{"signal, then the stream's end", true},
                        {"the stream's end, then the signal", false}};
  const auto item = file_item("c.bin", std::string(1000, 'c'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t failures_before = out.count_containing("ReceiverFailed");
    const size_t cancels_before = out.count_containing("TRANSFER_CANCELLED_BY_SENDER");
    auto [outcome, error] = exchange(
        [&](SenderSide& s) -> Task<void> {
          co_await offer_confirmed(s, item);
          co_await s.write("cc");
          const auto end_stream = [&] {
            s.stream.send.reset(0);
            s.stream.recv.stop(0);
          };
          if (!c.signal_first) {
            end_stream();
            co_await sleep_for(std::chrono::milliseconds(200));
          }
          co_await signals::send_peer_signal(s.connection, common::PeerSignalKind::SenderCancelled,
                                             "sender canceled the transfer");
          if (c.signal_first) end_stream();
          // No close from this side, as when it is lost: the receiver closes.
          auto reason = co_await s.connection.closed();
          EXPECT_EQ(reason.reason.find("receiver-failed"), std::string::npos) << reason.text();
        },
        no_adjust);
    ASSERT_TRUE(error);
    EXPECT_EQ(classify_receive_error(*error), FailureKind::SenderCancelled) << error->full_text();
    EXPECT_EQ(out.count_containing("ReceiverFailed"), failures_before);
    EXPECT_EQ(out.count_containing("TRANSFER_CANCELLED_BY_SENDER"), cancels_before + 1);
  }
}

// Holds every thread of the blocking pool until released, as a disk that
// stops answering does: the receiver then waits on its files, not the sender.
class HeldDisk {
 public:
  HeldDisk() : st_(std::make_shared<State>()) {
    // One more job each time, until one does not start: every thread is held.
    for (size_t posted = 1;; ++posted) {
      boost::asio::post(korva::detail::blocking_pool(), [st = st_] {
        std::unique_lock lock(st->m);
        ++st->started;
        st->cv.notify_all();
        st->cv.wait(lock, [&] { return st->released; });
      });
      std::unique_lock lock(st_->m);
      if (!st_->cv.wait_for(lock, std::chrono::milliseconds(300),
                            [&] { return st_->started == posted; })) {
        break;
      }
    }
  }
  ~HeldDisk() {
    std::lock_guard lock(st_->m);
    st_->released = true;
    st_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    size_t started = 0;
    bool released = false;
  };
  std::shared_ptr<State> st_;
};

bool has_partial(const fs::path& out) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out / ".korvaline-partials", ec)) {
    if (e.path().extension() == ".part") return true;
  }
  return false;
}

// "CANCEL" while the receiver waits on its disk, before any body or part-way
// through one, still reaches the sender at once; what arrived stays resumable.
TEST_F(ReceiveSessionTest, CancelLineWhileWaitingOnTheDiskCancels) {
  struct Case {
    const char* name;
    size_t sent;  // body bytes before the disk is held
  };
  const Case cases[] = {{"before the body", 0}, {"part-way", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir out_dir;
    auto lines = make_control_lines(rt.executor());
    const std::string body(4000, 'w');
    const auto item = file_item("held.bin", body);
    std::optional<std::string> closed_by;
    auto [outcome, error] = exchange(
        [&](SenderSide& s) -> Task<void> {
          const auto header_bytes = transfer::encode_header(marked_name("T"), one(item));
          co_await s.write(header_bytes);
          co_await s.expect_tag("PEND");
          std::optional<HeldDisk> disk;
          if (c.sent == 0) disk.emplace();
          lines.try_send("ACCEPT");
          const std::string tag = co_await s.read_tag_after_waiting();
          EXPECT_EQ(tag, "CAP3");
          if (c.sent > 0) {
            co_await s.expect_tag("RSM3");
            co_await s.read_frame_body();
            co_await s.write(std::string_view(body).substr(0, c.sent));
            disk.emplace();
          }
          lines.try_send("CANCEL");
          // Bounded only against a hang: the disk stays held until the close.
          auto closed = co_await with_timeout(std::chrono::seconds(10), s.connection.closed());
          closed_by = closed.reason;
        },
        [&](ReceiveSettings& s) {
          s.output_folder = out_dir.path();
          s.manual_approval = true;
          s.control_lines = lines;
        });
    EXPECT_EQ(closed_by, std::optional<std::string>("receiver-cancelled"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->full_text(), "transfer cancelled by receiver");
    if (c.sent > 0) {
      EXPECT_TRUE(has_partial(out_dir.path()));
    }
    EXPECT_FALSE(fs::exists(out_dir / "held.bin"));
  }
  const auto printed = out.lines();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "TRANSFER_CANCELLED"), 2);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "TRANSFER_CANCELLED_BY_RECEIVER"), 2);
}

// A planted partials folder that is a link, not a folder, or another user's
// fails the transfer before anything is written, and the sender is told.
TEST_F(ReceiveSessionTest, UnsafePartialsFolderFailsBeforeWriting) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path& partials, const fs::path& elsewhere)> plant;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"link",
       [](const fs::path& p, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, p);
         return true;
       },
       "it is a symbolic link"},
      {"file",
       [](const fs::path& p, const fs::path&) {
         std::ofstream(p) << "x";
         return true;
       },
       "it is not a folder"},
      {"another user's",
       [](const fs::path& p, const fs::path&) {
         fs::create_directory(p);
         return ::chown(p.c_str(), 4242, 4242) == 0;
       },
       "it belongs to another user (uid 4242)"},
  };
  const auto item = file_item("a.txt", "alpha");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir elsewhere;
    const fs::path partials = dir / ".korvaline-partials";
    fs::remove_all(partials);
    if (!c.plant(partials, elsewhere.path())) {
      std::fprintf(stderr, "case %s skipped: cannot plant it here\n", c.name);
      continue;
    }
    auto [outcome, error] = exchange(
        [&](SenderSide& s) -> Task<void> {
          co_await offer_confirmed(s, item);
          auto reason = co_await s.connection.closed();
          EXPECT_EQ(reason.reason, "receiver-failed");
        },
        no_adjust);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->full_text(), "open partials folder " + partials.string() + ": " + c.reason);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    fs::remove_all(partials);
  }
}

// A folder whose transfer did not finish is taken again by the retry of the
// same batch: files already there are kept and not asked for, the partial one
// resumes; a different batch with a folder of that name gets a numbered one.
TEST_F(ReceiveSessionTest, UnfinishedFolderIsTakenAgainByItsRetry) {
  const std::string a = "alpha";
  const std::string b(300000, 'b');
  const std::string c(3 * 1048576, 'c');
  const std::vector<WireItem> items = {dir_item("d"), file_item("d/a", a), file_item("d/b", b),
                                       file_item("d/c", c)};
  const std::vector<std::string> bodies = {"", a, b, c};
  const auto header_bytes = transfer::encode_header(marked_name("T"), items);

  // Interrupted during the third file, once a checkpoint of it is down.
  auto [outcome1, error1] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await s.write(header_bytes);
        co_await s.expect_tag("CAP3");
        Frames frames;
        for (uint32_t i : {1u, 2u, 3u}) {
          const uint64_t offset = co_await frames.resume_of(s, i);
          EXPECT_EQ(offset, 0u);
          const std::string_view body(bodies[i]);
          co_await s.write(i == 3 ? body.substr(0, 2 * 1048576 + 4096) : body);
        }
        // Confirmed 1 MiB: its checkpoint is down.
        while (frames.progress[3].empty() || frames.progress[3].back() < 1048576) {
          co_await frames.next(s);
        }
        s.connection.close(0, "gone");
      },
      no_adjust);
  ASSERT_TRUE(error1);
  ASSERT_EQ(read_all(dir / "d" / "a"), a);
  ASSERT_EQ(read_all(dir / "d" / "b"), b);
  ASSERT_FALSE(fs::exists(dir / "d" / "c"));

  // Another batch with a folder "d" of other content is numbered.
  const std::vector<WireItem> other = {dir_item("d"), file_item("d/a", "other")};
  auto [outcome2, error2] = exchange(
      [&](SenderSide& s) -> Task<void> {
        const auto other_header = transfer::encode_header(marked_name("T"), other);
        co_await s.write(other_header);
        co_await s.expect_tag("CAP3");
        Frames frames;
        EXPECT_EQ(co_await frames.resume_of(s, 1), 0u);
        co_await s.write("other");
        co_await end_expecting(s, frames, "OKAY");
      },
      no_adjust);
  ASSERT_FALSE(error2) << error2->full_text();
  EXPECT_EQ(read_all(dir / "d(1)" / "a"), "other");

  // The retry: the first two files are complete, the third resumes.
  const size_t lines_before = out.lines().size();
  Frames frames;
  auto [outcome3, error3] = exchange(
      [&](SenderSide& s) -> Task<void> {
        co_await s.write(header_bytes);
        co_await s.expect_tag("CAP3");
        for (uint32_t i : {1u, 2u, 3u}) {
          const uint64_t offset = co_await frames.resume_of(s, i);
          co_await s.write(std::string_view(bodies[i]).substr(offset));
        }
        co_await end_expecting(s, frames, "OKAY");
      },
      no_adjust);
  ASSERT_FALSE(error3) << error3->full_text();
  EXPECT_EQ(frames.resume[1], a.size());
  EXPECT_EQ(frames.resume[2], b.size());
  EXPECT_GE(frames.resume[3], 1048576u);
  EXPECT_LT(frames.resume[3], c.size());
  // Its lines start from what it held, before any byte of the retry came.
  const auto lines = out.lines();
  ASSERT_GE(lines.size(), lines_before);
  const auto retried = lines.begin() + static_cast<std::ptrdiff_t>(lines_before);
  EXPECT_NE(std::find(retried, lines.end(),
                      fmt::format("item-progress-bytes: {}/{}", frames.resume[3], c.size())),
            lines.end());
  EXPECT_EQ(read_all(dir / "d" / "a"), a);
  EXPECT_EQ(read_all(dir / "d" / "b"), b);
  EXPECT_EQ(read_all(dir / "d" / "c"), c);
  EXPECT_FALSE(fs::exists(dir / "d(2)"));
  // Nothing is kept for the finished batch: no partial, no folder record.
  EXPECT_TRUE(fs::is_empty(dir / ".korvaline-partials"));
  EXPECT_EQ(out.count_containing("saved item: file\td/c\t" + (dir / "d" / "c").string()), 1u);
}

TEST_F(ReceiveSessionTest, OversizedHeaderIsRefused) {
  // 300 entries of 4096-byte paths: over the 1 MiB this receiver allows.
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        std::vector<WireItem> chunk;
        const auto start = transfer::encode_header_start(marked_name("T"), 300);
        co_await s.write(start);
        for (int i = 0; i < 300; ++i) {
          std::string path = std::to_string(i);
          path.resize(4096, 'p');
          std::vector<uint8_t> entry;
          transfer::append_item_entry(entry, TransferItemKind::Directory, path, 0, {});
          bool failed = false;
          try {
            co_await s.write(entry);
          } catch (const std::exception&) {
            failed = true;
          }
          if (failed) break;
        }
        co_await s.connection.closed();
      },
      [](ReceiveSettings& s) { s.limits.max_header_bytes = 1 << 20; });
  ASSERT_TRUE(error);
  EXPECT_NE(error->full_text().find("transfer header is too large"), std::string::npos)
      << error->full_text();
}

// The header as a whole comes at a least rate: one trickled a byte at a time
// is ended once its allowance is spent, while one that comes slowly but
// steadily, for several times its allowance, is read whole.
TEST_F(ReceiveSessionTest, AHeaderMustComeAtItsLeastAverageRate) {
  std::vector<WireItem> items;
  for (int i = 0; i < 100; ++i) items.push_back(dir_item("folder-" + std::to_string(i)));
  const auto header = transfer::encode_header(marked_name("T"), items);
  struct Case {
    size_t piece;
    std::chrono::milliseconds every;
    bool passes;
  } cases[] = {
      {1, std::chrono::milliseconds(100), false},  // 10 bytes a second
      {100, std::chrono::milliseconds(20), true},  // 5,000 bytes a second, over a second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    auto [outcome, error] = exchange(
        [&](SenderSide& s) -> Task<void> {
          bool cut = false;
          for (size_t at = 0; at < header.size() && !cut; at += c.piece) {
            const std::vector<uint8_t> piece(
                header.begin() + static_cast<std::ptrdiff_t>(at),
                header.begin() + static_cast<std::ptrdiff_t>(std::min(at + c.piece, header.size())));
            try {
              co_await s.write(piece);
            } catch (const std::exception&) {
              cut = true;
            }
            if (!s.connection.close_reason() && !cut) co_await sleep_for(c.every);
            if (s.connection.close_reason()) cut = true;
          }
          if (cut) co_return;
          EXPECT_EQ(co_await s.read_tag_after_waiting(), "CAP3");
          Frames frames;
          co_await end_expecting(s, frames, "OKAY");
        },
        [](ReceiveSettings& s) {
          s.limits.header_allowance = std::chrono::milliseconds(300);
          s.limits.header_least_rate = 500;
        });
    if (c.passes) {
      EXPECT_FALSE(error) << error->full_text();
      EXPECT_TRUE(fs::is_directory(dir / "folder-99"));
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->full_text().find("transfer header came too slowly: "), std::string::npos)
          << error->full_text();
    }
  }
}

}  // namespace
}  // namespace korva::engine::recv::testing
