/*
 * Builds the lines that tell how a transfer ended or how far it has come, and checks the
 * receiver's feedback frames against the batch. check_receiver_progress refuses an unfitting frame
 * before changing any state; accepted progress goes through report_progress and add_progress_lines
 * to the output or the held text. FeedbackState carries sums, saved marks and resume offsets from
 * one frame to the next.
 */
#include "engine/common/outcome.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/error.hpp"
#include "core/number.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"
#include "engine/common/device.hpp"
#include "lines/lines.hpp"

namespace korva::engine::common {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

std::string peer_outcome_line(PeerSignalKind kind, std::string_view reason) {
  switch (kind) {
    case PeerSignalKind::SenderCancelled:
      return std::string(lines::kTransferCancelledBySender);
    case PeerSignalKind::SenderFailed:
      return lines::format_failed_by_peer({lines::PeerSide::Sender, std::string(reason)});
    case PeerSignalKind::ReceiverCancelled:
      return std::string(lines::kTransferCancelledByReceiver);
    case PeerSignalKind::ReceiverFailed:
      return lines::format_failed_by_peer({lines::PeerSide::Receiver, std::string(reason)});
  }
  return {};
}

void print_peer_outcome(PeerSignalKind kind, std::string_view reason) {
  emit_output_line(peer_outcome_line(kind, reason));
}

bool close_text_has_marker(const std::optional<std::string>& close_text, std::string_view marker) {
  if (!close_text) return false;
  // Only the text is lowered, so a marker containing a capital letter would never be found.
  return to_ascii_lower(*close_text).find(marker) != std::string::npos;
}

std::string truncate_reason(std::string_view text) {
  if (text.size() <= kMaxReasonBytes) return std::string(text);
  size_t end = 0;
  while (end < text.size()) {
    auto d = utf8_detail::decode_one(text, end);
    // Stops before the character that would pass the limit, so none is split: with 2 bytes left
    // and a 3-byte character next, those 2 bytes stay unused.
    if (end + d.length > kMaxReasonBytes) break;
    end += d.length;
  }
  return std::string(text.substr(0, end));
}

namespace {

void add_progress_lines(std::string& out, uint64_t size, uint64_t done, uint64_t batch_done,
                        double elapsed_secs) {
  // An empty item is divided by 1 instead of 0, which shows 0 percent rather than a value that is
  // not a number.
  const double fraction =
      static_cast<double>(done) / (size == 0 ? 1.0 : static_cast<double>(size)) * 100.0;
  // At least a millisecond is counted, so a frame at time zero still gives a finite rate.
  const double elapsed = std::max(elapsed_secs, 0.001);
  // The rate comes from the whole batch's bytes; the three figures before it describe this item
  // alone.
  lines::add_progress(out, {static_cast<double>(done) / kMiB, static_cast<double>(size) / kMiB,
                            fraction, static_cast<double>(batch_done) / kMiB / elapsed});
  lines::add_item_progress(out, done, size);
  out.append(lines::format_batch_progress(batch_done)).push_back('\n');
}

double seconds_since(Instant started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The progress lines of one frame, printed or held; the bytes before the
// item are summed once for the whole batch.
void report_progress(std::span<const ItemFacts> items, size_t index, uint64_t done,
                     Instant started, FeedbackState& state) {
  // Sizes 5, a directory, then 7 give the sums 0, 5, 5, 12. They are rebuilt only when the item
  // count changes, so one state must stay with one batch.
  if (state.bytes_before.size() != items.size() + 1) {
    state.bytes_before.assign(items.size() + 1, 0);
    for (size_t i = 0; i < items.size(); ++i) {
      state.bytes_before[i + 1] =
          items[i].has_payload() ? saturating_add(state.bytes_before[i], items[i].size)
                                 : state.bytes_before[i];
    }
  }
  std::string text;
  // While lines are held they gather in the state, and text stays empty for the call at the end.
  std::string& out = state.hold_lines ? state.held_lines : text;
  add_progress_lines(out, items[index].size, done, saturating_add(done, state.bytes_before[index]),
                     seconds_since(started));
  emit_output_text(text);
}

}  // namespace

std::vector<std::string> receiver_progress_lines(std::span<const ItemFacts> items, size_t index,
                                                 uint64_t done, double elapsed_secs) {
  if (index >= items.size()) throw Error("receiver progress item is missing");
  // Summed afresh on each call, as there is no state here: sizes 10 and 20 with index 1 and done 5
  // give 15.
  uint64_t batch_done = done;
  for (size_t i = 0; i < index; ++i) {
    if (items[i].has_payload()) batch_done = saturating_add(batch_done, items[i].size);
  }
  std::string text;
  add_progress_lines(text, items[index].size, done, batch_done, elapsed_secs);
  std::vector<std::string> out;
  // Relies on the text ending in a newline. Without one, find gives npos, and adding 1 wraps start
  // back to 0, so the loop would not end.
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    out.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return out;
}

void check_receiver_progress(const ReceiverFeedback& frame, std::span<const ItemFacts> items,
                             Instant started, FeedbackState& state) {
  if (const auto* verdict = std::get_if<VerdictFrame>(&frame)) {
    state.verdict = verdict->tag;
    return;
  }
  if (const auto* resume = std::get_if<ResumeFrame>(&frame)) {
    if (resume->index >= items.size()) throw Error("receiver resumed an unknown item");
    const auto& item = items[resume->index];
    // An offset equal to the size is accepted; a directory has no bytes to resume.
    if (!item.has_payload() || resume->offset > item.size) {
      throw Error("receiver sent an invalid resume offset for item " +
                  std::to_string(resume->index));
    }
    if (state.resume_offsets.size() < items.size()) state.resume_offsets.resize(items.size());
    state.resume_offsets[resume->index] = resume->offset;
    // An offset of 0 means nothing was kept, so there is no progress to show yet.
    if (resume->offset != 0) report_progress(items, resume->index, resume->offset, started, state);
    return;
  }
  const auto& progress = std::get<ProgressFrame>(frame);
  if (progress.index >= items.size()) {
    throw Error("receiver reported progress for an unknown item");
  }
  const auto& item = items[progress.index];
  if (!item.has_payload() || progress.bytes > item.size) {
    throw Error("receiver sent invalid progress for item " + std::to_string(progress.index));
  }
  // A repeated full-size frame must not count twice: the mark lets items_saved rise once per item.
  // An empty file counts on its frame of 0 bytes.
  if (progress.bytes == item.size) {
    if (state.saved.size() != items.size()) state.saved.assign(items.size(), false);
    if (!state.saved[progress.index]) {
      state.saved[progress.index] = true;
      ++state.items_saved;
    }
  }
  report_progress(items, progress.index, progress.bytes, started, state);
}

// The marker is added after the name is cleaned and capped, so the cap cannot cut it off.
std::string append_capability_marker() { return device_name() + kCapabilityMarker; }

}  // namespace korva::engine::common
