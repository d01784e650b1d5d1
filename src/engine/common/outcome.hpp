#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/common/kinds.hpp"

namespace korva::engine::common {

// The longest reason text a peer signal carries, in bytes.
inline constexpr size_t kMaxReasonBytes = 512;

// The one line printed for a peer signal that was read, e.g.
// "TRANSFER_FAILED_BY_PEER: sender: disk full". The reason is printed as received.
std::string peer_outcome_line(PeerSignalKind kind, std::string_view reason);
void print_peer_outcome(PeerSignalKind kind, std::string_view reason);

// Whether a connection's close text (none while it is open) names the marker,
// ignoring ASCII case.
bool close_text_has_marker(const std::optional<std::string>& close_text, std::string_view marker);

// Whole UTF-8 characters only, at most 512 bytes.
std::string truncate_reason(std::string_view text);

// Frames the receiver sends after approving a batch.
struct ResumeFrame {
  uint32_t index = 0;
  uint64_t offset = 0;
};
struct ProgressFrame {
  uint32_t index = 0;
  uint64_t bytes = 0;
};
struct VerdictFrame {
  std::array<char, 4> tag{};  // "OKAY" or "FAIL"
};
using ReceiverFeedback = std::variant<ResumeFrame, ProgressFrame, VerdictFrame>;

// What the sender learnt from the receiver's feedback for one batch.
struct FeedbackState {
  std::vector<std::optional<uint64_t>> resume_offsets;  // per manifest item
  std::optional<std::array<char, 4>> verdict;
  // Set: progress lines wait in `held_lines` until the caller prints them,
  // many frames' lines in one write.
  bool hold_lines = false;
  std::string held_lines;  // each with its end
  // Payload bytes of the items before each item, made on first use.
  std::vector<uint64_t> bytes_before;
  // Items the receiver said it saved whole (a progress frame at the item's
  // size), each counted once; how many of them the lines have told.
  std::vector<bool> saved;
  uint64_t items_saved = 0;
  uint64_t items_saved_told = 0;

  explicit FeedbackState(size_t item_count = 0) : resume_offsets(item_count) {}
  std::optional<uint64_t> resume_offset(size_t index) const {
    return index < resume_offsets.size() ? resume_offsets[index] : std::nullopt;
  }
};

using Instant = std::chrono::steady_clock::time_point;

// Checks one feedback frame against the manifest; records resume offsets,
// the items saved whole and the verdict, prints progress lines. Throws
// korva::Error and leaves the state unchanged when the frame does not fit
// the manifest.
void check_receiver_progress(const ReceiverFeedback& frame, std::span<const ItemFacts> items,
                             Instant started, FeedbackState& state);

// The three progress lines for item `index` with `done` bytes received.
// Throws korva::Error "receiver progress item is missing" for a bad index.
std::vector<std::string> receiver_progress_lines(std::span<const ItemFacts> items, size_t index,
                                                 uint64_t done, double elapsed_secs);

// The device name followed by 0x1F: tells the receiver we understand progress
// and resume frames.
inline constexpr char kCapabilityMarker = '\x1f';
std::string append_capability_marker();

}  // namespace korva::engine::common
