#pragma once

// Host mode's sending side on the real sender: the endpoint session of "send"
// with host mode's options, and its shared connection slot.

#include <memory>

#include "engine/common/mode_options.hpp"
#include "engine/rooms/host_mode.hpp"
#include "engine/send/mode.hpp"

namespace korva::engine::rooms {

std::shared_ptr<HostSendSide> make_host_send_side(const common::HostOptions& options,
                                                  send::SendModeTuning tuning = {});

// The "host" driver of the command line.
Task<void> run_host_driver(common::HostOptions options);

}  // namespace korva::engine::rooms
