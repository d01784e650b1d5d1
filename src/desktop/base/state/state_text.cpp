#include "desktop/base/state/state_text.hpp"

#include <utility>

#include "desktop/base/i18n/translate.hpp"

namespace korva::desktop {

std::string ui_language(const AppState& state) { return state.settings.language.text(); }

std::string tr(const AppState& state, std::string_view source) {
  return translate_ui_text(ui_language(state), source);
}

std::string tr_fill(const AppState& state, std::string_view source, std::string arg) {
  const std::string args[] = {std::move(arg)};
  return translate_and_fill(ui_language(state), source, args);
}

}  // namespace korva::desktop
