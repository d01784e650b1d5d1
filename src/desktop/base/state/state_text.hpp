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
// The same, with "{0}" filled by `arg`.
std::string tr_fill(const AppState& state, std::string_view source, std::string arg);
// After a language change: the texts kept as said in the language
// `from_setting` named (the notice, a status line said elsewhere) are said
// again in the language now set. Messages are said when shown and need
// nothing. Source texts are
// translated when shown and stay; a text from outside stays as it came.
void retranslate_shown_texts(AppState& state, std::string_view from_setting);

}  // namespace korva::desktop
