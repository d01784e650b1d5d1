#pragma once

#include <string>
#include <string_view>

namespace korva::desktop {

struct AppState;

// What the desktop logic asks of the windows around it. The Qt side
// implements it; window-less runs and tests use the defaults.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  virtual void show_main_window() {}
  virtual void hide_main_window_to_tray() {}
  virtual bool main_window_visible() { return true; }
  virtual bool main_window_minimized() { return false; }
  virtual bool quit_confirmation_visible() { return false; }
  virtual void show_quit_confirmation() {}
  virtual void shutdown_application() {}
  // Hides the main window once the current callback has returned.
  virtual void queue_deferred_hide() {}
  // The user chose to close to the tray: the tray needs its icon.
  virtual void tray_close_action_chosen() {}
  virtual void show_transfer_task_window() {}
  // The send page's typed text, and clearing it once a send took it.
  virtual std::string send_text() { return {}; }
  virtual void clear_send_text() {}
  // Replaces the typed text (a failed send puts its text back).
  virtual void set_send_text(const std::string& /*text*/) {}
  // Starts the always-on receive service.
  virtual void start_receive_service(AppState&) {}
  // Starts a send of the send list (with the typed text) to the selected
  // target; false when nothing started.
  virtual bool start_send(AppState&, const std::string& /*text*/) { return false; }
  // A desktop notification; false when none could be shown.
  virtual bool notify(std::string_view /*title*/, std::string_view /*body*/) { return false; }
  // The system's short alert sound.
  virtual void beep() {}
};

}  // namespace korva::desktop
