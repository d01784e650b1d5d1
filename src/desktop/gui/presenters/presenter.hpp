#pragma once

// What every presenter of the main window shares: the window, the UI thread,
// the desktop state and the services around the window. A presenter owns the
// callbacks of its window area as named member functions; each runs on the UI
// thread only, changes the state and the window, and usually ends with a
// refresh.
//
// What an area shows comes from its view (main_window_views.hpp for the main
// window, secondary_window_views.hpp for the others): on each refresh the
// view reads the state and writes only that area's facade members and
// models. A handler changes the state and asks for a refresh (`run`); it
// does not write what a view writes. WindowViews (window_views.hpp) holds
// every view and is what `MainWindowServices::refresh` ends up calling.

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/presenters/refresh_guard.hpp"
#include "desktop/gui/presenters/services.hpp"

class QThread;

namespace korva::desktop {
struct ActionOutcome;
struct AppState;
}

namespace korva::desktop::gui {

class PresenterContext {
 public:
  PresenterContext(facades::MainWindow& window, std::shared_ptr<AppState> state,
                   MainWindowServices services);

  // Runs `work` with the window and the state, on the UI thread only and
  // while the window lives, then refreshes unless told not to.
  template <class F>
  void run(F&& work, bool refresh = true) {
    if (!on_ui_thread() || !window_) return;
    std::forward<F>(work)(*window_, *state_);
    if (refresh) services_.refresh();
  }

  facades::MainWindow* window() const { return window_.data(); }
  AppState& state() { return *state_; }
  MainWindowServices& services() { return services_; }
  void show_tasks() { services_.shell->show_transfer_task_window(); }

 private:
  bool on_ui_thread() const;

  QPointer<facades::MainWindow> window_;
  QThread* ui_thread_;
  std::shared_ptr<AppState> state_;
  MainWindowServices services_;
};

// A presenter of one area of the main window. Its connections end with
// `scope`, which the window owns.
class Presenter {
 public:
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

 protected:
  Presenter(PresenterContext& context, QObject& scope) : ctx_(context), scope_(scope) {}
  ~Presenter() = default;

  // Connects a signal of the window to `handler`, kept out of a refresh of
  // the views (connect_outside_refresh).
  template <class Handler, class... Args>
  void on(void (facades::MainWindow::*signal)(Args...), Handler handler) {
    connect_outside_refresh(ctx_.window(), signal, &scope_, std::move(handler));
  }

  PresenterContext& ctx_;
  QObject& scope_;
};

std::string utf8(const QString& text);
QString qt(std::string_view text);
// A text of ours in the run's language.
QString tr_ui(const AppState& state, std::string_view source);
// Notices and passing messages of an action go to the state, so the refresh
// shows them like every other message.
void report(AppState& state, const ActionOutcome& outcome);
// Stores the settings page's record and runs what its changes start.
void save_settings_page(AppState& state);

}  // namespace korva::desktop::gui
