#pragma once

// The presenters of the main window's areas, made once, right after the
// window is created, and owned by the window: the shell, the send page and
// its device panel, the receive page, history, settings and help.

#include <memory>

#include "desktop/gui/presenters/services.hpp"

namespace korva::desktop::gui {

// Gives every callback of the main window its handler. Handlers run on the
// UI thread only and do nothing once the window is gone.
void wire_main_window_callbacks(facades::MainWindow& window, std::shared_ptr<AppState> state,
                                MainWindowServices services);

// Only the pure input filters and checks of the code and name fields.
void wire_input_filters(facades::MainWindow& window);

}  // namespace korva::desktop::gui
