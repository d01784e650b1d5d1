#pragma once

#include <chrono>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/records/job_records.hpp"

namespace korva::desktop {

struct AppState;

inline constexpr size_t kTaskRowCap = 200;
// A device found on the local network that is silent this long is dropped.
inline constexpr std::chrono::milliseconds kSilentDeviceExpiry{35000};
// An answer the child has not confirmed this long cancels the receive.
inline constexpr std::chrono::seconds kUnconfirmedAnswerWait{20};

// After the events of a tick: caps the task lists, forgets silent devices,
// ends jobs whose children ended, lets the status message expire and removes
// rows whose time is up.
void wind_down_jobs(AppState& state, DesktopShell& shell);

}  // namespace korva::desktop
