#pragma once

#include <QImage>
#include <QSystemTrayIcon>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/clock.hpp"
#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop {

// One live icon in the system tray. Dropping it takes the icon away.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // The icon's own name for the log.
  virtual std::string id() const = 0;
  // Puts a new picture on the icon; the tray's reason when it refuses.
  virtual std::optional<std::string> set_image(const QImage& image) = 0;
  // Why the tray did not take the icon when it was added; none when it did.
  virtual std::optional<std::string> add_error() const = 0;
  // Whether the tray reports where on screen the icon sits.
  virtual bool has_screen_rect() const = 0;
  virtual bool visible() const = 0;
};

// The tray as far as the desktop has one.
struct TrayState {
  std::unique_ptr<TrayIcon> icon;
  // Builds a new icon; none when there is no tray to put it in. Left empty
  // where the platform has no tray at all: the probe then has nothing to watch.
  std::function<std::unique_ptr<TrayIcon>()> make_icon;
  bool unavailable = false;
  uint32_t probe_failures = 0;
  // The health probe's clock; both start with the desktop.
  Clock::TimePoint last_probe{};
  Clock::TimePoint last_success_log{};
};

inline constexpr std::chrono::seconds kTrayProbePeriod{5};
inline constexpr std::chrono::seconds kTrayProbeSuccessLogPeriod{60};
inline constexpr uint32_t kTrayProbeRebuildAfter = 3;

// "system_tray=available|missing; platform=<name>; tray_icon=visible|hidden|none"
std::string tray_diagnostics(const TrayState& tray);

// "id=<id>; nim_add=accepted|rejected; detail=<why>; shell_rect_available=true|false"
std::string describe_tray_icon(const TrayIcon& icon);

// The tray icon with its show and exit items; clicks and the menu become
// TrayToggle and TrayExit events. None when the system has no tray.
std::unique_ptr<TrayIcon> create_tray_icon(const UiEventQueueHandle& queue);

// Makes sure an icon exists, building one with `make_icon` when none does;
// the error chain when it cannot.
std::optional<Error> ensure_tray_icon(TrayState& tray);

// Sets the icon's image again to prove the tray still holds it; the error
// text when it does not.
std::optional<std::string> reapply_tray_icon(TrayState& tray);

// Gives up on the tray: a "tray" close action becomes "exit" (saved at once,
// with a 4 s notice), the icon goes, and a main window hidden to the tray is
// shown again. Logged with the diagnostics.
void handle_tray_unavailable(AppState& state, TrayState& tray, facades::MainWindow& main,
                             const std::string& reason, const std::function<void()>& show_main);

// The user chose hiding to the tray in the settings: the tray gets another
// chance (the probe runs again), and the close action falls back to exit
// once more when no icon can be made.
void choose_tray_close_action(AppState& state, TrayState& tray, facades::MainWindow& main,
                              const std::function<void()>& show_main);

// Every poll tick; at most every 5 s it checks that the tray still takes the
// icon's picture. Three failed checks in a row rebuild the icon, and a
// rebuild that fails gives up on the tray. Silent while shutting down, once
// the tray is given up, and where there is no tray to build an icon in.
void probe_tray_icon(AppState& state, TrayState& tray, facades::MainWindow& main,
                     const std::function<void()>& show_main);

}  // namespace korva::desktop
