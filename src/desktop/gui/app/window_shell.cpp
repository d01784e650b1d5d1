/*
 * Carries out what the desktop logic asks of the windows, and turns their close requests and
 * buttons into changes of the shared AppState. The secondary windows are made on first need, so
 * methods that show one call ensure_secondary first and the others test the pointer. Closing the
 * main window ends in one of three ways: hidden to the tray, the quit prompt, or shutdown. The
 * prompt is answered through close_secondary_window or confirm_quit, and hidden_before_quit_prompt
 * tells the former whether the main window goes back to the tray.
 */
#include "desktop/gui/app/window_shell.hpp"

#include <QApplication>
#include <utility>

#include "core/error.hpp"
#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/lifecycle/shutdown.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/gui/app/deferred_hide.hpp"
#include "desktop/gui/app/notifications.hpp"
#include "desktop/gui/app/window_placement.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/presenters/presenter.hpp"
#include "desktop/gui/presenters/refresh_guard.hpp"

namespace korva::desktop {

// Remembers the key of the last failure, so retries for the same request stay out of the log while
// a different request is logged again. A success clears the key, and a later failure of that same
// request is then logged anew.
bool RequestWindowPresenter::show(const std::string& request_key,
                                  const std::function<bool()>& try_show) {
  if (try_show()) {
    failed_key_.clear();
    return true;
  }
  if (failed_key_ != request_key) {
    failed_key_ = request_key;
    write_lifecycle_log("incoming request dialog could not be shown or focused");
  }
  return false;
}

// The main window and the main and tasks facades are dereferenced here and must exist; the tasks
// window itself may still be null and is then handed to the slide by attach_secondary.
WindowShell::WindowShell(AppState& state, const ShellWindows& w, TrayState& tray)
    : state_(state), main_(w.main), tasks_(w.tasks), request_(w.request), quit_(w.quit),
      facades_(w), tray_(tray),
      slide_(*w.main, *w.main_facade, *w.tasks_facade, state, state.transfer_log) {
  if (w.tasks) slide_.attach(*w.tasks);
  // The About box is drawn inside the main window, so the tasks window the
  // main window owns would stay above it: it goes back into its button.
  gui::connect_outside_refresh(w.main_facade, &facades::MainWindow::about_dialog_visibleChanged,
                               w.main, [this] {
                                 if (facades_.main_facade->about_dialog_visible()) {
                                   slide_.start_hide();
                                 }
                               });
}

// The guarded pointers become null when a window is destroyed, which is what the null tests in the
// other methods rely on. The slide has to learn of the tasks window here, before anything asks it
// to show.
void WindowShell::attach_secondary(QWindow& tasks, QWindow& request, QWindow& quit) {
  tasks_ = &tasks;
  request_ = &request;
  quit_ = &quit;
  facades_.tasks = &tasks;
  facades_.request = &request;
  facades_.quit = &quit;
  slide_.attach(tasks);
}

void WindowShell::ensure_secondary() {
  // The maker is taken out before it runs, so a nested call while the windows are being made
  // cannot start a second set. A maker therefore runs at most once.
  if (!tasks_ && make_secondary_) std::exchange(make_secondary_, nullptr)();
}

void WindowShell::refresh() {
  if (refresh_) refresh_();
}

void WindowShell::show_main_window() {
  if (!main_) return;
  main_->show();
  // Only the minimized bit is cleared: a window that was maximized before it was minimized comes
  // back maximized.
  main_->setWindowStates(main_->windowStates() & ~Qt::WindowMinimized);
  main_->raise();
  main_->requestActivate();
  state_.main_window_hidden_to_tray = false;
  write_lifecycle_log(std::string("main window show requested; framework_show=ok; "
                                  "native_window_available=") +
                      log_flag(main_->handle() != nullptr) + "; framework_visible=" +
                      log_flag(main_->isVisible()) + "; main_window_hidden=false");
}

void WindowShell::hide_main_window_to_tray() {
  if (!main_) return;
  // Saved while the window is still up, so the stored place is the one the user last saw.
  save_geometry();
  main_->hide();
  state_.main_window_hidden_to_tray = true;
  write_lifecycle_log("main window hidden to tray");
}

bool WindowShell::main_window_visible() { return main_ && main_->isVisible(); }

bool WindowShell::main_window_minimized() {
  return main_ && (main_->windowStates() & Qt::WindowMinimized);
}

bool WindowShell::quit_confirmation_visible() { return quit_ && quit_->isVisible(); }

void WindowShell::show_quit_confirmation() {
  ensure_secondary();
  if (!quit_ || !main_) return;
  // Copied at each showing, because the theme may have changed since the prompt was last up.
  facades_.quit_facade->write_dark_mode(facades_.main_facade->dark_mode());
  // A hidden or minimized main window is not made the owner, since a platform may keep an owned
  // window off screen together with its owner.
  const bool owned = !state_.main_window_hidden_to_tray && main_->isVisible() &&
                     !(main_->windowStates() & Qt::WindowMinimized);
  // A prompt already on screen keeps its owner; the call then only recentres it where positions
  // work, and brings it to the front.
  if (!quit_->isVisible()) set_owned_tool_window(*quit_, owned ? main_.data() : nullptr);
  if (platform_places_windows()) quit_->setPosition(centered_on(main_->geometry(), quit_->size()));
  quit_->show();
  quit_->raise();
  quit_->requestActivate();
}

void WindowShell::shutdown_application() { desktop::shutdown_application(state_); }

void WindowShell::tray_close_action_chosen() {
  if (facades_.main_facade == nullptr) return;
  choose_tray_close_action(state_, tray_, *facades_.main_facade, [this] { show_main_window(); });
}

void WindowShell::queue_deferred_hide() {
  if (main_) queue_deferred_window_action(*main_);
}

std::string WindowShell::send_text() { return facades_.main_facade->send_text().toStdString(); }

// Text and byte count are separate properties, so both are reset together; otherwise the window
// would show the old size beside an empty field.
void WindowShell::clear_send_text() {
  facades_.main_facade->write_send_text(QString());
  facades_.main_facade->write_send_text_bytes(0);
}

void WindowShell::set_send_text(const std::string& text) {
  const QString shown = QString::fromStdString(text);
  facades_.main_facade->write_send_text(shown);
  // Counted in UTF-8 bytes, not characters: two Chinese characters of three bytes each give 6.
  facades_.main_facade->write_send_text_bytes(facades::utf8_size(shown));
}

void WindowShell::start_receive_service(AppState& state) { desktop::start_receive_service(state); }

// The outcome is reported whether or not the send started; the result tells the caller only
// whether anything changed.
bool WindowShell::start_send(AppState& state, const std::string& text) {
  const ActionOutcome out = start_send_to_selected(state, text);
  gui::report(state, out);
  return out.changed;
}

bool WindowShell::notify(std::string_view title, std::string_view body) {
  return show_desktop_notification(title, body);
}

void WindowShell::beep() { QApplication::beep(); }

void WindowShell::save_geometry() {
  if (!main_) return;
  change_settings(state_, [&](Settings& s) { store_window_geometry(*main_, s); });
}

// True lets the window hide, false keeps the close from doing so. The tray path hides the window
// itself and still answers false. If the tray icon cannot be confirmed, control runs on into the
// exit path below, with its prompt or shutdown.
bool WindowShell::main_window_close_requested() {
  if (state_.shutdown_requested) {
    write_lifecycle_log("close requested while shutdown is already in progress; allowing hide");
    return true;
  }
  if (!main_) {
    write_lifecycle_log("close requested after window handle expired; allowing hide");
    return true;
  }
  // The settings page stores a choice as it is made: the record holds it.
  const CloseAction chosen = state_.settings.close_action.get();
  write_lifecycle_log("close requested; selected_action=" + format_setting(chosen) +
                      "; framework_visible=" + log_flag(main_->isVisible()) +
                      "; main_window_hidden=" + log_flag(state_.main_window_hidden_to_tray) +
                      "; tracked_children=" + std::to_string(state_.children.size()));
  if (chosen == CloseAction::tray) {
    save_geometry();
    // Creating the icon is skipped once the tray is known to be unavailable; the registration
    // attempt that follows decides either way, so the window is not hidden without an icon to
    // bring it back.
    if (!tray_.unavailable) (void)ensure_tray_icon(tray_);
    if (const auto error = reapply_tray_icon(tray_)) {
      const std::string text = *error;
      write_lifecycle_log(
          "close request could not confirm tray icon registration; changing close action to "
          "exit; error=" +
          text);
      handle_tray_unavailable(state_, tray_, *facades_.main_facade, text,
                              [this] { show_main_window(); });
    } else {
      write_lifecycle_log(
          "close request selected tray; tray icon registration confirmed; hiding main window");
      hide_main_window_to_tray();
      return false;
    }
  }
  // A second close while the prompt is up leaves the decision to the prompt.
  if (quit_confirmation_visible()) return false;
  save_geometry();
  if (count_transfer_tasks(state_) > 0) {
    // The main window was on screen when it was closed, so cancelling the prompt must leave it
    // there and not send it to the tray.
    state_.hidden_before_quit_prompt = false;
    show_quit_confirmation();
    write_lifecycle_log("close request found active tasks; waiting for quit confirmation");
    return false;
  }
  write_lifecycle_log("close request selected exit; application shutdown started");
  desktop::shutdown_application(state_);
  return true;
}

// Cancelling the prompt. The flag is cleared before the main window is hidden, so one prompt sends
// it back to the tray once at most.
void WindowShell::close_secondary_window() {
  if (quit_) quit_->hide();
  if (state_.hidden_before_quit_prompt) {
    state_.hidden_before_quit_prompt = false;
    hide_main_window_to_tray();
  }
  refresh();
}

void WindowShell::confirm_quit() {
  // Cleared so that a later close_secondary_window does not treat the confirmed quit as a
  // cancelled one.
  state_.hidden_before_quit_prompt = false;
  if (quit_) quit_->hide();
  slide_.cancel_and_hide();
  save_geometry();
  desktop::shutdown_application(state_);
  // The main window's own hide is queued last, after its geometry is saved and shutdown has begun.
  queue_deferred_hide();
}

void WindowShell::answer_request_from_window(const std::string& request_id, bool accept) {
  // Hidden first, so a slow answer does not keep it on screen.
  if (request_) request_->hide();
  if (!main_) return;
  // An id that does not parse answers nothing, but the window is already hidden and the refresh
  // still runs.
  if (const auto id = parse_request_id(request_id)) answer_incoming_request(state_, *id, accept);
  refresh();
}

// Closing the window without choosing counts as a refusal of the request it shows; with no request
// id there is nothing to answer and it is only hidden.
void WindowShell::request_window_closed() {
  const std::string id = facades_.request_facade->request_id().toStdString();
  if (!id.empty()) {
    answer_request_from_window(id, false);
  } else if (request_) {
    request_->hide();
  }
}

void WindowShell::present_request_window(gui::RequestWindowAction action) {
  // Only showing is a reason to make the windows. A hide that arrives before they exist ends at
  // the null test below.
  if (action == gui::RequestWindowAction::show) ensure_secondary();
  if (!request_ || !main_) return;
  switch (action) {
    case gui::RequestWindowAction::show: {
      const std::string key = facades_.request_facade->request_id().toStdString();
      const bool shown = request_presenter_.show(key, [this] {
        if (platform_places_windows()) {
          request_->setPosition(centered_on(main_->geometry(), request_->size()));
        }
        request_->show();
        request_->setWindowStates(request_->windowStates() & ~Qt::WindowMinimized);
        request_->raise();
        request_->requestActivate();
        // The visible state after the calls is what counts as success, so a show that had no
        // effect is logged by the presenter and makes no sound.
        return request_->isVisible();
      });
      if (shown) beep();
      break;
    }
    case gui::RequestWindowAction::hide:
      request_->hide();
      break;
    case gui::RequestWindowAction::none:
      break;
  }
}

}  // namespace korva::desktop
