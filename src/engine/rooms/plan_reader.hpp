#pragma once

// The sender plan a "host" child reads from its standard input: one row per
// chosen item ("file", "text" or "image", a tab, the path in base64url without
// padding), ended by "."; "QUIT" gives the room up. After the plan the same
// input carries only "CANCEL".

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/runtime.hpp"
#include "engine/common/path_rules.hpp"

namespace korva::engine::rooms {

using SenderPlan = std::vector<common::SendEntry>;
// The plan, or the error that ended the reading.
using PlanResult = std::variant<SenderPlan, Error>;

// What one row says.
struct PlanEnd {};
struct PlanQuit {};
using PlanRow = std::variant<common::SendEntry, PlanEnd, PlanQuit>;

// Reads one row exactly as written (nothing trimmed). Throws Error with the
// row's fault: "invalid sender plan row", "invalid encoded sender path",
// "sender path is not UTF-8", "unknown sender plan item kind <word>".
PlanRow parse_plan_row(std::string_view row);

// Reads the plan from `fd` (standard input by default), hands it (or the
// error) over `plan`, then watches the same input for "CANCEL". The cancel
// flag's writing side is released when this ends, whatever the way.
Task<void> read_sender_plan(OneShotSender<PlanResult> plan, WatchSender<bool> cancel, int fd = 0);

}  // namespace korva::engine::rooms
