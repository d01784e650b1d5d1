#pragma once

#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop {

// The tray as far as the desktop has one.
struct TrayState {
  std::unique_ptr<QSystemTrayIcon> icon;
  bool unavailable = false;
  int probe_failures = 0;
};

// "system_tray=available|missing; platform=<name>; tray_icon=visible|hidden|none"
std::string tray_diagnostics(const TrayState& tray);

// The tray icon with its show and exit items; clicks and the menu become
// TrayToggle and TrayExit events. None when the system has no tray.
std::unique_ptr<QSystemTrayIcon> create_tray_icon(const UiEventQueueHandle& queue);

// Sets the icon's image again to prove the tray still holds it; the error
// text when it does not.
std::optional<std::string> reapply_tray_icon(TrayState& tray);

// Gives up on the tray: a "tray" close action becomes "exit" (saved at once,
// with a 4 s notice), the icon goes, and a main window hidden to the tray is
// shown again. Logged with the diagnostics.
void handle_tray_unavailable(AppState& state, TrayState& tray, facades::MainWindow& main,
                             const std::string& reason, const std::function<void()>& show_main);

}  // namespace korva::desktop
