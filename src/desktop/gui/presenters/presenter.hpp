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

#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/presenters/refresh_guard.hpp"
#include "desktop/gui/presenters/services.hpp"

class QThread;

namespace korva::desktop {
struct ActionOutcome;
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

  // Connects a signal of the window to `handler`, which never runs inside a
  // refresh of the views: there a property's change signal is the views
  // showing the state, and its handler is skipped; any other signal (QML
  // answering what the views wrote) reaches its handler from the event loop
  // once the refresh is over. Outside a refresh the handler runs at once.
  template <class Handler, class... Args>
  void on(void (facades::MainWindow::*signal)(Args...), Handler handler) {
    const bool shows_state = is_property_change(QMetaMethod::fromSignal(signal));
    QObject::connect(ctx_.window(), signal, &scope_,
                     [scope = &scope_, shows_state, handler = std::move(handler)](Args... args) {
                       if (!views_refreshing()) return call(handler, args...);
                       if (shows_state) return;
                       QMetaObject::invokeMethod(
                           scope, [handler, args...] { call(handler, args...); },
                           Qt::QueuedConnection);
                     });
  }

  PresenterContext& ctx_;
  QObject& scope_;

 private:
  // Whether `signal` is the change signal of one of the window's properties.
  bool is_property_change(const QMetaMethod& signal) const;

  template <class Handler, class... Args>
  static void call(const Handler& handler, const Args&... args) {
    if constexpr (std::is_invocable_v<const Handler&, const Args&...>) {
      handler(args...);
    } else {
      handler();
    }
  }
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
