/*
 * Checks the exact text and limits of the outcome helpers: the lines printed for a peer's signal,
 * markers in close text, cut reasons, decoded kinds, and the receiver's feedback. Failures are
 * compared as text through error_of, and printed lines through gtest's stdout capture. The
 * feedback tests share a fixture whose state builds up as frames pass through check, so the order
 * of frames inside a test matters. gtest makes a new fixture for each test, so nothing carries
 * over between them.
 */
#include "engine/common/outcome.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/scoped_env.hpp"

namespace korva::engine::common {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Drops what f returns; "ok" means only that it did not throw. An exception of another type passes
// through and fails the test.
std::string error_of(auto&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.full_text();
  }
  return "ok";
}

TEST(PeerOutcome, OneLinePerKind) {
  struct Case {
    PeerSignalKind kind;
    std::string line;
  } cases[] = {
      {PeerSignalKind::SenderCancelled, "TRANSFER_CANCELLED_BY_SENDER"},
      {PeerSignalKind::SenderFailed, "TRANSFER_FAILED_BY_PEER: sender: disk full\t\"x\""},
      {PeerSignalKind::ReceiverCancelled, "TRANSFER_CANCELLED_BY_RECEIVER"},
      {PeerSignalKind::ReceiverFailed, "TRANSFER_FAILED_BY_PEER: receiver: disk full\t\"x\""},
  };
  for (const auto& c : cases) {
    // gtest allows one stdout capture at a time, so each pass opens its own and closes it by
    // reading it. The same reason goes to all four kinds, yet the two cancelled lines leave it
    // out.
    CaptureStdout();
    print_peer_outcome(c.kind, "disk full\t\"x\"");
    EXPECT_EQ(GetCapturedStdout(), c.line + "\n");
  }
}

TEST(PeerOutcome, CloseMarkers) {
  EXPECT_FALSE(close_text_has_marker(std::nullopt, "sender-cancelled"));
  EXPECT_TRUE(close_text_has_marker(
      std::string("closed by peer: code 0, reason \"Sender-CANCELLED\""), "sender-cancelled"));
  // Both words begin with "receiver-", so a shared start must not count as a match.
  EXPECT_FALSE(
      close_text_has_marker(std::string("reason \"receiver-declined\""), "receiver-cancelled"));
  for (auto kind : {PeerSignalKind::SenderCancelled, PeerSignalKind::SenderFailed,
                    PeerSignalKind::ReceiverCancelled, PeerSignalKind::ReceiverFailed}) {
    for (const char* other : {"receiver-declined", "done", "probe-redraw", "session-end"}) {
      EXPECT_FALSE(close_text_has_marker(std::string(other), close_marker(kind)));
    }
  }
}

TEST(PeerOutcome, TruncateReason) {
  const std::string two_byte = "\xc3\xa9";  // é
  std::string pairs;
  for (int i = 0; i < 300; ++i) pairs += two_byte;
  std::string three;
  for (int i = 0; i < 200; ++i) three += "\xe4\xb8\xad";
  // The limit is 512 bytes, cut back to a whole character. 300 two-byte characters fit exactly as
  // 256 * 2 = 512; 200 three-byte ones stop at 170 * 3 = 510, as 512 would split the next.
  struct Case {
    std::string in;
    size_t size;
  } cases[] = {
      {std::string(512, 'a'), 512},
      {std::string(513, 'a'), 512},
      {pairs, 512},
      {three, 510},
      {"", 0},
  };
  for (const auto& c : cases) {
    auto out = truncate_reason(c.in);
    EXPECT_EQ(out.size(), c.size);
    EXPECT_EQ(out, c.in.substr(0, c.size));
  }
}

TEST(PeerOutcome, KindDecoders) {
  EXPECT_EQ(map_peer_signal_kind(1), PeerSignalKind::SenderCancelled);
  EXPECT_EQ(map_peer_signal_kind(4), PeerSignalKind::ReceiverFailed);
  // 0 and 5 lie just outside the accepted range, 1 to 4.
  EXPECT_EQ(error_of([] { map_peer_signal_kind(0); }), "invalid peer signal kind 0");
  EXPECT_EQ(error_of([] { map_peer_signal_kind(5); }), "invalid peer signal kind 5");
  EXPECT_EQ(map_transfer_item_kind(2), TransferItemKind::Directory);
  EXPECT_EQ(error_of([] { map_transfer_item_kind(0); }), "unknown transfer item kind 0");
  EXPECT_EQ(error_of([] { map_transfer_item_kind(255); }), "unknown transfer item kind 255");
}

class ReceiverProgress : public testing::Test {
 protected:
  // Frames name items by position here, and the directory takes a position too: item 2 is
  // dir/b.bin. This must stay declared above state, whose initializer reads its size.
  std::vector<ItemFacts> items = {
      {"a.bin", 100, TransferItemKind::File},
      {"dir", 0, TransferItemKind::Directory},
      {"dir/b.bin", 50, TransferItemKind::File},
      {"empty.txt", 0, TransferItemKind::File},
  };
  FeedbackState state{items.size()};
  Instant started = std::chrono::steady_clock::now();

  // The error text (or "ok") and the lines printed.
  std::pair<std::string, std::string> check(const ReceiverFeedback& frame) {
    CaptureStdout();
    // error_of absorbs the throw, so the capture on the next line is closed even when the frame is
    // refused.
    auto err = error_of([&] { check_receiver_progress(frame, items, started, state); });
    return {err, GetCapturedStdout()};
  }
};

TEST_F(ReceiverProgress, FrameChecks) {
  struct Case {
    ReceiverFeedback frame;
    std::string error;
    bool prints;
  } cases[] = {
      {ResumeFrame{0, 100}, "ok", true},
      {ResumeFrame{0, 101}, "receiver sent an invalid resume offset for item 0", false},
      {ResumeFrame{1, 0}, "receiver sent an invalid resume offset for item 1", false},
      {ResumeFrame{4, 0}, "receiver resumed an unknown item", false},
      {ResumeFrame{2, 0}, "ok", false},
      {ProgressFrame{2, 50}, "ok", true},
      {ProgressFrame{2, 51}, "receiver sent invalid progress for item 2", false},
      {ProgressFrame{1, 0}, "receiver sent invalid progress for item 1", false},
      {ProgressFrame{9, 0}, "receiver reported progress for an unknown item", false},
      {VerdictFrame{{'O', 'K', 'A', 'Y'}}, "ok", false},
  };
  for (const auto& c : cases) {
    // A copy taken before the frame, to show that a refused one leaves the stored offsets alone.
    auto before = state.resume_offsets;
    auto [err, out] = check(c.frame);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(!out.empty(), c.prints) << out;
    if (c.error != "ok") {
      EXPECT_EQ(state.resume_offsets, before);
    }
  }
  EXPECT_EQ(state.resume_offset(0), 100u);
  // An accepted resume at 0 is stored as 0, unlike item 1, whose refused frame leaves no offset.
  EXPECT_EQ(state.resume_offset(2), 0u);
  EXPECT_FALSE(state.resume_offset(1));
  ASSERT_TRUE(state.verdict);
  EXPECT_EQ(std::string(state.verdict->begin(), state.verdict->end()), "OKAY");
  check(VerdictFrame{{'F', 'A', 'I', 'L'}});
  EXPECT_EQ(std::string(state.verdict->begin(), state.verdict->end()), "FAIL");
}

// An item counts as saved at the frame that reports it whole, once: a part,
// a resume, a repeated frame and a frame that does not fit add nothing.
TEST_F(ReceiverProgress, ItemsSavedWholeAreCountedOnce) {
  // Each number is the running total after its frame. The empty file, item 3, is whole at 0 bytes
  // and so counts at once.
  const std::pair<ReceiverFeedback, uint64_t> steps[] = {
      {ProgressFrame{0, 40}, 0},  {ResumeFrame{0, 100}, 0}, {ProgressFrame{0, 100}, 1},
      {ProgressFrame{0, 100}, 1}, {ProgressFrame{3, 0}, 2}, {ProgressFrame{2, 51}, 2},
      {ProgressFrame{2, 50}, 3},  {ProgressFrame{9, 0}, 3},
  };
  for (const auto& [frame, saved] : steps) {
    check(frame);
    EXPECT_EQ(state.items_saved, saved);
  }
}

TEST_F(ReceiverProgress, LinesCountEarlierPayloadOnly) {
  // The batch figure is the sizes before item 2 plus its own bytes: 100 + 0 + 10 = 110.
  auto lines = receiver_progress_lines(items, 2, 10, 2.0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "  progress: 0.00/0.00 MiB (20.0%) avg 0.00 MiB/s");
  EXPECT_EQ(lines[1], "item-progress-bytes: 10/50");
  EXPECT_EQ(lines[2], "sender-batch-progress-bytes: 110");

  // A zero-size item: 0.0 per cent, no division by zero.
  EXPECT_EQ(receiver_progress_lines(items, 3, 0, 1.0)[0],
            "  progress: 0.00/0.00 MiB (0.0%) avg 0.00 MiB/s");
  std::vector<ItemFacts> big = {{"x", 3u << 20, TransferItemKind::File}};
  // No time has passed, yet the average is finite: 1 MiB at 1000 MiB/s corresponds to 0.001
  // seconds.
  EXPECT_EQ(receiver_progress_lines(big, 0, 1u << 20, 0.0)[0],
            "  progress: 1.00/3.00 MiB (33.3%) avg 1000.00 MiB/s");
  std::vector<ItemFacts> huge = {{"a", UINT64_MAX, TransferItemKind::File},
                                 {"b", 10, TransferItemKind::File}};
  // UINT64_MAX + 5 would wrap to 4; the sum stays at the maximum instead.
  EXPECT_EQ(receiver_progress_lines(huge, 1, 5, 1.0)[2],
            "sender-batch-progress-bytes: 18446744073709551615");
  EXPECT_EQ(error_of([&] { receiver_progress_lines(items, 4, 0, 1.0); }),
            "receiver progress item is missing");
}

TEST(CapabilityMarker, DeviceNameThenUnitSeparator) {
  test::ScopedEnv env;
  // The spaces at both ends must be gone from the marker.
  env.set("KORVA_DEVICE_NAME", " Desk ");
  EXPECT_EQ(append_capability_marker(), std::string("Desk\x1f"));
}

}  // namespace
}  // namespace korva::engine::common
