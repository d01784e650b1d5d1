#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <system_error>

#include "core/runtime.hpp"
#include "platform/netdiag.hpp"

namespace korva::engine::diagnostics {

using SnapshotFn = std::function<platform::NetworkSnapshot()>;

// Prints the machine's network snapshot ("network snapshot:" and the text,
// then "network snapshot errors: " when a section failed), or one
// "network snapshot unavailable: " line when it could not be taken in time.
// Never fails.
Task<void> collect_network_diagnostics(std::chrono::milliseconds limit = std::chrono::seconds(20),
                                       SnapshotFn take = platform::take_network_snapshot);

// "Os { code: 11, kind: WouldBlock, message: \"...\" }".
std::string os_error_text(const std::error_code& code);

}  // namespace korva::engine::diagnostics
