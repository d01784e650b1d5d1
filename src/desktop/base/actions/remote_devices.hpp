#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korva::desktop {

struct AppState;
struct Message;

// Starts the identity service's check of a code on its own thread; throws
// korva::Error when the thread cannot start.
using IdentityCheckStarter = std::function<void(std::string rendezvous, std::string code)>;

// The add-remote-device dialog's add action: the typed code is normalised
// and checked (shape, this device's own code, a favourite's, a check that
// runs or ran); then its check starts. The outcome stays in the dialog's
// state and the status texts. Without a starter the check runs on the
// worker thread that reports to the state's queue.
void start_remote_device_check(AppState& state, std::string_view typed,
                               const IdentityCheckStarter& start = nullptr);

// The device panel's question about a device: how it stands and how its
// last transfer ended, into `notice`. False for a key naming nothing.
bool explain_device_status(const AppState& state, std::string_view key, Message& notice);

}  // namespace korva::desktop
