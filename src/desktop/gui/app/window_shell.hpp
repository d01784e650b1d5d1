#pragma once

#include <QPointer>
#include <QWindow>
#include <functional>
#include <string>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/gui/app/tasks_window.hpp"
#include "desktop/gui/app/tray.hpp"
#include "desktop/gui/presenters/secondary_window_presenters.hpp"
#include "desktop/gui/presenters/secondary_window_views.hpp"

namespace korva::desktop {

namespace facades {
class MainWindow;
class TransferTasksWindow;
class IncomingRequestWindow;
class QuitConfirmWindow;
}  // namespace facades

// The four long-lived windows and their facades. Only the main window is
// there from the start: the others are attached once made.
struct ShellWindows {
  QWindow* main = nullptr;
  QWindow* tasks = nullptr;
  QWindow* request = nullptr;
  QWindow* quit = nullptr;
  facades::MainWindow* main_facade = nullptr;
  facades::TransferTasksWindow* tasks_facade = nullptr;
  facades::IncomingRequestWindow* request_facade = nullptr;
  facades::QuitConfirmWindow* quit_facade = nullptr;
};

// Shows the incoming-request window for one request; a window that cannot be
// shown is logged once per request, not on every tick that retries it.
class RequestWindowPresenter {
 public:
  // `try_show` shows, raises and focuses; true when the window is up.
  bool show(const std::string& request_key, const std::function<bool()>& try_show);

 private:
  std::string failed_key_;
};

// The windows as the desktop logic sees them, and the handlers of their
// close requests and buttons. UI thread only.
class WindowShell final : public gui::SecondaryWindowHost {
 public:
  WindowShell(AppState& state, const ShellWindows& windows, TrayState& tray);

  void set_refresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }
  // Makes the tasks, request and quit windows (and calls `attach_secondary`);
  // called the first time one of them is needed.
  void set_secondary_maker(std::function<void()> make) { make_secondary_ = std::move(make); }
  void attach_secondary(QWindow& tasks, QWindow& request, QWindow& quit);
  // The secondary windows now, unless they are made already.
  void ensure_secondary();
  TasksWindowSlide& tasks_slide() { return slide_; }

  // DesktopShell.
  void show_main_window() override;
  void hide_main_window_to_tray() override;
  bool main_window_visible() override;
  bool main_window_minimized() override;
  bool quit_confirmation_visible() override;
  void show_quit_confirmation() override;
  void shutdown_application() override;
  void queue_deferred_hide() override;
  void tray_close_action_chosen() override;
  void show_transfer_task_window() override {
    ensure_secondary();
    slide_.show();
  }
  std::string send_text() override;
  void clear_send_text() override;
  void set_send_text(const std::string& text) override;
  void start_receive_service(AppState& state) override;
  bool start_send(AppState& state, const std::string& text) override;
  bool notify(std::string_view title, std::string_view body) override;
  void beep() override;

  // SecondaryWindowHost.
  void refresh() override;
  void hide_tasks_window() override { slide_.start_hide(); }
  void close_secondary_window() override;
  void confirm_quit() override;
  void answer_request_from_window(const std::string& request_id, bool accept) override;
  void request_window_closed() override;

  // The main window's geometry into the settings file.
  void save_geometry();
  // The main window's close button; true lets the window hide.
  bool main_window_close_requested();
  // What the refresh decided for the request window.
  void present_request_window(gui::RequestWindowAction action);

 private:
  AppState& state_;
  QPointer<QWindow> main_;
  QPointer<QWindow> tasks_;
  QPointer<QWindow> request_;
  QPointer<QWindow> quit_;
  ShellWindows facades_;
  TrayState& tray_;
  TasksWindowSlide slide_;
  RequestWindowPresenter request_presenter_;
  std::function<void()> refresh_;
  std::function<void()> make_secondary_;
};

}  // namespace korva::desktop
