#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace korva::room {

// Turns one tray icon registration's outcome into a result: none on success,
// else the error under a message saying what the shell reported about the
// icon (`describe_registration`, asked first) and the taskbar
// (`tray_diagnostics`). Neither text is asked for on success.
std::optional<Error> check_tray_registration(
    std::optional<Error> error, const std::function<std::string()>& describe_registration,
    const std::function<std::string()>& tray_diagnostics);

}  // namespace korva::room
