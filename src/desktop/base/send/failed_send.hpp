#pragma once

#include <string>
#include <string_view>

namespace korva::desktop {

struct AppState;
struct TransferJob;
class DesktopShell;

// A send that failed puts its files, folders and pictures back on the send
// page, so the user need not pick them again; only onto an empty list, never
// over what the user has chosen since, and as any entry is added (what is
// gone from the disk stays off). Whether any went back (their files then
// stay).
bool put_back_failed_send(AppState& state, const TransferJob& job);

// The same for its typed text: back into the text box, before whatever the
// user has typed since (nothing of that is lost). Reads the text from the
// send's own file, so it runs before that file goes.
void put_back_failed_text(DesktopShell& shell, const TransferJob& job);

// The text box after a failed send's text came back: the text as it was
// sent, then on a line of its own what was typed since.
std::string text_with_failed_send(std::string_view sent, std::string_view typed_since);

// A favourite a send could not reach reads offline until the next status
// check finds it online again.
void mark_favorite_unreachable(AppState& state, std::string_view identity_code);

}  // namespace korva::desktop
