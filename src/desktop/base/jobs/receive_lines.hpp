#pragma once

#include <string_view>

#include "desktop/base/jobs/line_context.hpp"

namespace korva::desktop {

// A line of a receive's child (a code receive or the local receive
// service): requests and their answers, each item saved, the verdict or the
// failure.
void handle_receive_line(LineContext& c, const lines::ChildEvent& event);

// A receive child saved an item: the job, its rows and the activity text.
void apply_saved_item_line(AppState& state, std::string_view key, std::string_view kind_word,
                           std::string_view name, std::string_view path);

}  // namespace korva::desktop
