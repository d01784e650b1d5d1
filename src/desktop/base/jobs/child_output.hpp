#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/events/desktop_shell.hpp"

namespace korva::desktop {

struct AppState;
struct PreparedRequest;

// Turns one output line of a transfer child into changes of its job, its
// task rows, the pending requests and the texts: the job's phase says
// whether it still reads the line, its kind which handler reads it. A
// request line may come with its request read already.
void handle_child_output_line(AppState& state, DesktopShell& shell, const std::string& key,
                              std::string_view line, PreparedRequest* request = nullptr,
                              std::optional<uint64_t> saved_size = {});

}  // namespace korva::desktop
