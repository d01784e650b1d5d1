#pragma once

// The presenters of the main window's areas, made once, right after the
// window is created, and children of the window: the shell, the send page
// and its device panel, the receive page, history, settings and help.

#include <QObject>
#include <memory>

#include "desktop/gui/presenters/services.hpp"

namespace korva::desktop::gui {

// Gives every callback of the main window its handler. Handlers run on the
// UI thread only and do nothing once the window is gone. Returns the
// presenters: they end with the window, or when deleted before it (as
// whoever their services call into must, when it ends first); every handler
// they gave the window ends with them.
QObject* wire_main_window_callbacks(facades::MainWindow& window, std::shared_ptr<AppState> state,
                                    MainWindowServices services);

// Only the pure input filters and checks of the code and name fields.
void wire_input_filters(facades::MainWindow& window);

}  // namespace korva::desktop::gui
