#pragma once

#include <string_view>

namespace korva::desktop {

struct AppState;
struct TransferJob;

// A send that failed puts its files, folders and pictures back on the send
// page, so the user need not pick them again; only onto an empty list, never
// over what the user has chosen since. Whether they went back (their files
// then stay).
bool put_back_failed_send(AppState& state, const TransferJob& job);

// A favourite a send could not reach reads offline until the next status
// check finds it online again.
void mark_favorite_unreachable(AppState& state, std::string_view identity_code);

}  // namespace korva::desktop
