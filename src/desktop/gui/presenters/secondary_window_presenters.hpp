#pragma once

// The presenters of the windows beside the main one: the transfer tasks
// window, the incoming-request window and the quit confirmation. Each is a
// child of its window and ends with it, or before it when deleted (its close
// request handler too); its handlers run on the UI thread,
// never inside a refresh of the views (connect_outside_refresh).
// What the windows show is written by their views
// (secondary_window_views.hpp), which refresh the facades before the
// windows and these presenters are made.

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "desktop/base/events/desktop_shell.hpp"

class QWindow;

namespace korva::desktop {
struct AppState;
namespace facades {
class TransferTasksWindow;
class IncomingRequestWindow;
class QuitConfirmWindow;
}  // namespace facades
}  // namespace korva::desktop

namespace korva::desktop::gui {

// What the handlers of these windows ask of the windows around them; the
// app's window shell answers.
class SecondaryWindowHost : public DesktopShell {
 public:
  virtual void refresh() = 0;
  // The tasks window slides back into its button.
  virtual void hide_tasks_window() = 0;
  // The quit window's keep-using button and its close button.
  virtual void close_secondary_window() = 0;
  // The quit window's quit button: hide, cancel the tasks, end.
  virtual void confirm_quit() = 0;
  // The request window's buttons and close button.
  // `request_id`: the request the window showed.
  virtual void answer_request_from_window(const std::string& request_id, bool accept) = 0;
  virtual void request_window_closed() = 0;
};

class TasksWindowPresenter final : public QObject {
 public:
  TasksWindowPresenter(facades::TransferTasksWindow& facade, QWindow& window,
                       SecondaryWindowHost& shell, AppState& state,
                       std::function<void(const std::string&)> reveal_path);

  // The hide button, the window's own wish to hide and its close request:
  // the slide hides it.
  void hide();
  void open_location(const QString& path);
  void cancel_task(const QString& key);
  void toggle_sent_expanded(const QString& key);
  void toggle_received_expanded(const QString& key);
  void cancel_pairing_receive(const QString& key);

 private:
  SecondaryWindowHost& shell_;
  AppState& state_;
  std::function<void(const std::string&)> reveal_path_;
};

class IncomingRequestPresenter final : public QObject {
 public:
  IncomingRequestPresenter(facades::IncomingRequestWindow& facade, QWindow& window,
                           SecondaryWindowHost& shell);

  void accept_clicked(const QString& id);
  void decline_clicked(const QString& id);
  void close_requested();

 private:
  SecondaryWindowHost& shell_;
};

class QuitWindowPresenter final : public QObject {
 public:
  QuitWindowPresenter(facades::QuitConfirmWindow& facade, QWindow& window,
                      SecondaryWindowHost& shell);

  void keep_using_clicked();
  void quit_and_cancel_clicked();

 private:
  SecondaryWindowHost& shell_;
};

}  // namespace korva::desktop::gui
