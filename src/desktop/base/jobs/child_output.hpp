#pragma once

#include <string>
#include <string_view>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/records/job_helpers.hpp"

namespace korva::desktop {

struct AppState;
struct PreparedRequest;

// Turns one output line of a transfer child into changes of its job, its
// task rows, the pending requests and the texts. A request line may come
// with its request read already.
void handle_child_output_line(AppState& state, DesktopShell& shell, const std::string& key,
                              std::string_view line, PreparedRequest* request = nullptr);

// A receive child saved an item: the job, its rows and the activity text.
void apply_saved_item_line(AppState& state, std::string_view key, std::string_view kind_word,
                           std::string_view name, std::string_view path);

// MiB as the lines print them to bytes, saturating; negative gives 0.
uint64_t mib_to_bytes(double mib);

}  // namespace korva::desktop
