#pragma once

// "send --room <CODE>": the receiver's ticket comes from the rendezvous
// service, under a pairing code or an identity code.

#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "engine/common/mode_options.hpp"
#include "room/client.hpp"

namespace korva::engine::rooms {

// The ticket under the target's code. With an expected peer id, the ticket's
// endpoint id (64 lowercase hex digits) must equal it exactly, else
// "paired device identity changed; verify the receive code again".
Task<std::string> resolve_send_room(common::RoomTarget target,
                                    std::optional<std::string> rendezvous_url,
                                    room::RequestPolicy policy = {});

}  // namespace korva::engine::rooms
