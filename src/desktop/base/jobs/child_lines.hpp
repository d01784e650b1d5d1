#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/base/events/desktop_shell.hpp"

namespace korva::desktop {

struct AppState;
struct PreparedRequest;

// The wait before the receive service restarts after an identity-code
// conflict, doubling with each conflict in a row up to the longest.
inline constexpr std::chrono::milliseconds kIdentityRenewalFirstWait{2000};
inline constexpr std::chrono::milliseconds kIdentityRenewalLongestWait{5 * 60 * 1000};

// One output line of a transfer child, on the UI thread in queue order:
// announcements, the identity service's lines, a changed source file and a
// port fallback here; every other line to the jobs' line handler. Each line
// except the secret-carrying ones ends in the transfer log. A request line
// may come with its request read already (taken over from `request`).
void handle_child_line(AppState& state, DesktopShell& shell, const std::string& job_key,
                       std::string line, PreparedRequest* request = nullptr,
                       std::optional<uint64_t> saved_size = {});

// Gives this device a new identity code. The receive service takes it once
// idle (a running one restarts for its new launch), never before the
// renewal's wait is over; one not running starts after that wait.
void renew_identity_code(AppState& state, DesktopShell& shell);

// Whether a pending restart of the receive service may start now.
bool receive_service_start_due(const AppState& state);

}  // namespace korva::desktop
