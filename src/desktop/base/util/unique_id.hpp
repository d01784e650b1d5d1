#pragma once

#include <cstdint>
#include <string>

namespace korva::desktop {

// Milliseconds since the Unix epoch; 0 before it.
uint64_t unix_time_millis();
// "<unix millis>-<pid>-<n>", n from one process-wide counter starting at 0.
std::string new_unique_id();

}  // namespace korva::desktop
