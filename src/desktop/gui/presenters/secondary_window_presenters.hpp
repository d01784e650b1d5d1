#pragma once

// The presenters of the windows beside the main one: the transfer tasks
// window, the incoming-request window and the quit confirmation. Each is
// owned by its window and ends with it; its handlers run on the UI thread.
// What the windows show is written by their views
// (secondary_window_views.hpp), which refresh the facades before the
// windows and these presenters are made.

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QWindow;

namespace korva::desktop {
struct AppState;
class WindowShell;
namespace facades {
class TransferTasksWindow;
class IncomingRequestWindow;
class QuitConfirmWindow;
}  // namespace facades
}  // namespace korva::desktop

namespace korva::desktop::gui {

class TasksWindowPresenter final : public QObject {
 public:
  TasksWindowPresenter(facades::TransferTasksWindow& facade, QWindow& window, WindowShell& shell,
                       AppState& state, std::function<void(const std::string&)> reveal_path);

  // The hide button, the window's own wish to hide and its close request:
  // the slide hides it.
  void hide();
  void open_location(const QString& path);
  void cancel_task(const QString& key);
  void toggle_sent_expanded(const QString& key);
  void toggle_received_expanded(const QString& key);
  void cancel_pairing_receive(const QString& key);

 private:
  WindowShell& shell_;
  AppState& state_;
  std::function<void(const std::string&)> reveal_path_;
};

class IncomingRequestPresenter final : public QObject {
 public:
  IncomingRequestPresenter(facades::IncomingRequestWindow& facade, QWindow& window,
                           WindowShell& shell);

  void accept_clicked(const QString& key);
  void decline_clicked(const QString& key);
  void close_requested();

 private:
  WindowShell& shell_;
};

class QuitWindowPresenter final : public QObject {
 public:
  QuitWindowPresenter(facades::QuitConfirmWindow& facade, QWindow& window, WindowShell& shell);

  void keep_using_clicked();
  void quit_and_cancel_clicked();

 private:
  WindowShell& shell_;
};

}  // namespace korva::desktop::gui
