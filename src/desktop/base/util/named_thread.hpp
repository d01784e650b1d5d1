#pragma once

#include <functional>
#include <string_view>

namespace korva::desktop {

// Starts `body` on a detached thread that carries `name` (cut to the 15 bytes
// the system keeps). Throws korva::Error when the thread cannot be started.
void start_named_thread(std::string_view name, std::function<void()> body);

}  // namespace korva::desktop
