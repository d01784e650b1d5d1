#pragma once

#include <string>

#include "desktop/base/events/desktop_shell.hpp"

namespace korva::desktop {

struct AppState;

// One output line of a transfer child, on the UI thread in queue order.
void handle_child_line(AppState& state, DesktopShell& shell, const std::string& job_key,
                       const std::string& line);

}  // namespace korva::desktop
