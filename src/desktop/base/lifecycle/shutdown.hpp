#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

struct AppState;
class DesktopShell;

// How long cancelled children get to end by themselves before they are killed.
inline constexpr std::chrono::seconds kShutdownGrace{2};

// Tracked children whose job still has work: a pending request, a current
// item or an accepted request, or (sends and hosts) an unfinished row.
KeySet collect_active_job_keys(const AppState& state);

// The quit: marks running work as cancelling, writes "CANCEL" to the active
// children, kills the idle ones at once, takes the device off the local
// network and starts the 2 s grace. A second call while it runs does nothing.
void shutdown_application(AppState& state);

// Each poll tick: true once every child has ended (and its output, when it
// comes through the event queue, has been handled) or the grace has passed
// (the rest are killed), the files are written and the identity-offline child
// has its notice. Never waits. With the shell, a send whose child ended or
// was killed before it said how it ended is settled as cancelled, so that it
// still leaves its history entry.
bool finish_shutdown(AppState& state, DesktopShell* shell = nullptr);

// The identity-offline notice, or none unless the code is 10 upper-case
// letters and digits and the token 48 hex digits. A blank rendezvous is null.
std::optional<std::string> identity_offline_notice(std::string_view code, std::string_view token,
                                                   std::string_view rendezvous);

// Starts `executable --internal-identity-offline` detached, standard output
// and error discarded, and hands it the notice. Failures are silent.
void send_identity_offline_notice(const std::string& executable, const std::string& notice);

}  // namespace korva::desktop
