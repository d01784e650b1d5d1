#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/base/jobs/line_context.hpp"

namespace korva::desktop {

// A line of a receive's child (a code receive or the local receive
// service): requests and their answers, each item saved, the verdict or the
// failure.
void handle_receive_line(LineContext& c, const lines::ChildEvent& event);

// A receive child saved an item: the job, its rows and the activity text.
// `size`: what the file at `path` holds, when it was looked at already.
void apply_saved_item_line(AppState& state, std::string_view key, std::string_view kind_word,
                           std::string_view name, std::string_view path,
                           std::optional<uint64_t> size = {});

}  // namespace korva::desktop
