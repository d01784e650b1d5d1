/*
 * Renders text in the language held in the settings, read afresh on every call, so a language
 * change shows from the next call on.
 */
#include "desktop/base/state/state_text.hpp"

#include "desktop/base/devices/device_text.hpp"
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

// Isolates the label here, so callers pass it as it is.
Message peer_message(std::string_view source, std::string_view peer_label) {
  return ui_message(source, {isolated_peer_text(peer_label)}, ArgsAre::PeerLabels);
}

}  // namespace korva::desktop
