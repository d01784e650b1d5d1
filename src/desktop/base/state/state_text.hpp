#pragma once

#include <string>
#include <string_view>

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

// The desktop's language setting, as stored ("" follows the system).
std::string ui_language(const AppState& state);
// `source` (a Chinese source text) in the desktop's current language.
std::string tr(const AppState& state, std::string_view source);
// The same, with "{0}" filled by `arg`.
std::string tr_fill(const AppState& state, std::string_view source, std::string arg);
// After a language change: the texts kept as said in the language
// `from_setting` named (status line, notice, message, task rows' and jobs'
// error texts) are said again in the language now set. Source texts are
// translated when shown and stay; a text from outside stays as it came.
void retranslate_shown_texts(AppState& state, std::string_view from_setting);

}  // namespace korva::desktop
