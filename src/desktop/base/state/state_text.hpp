#pragma once

#include <string>
#include <string_view>

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

// The desktop's language setting, as stored ("" follows the system).
std::string ui_language(const AppState& state);
// `source` (a Chinese source text) in the desktop's current language.
std::string tr(const AppState& state, std::string_view source);
// A message in the desktop's current language.
std::string say(const AppState& state, const Message& m);
// The status line's message, said so.
std::string status_text(const AppState& state);
// A message whose argument is a peer label (isolated where it needs it).
Message peer_message(std::string_view source, std::string_view peer_label);

}  // namespace korva::desktop
