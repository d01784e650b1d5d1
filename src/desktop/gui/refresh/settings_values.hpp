#pragma once

// The settings page's values as the main window starts with them: read
// once from the settings file. The page edits them from then on; the refresh
// never writes them back.

#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop::gui {

void write_settings_page_values(facades::MainWindow& window, const AppState& state,
                                bool tray_supported);

}  // namespace korva::desktop::gui
