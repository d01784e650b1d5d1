/*
 * Applies a change to the settings, then saves the record and tells each listener, in that order,
 * so listeners run after the save step.
 */
#include "desktop/base/state/settings_change.hpp"

#include "desktop/base/lan/lan_service.hpp"

namespace korva::desktop {

bool change_settings(AppState& state, const std::function<void(Settings&)>& change) {
  // A full copy, since `change` may touch several settings; listeners get it to compare old with
  // new.
  const Settings before = state.settings;
  change(state.settings);
  if (state.settings == before) return false;
  save_settings(state);
  for (const auto& listener : state.settings_listeners) listener(state, before);
  return true;
}

void save_settings(AppState& state) {
  if (state.settings == state.settings_in_file) return;
  if (!write_ui_settings_file(state.app_data_dir, state.settings)) {
    state.settings_in_file = state.settings;
  }
}

void save_favorites(AppState& state) {
  set_setting(state, &Settings::favorite_devices, format_favorite_devices(state.favorites));
}

// Acts only when the id or the name differs, so other settings can change without touching the LAN
// identity.
void follow_lan_identity(LanState& lan, const Settings& now, const Settings& before) {
  if (now.device_id == before.device_id && now.device_name == before.device_name) return;
  set_lan_identity(lan, now.device_id.get(), now.device_name.get());
}

void follow_lan_settings(AppState& state, const Settings& before) {
  follow_lan_identity(state.lan, state.settings, before);
}

}  // namespace korva::desktop
