#pragma once

// What a job's record says to its task card: the state its phase and outcome
// give, and the counts of its batch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "desktop/base/records/job_records.hpp"
#include "desktop/base/refresh/inputs.hpp"

namespace korva::desktop::refresh {

// A card's state and the Chinese source text it shows, from the record's
// outcome and phase alone: its rows only say how far each item is.
struct CardState {
  TaskState state = TaskState::Waiting;
  std::string_view text;
};
CardState record_card_state(const TransferJob& job);

// The Chinese source text of a card's state.
std::string_view task_state_source_text(TaskState state);

// The key a row of the tasks window carries for its state: "waiting",
// "awaiting_approval", "transferring", "cancelling", "done", "failed",
// "cancelled" or "declined". The windows decide by it, never by a text.
std::string_view task_state_key(TaskState state);

// What the card's header says of a job that ended before its batch was
// announced (the Chinese source text): how it ended, in its direction. None
// while it runs or once it succeeded.
std::optional<std::string_view> ended_unannounced_summary(const TransferJob& job, bool outgoing);

// The batch as the card counts it.
struct BatchFigures {
  uint64_t items = 0;
  uint64_t items_done = 0;
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t texts = 0;
  uint64_t images = 0;
  uint64_t text_bytes = 0;
  uint64_t bytes = 0;
  uint64_t bytes_done = 0;
  bool operator==(const BatchFigures&) const = default;
};
// None until the batch was announced. A finished job has done all of it.
std::optional<BatchFigures> record_figures(const TransferJob& job);
// What a send that has not announced its batch yet is preparing: the list it
// was started with (a folder as its scan counted it), nothing done. None for
// any other job. `size_of` gives a listed file's size.
std::optional<BatchFigures> preparing_figures(
    const TransferJob& job, const std::function<uint64_t(const std::filesystem::path&)>& size_of);

}  // namespace korva::desktop::refresh
