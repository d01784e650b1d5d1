#pragma once

// What the windows beside the main one show of the desktop state: the tasks
// window's counts and lists, the incoming-request window's request, and the
// look every one of them copies from the main window. Their facades live from
// the start; their windows are made later, so these views do not wait for
// the windows' presenters.

#include "desktop/base/refresh/task_rows.hpp"
#include "desktop/base/refresh/taskbar_progress.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/row_convert.hpp"
#include "desktop/gui/presenters/refresh_context.hpp"

namespace korva::desktop::gui {

// The other windows, each null when it is gone or belongs to another thread.
struct SecondaryWindows {
  facades::TransferTasksWindow* tasks = nullptr;
  bool tasks_visible = false;
  facades::IncomingRequestWindow* request = nullptr;
  bool request_visible = false;
  facades::QuitConfirmWindow* quit = nullptr;
};

class TasksWindowView {
 public:
  void refresh(const AppState& state, RefreshContext& context, facades::MainWindow& main,
               facades::TransferTasksWindow& tasks, bool visible);

  // The taskbar progress of the rows at the last refresh.
  const refresh::TaskbarProgress& taskbar_progress() const { return taskbar_; }

 private:
  models::ModelSync<refresh::TaskGroupRow> groups_;
  models::ModelSync<refresh::TaskItemRow> outgoing_items_, incoming_items_;
  refresh::TaskbarProgress taskbar_;
};

// What the caller does with the incoming-request window after a refresh.
enum class RequestWindowAction {
  none,
  // A new request (or its window was hidden): centre on the main window,
  // show, raise, focus and beep.
  show,
  hide,
};

class RequestWindowView {
 public:
  // Shows the first request still waiting for an answer.
  RequestWindowAction refresh(RefreshContext& context, const facades::MainWindow& main,
                              facades::IncomingRequestWindow& request, bool visible);
};

class QuitWindowView {
 public:
  void refresh(const facades::MainWindow& main, facades::QuitConfirmWindow& quit);
};

}  // namespace korva::desktop::gui
