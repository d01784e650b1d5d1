#pragma once

#include <filesystem>
#include <string>

#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/settings/settings_file.hpp"

namespace korva::desktop {

// What the caller still has to do after a settings page save.
struct SettingsPageChange {
  bool discovery_allowed = false;
  // Discovery was on and is now off: say goodbye to the local network.
  bool discovery_turned_off = false;
};

// A settings page save: the page's 20 keys are stored as the record reads
// them (the relay lists take customRelays) and deviceId is filled when
// missing. `discovery_was_allowed` is what the last save left. Does not write:
// the caller makes it a change of the settings.
SettingsPageChange store_settings_page(Settings& settings, bool discovery_was_allowed);

// The enhanced-discovery switch moved to `requested`. True when the firewall
// must be asked (the record then holds the request); false when nothing
// changed or a request still runs (the switch is locked and the record keeps
// what the rule says).
bool switch_enhanced_discovery(Settings& settings, bool requested, bool request_running);

}  // namespace korva::desktop
