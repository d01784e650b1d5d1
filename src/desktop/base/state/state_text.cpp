#include "desktop/base/state/state_text.hpp"

#include <utility>

#include "desktop/base/i18n/translate.hpp"

namespace korva::desktop {

std::string ui_language(const AppState& state) { return format_setting(state.settings.language.get()); }

std::string tr(const AppState& state, std::string_view source) {
  return translate_ui_text(ui_language(state), source);
}

std::string say(const AppState& state, const Message& m) {
  return render_message(ui_language(state), m);
}

std::string status_text(const AppState& state) { return say(state, state.status); }

std::string tr_fill(const AppState& state, std::string_view source, std::string arg) {
  const std::string args[] = {std::move(arg)};
  return translate_and_fill(ui_language(state), source, args);
}

void retranslate_shown_texts(AppState& state, std::string_view from_setting) {
  if (resolve_ui_language(from_setting) == kSourceLanguage) return;
  const std::string to = ui_language(state);
  const auto again = [&](std::string& text) {
    if (!text.empty()) text = retranslate_text(from_setting, to, text);
  };
  again(state.notice_text);
  // A message said elsewhere was kept in the language of its moment.
  if (state.status_message.text.composed) again(state.status_message.text.source);
}

}  // namespace korva::desktop
