#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/records/job_records.hpp"

namespace korva::desktop {

// Starts a "host" child that opens a room under the typed code (normalised
// first) and waits for a receiver; the pairing becomes the chosen send
// target. A refusal is the notice; nothing is left behind then, and a child
// that does not start gives the choice back to the target chosen before.
ActionOutcome create_send_pairing(AppState& state, std::string_view typed);

// What a host child reads on its standard input: per item the kind word, a
// tab and the path's UTF-8 in base64url, then "."; every row ends in LF.
std::string sender_plan_text(const std::vector<SendListItem>& items);

}  // namespace korva::desktop
