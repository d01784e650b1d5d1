#pragma once

// Every window area's view of the desktop state, refreshed in one call: the
// main window's areas (shell, settings, device panel, send page, receive
// page, history), then the tasks, request and quit windows. The views share
// one RefreshContext; each writes only its own members.

#include "desktop/gui/presenters/main_window_views.hpp"
#include "desktop/gui/presenters/refresh_context.hpp"
#include "desktop/gui/presenters/secondary_window_views.hpp"

namespace korva::desktop::gui {

class WindowViews {
 public:
  // `images` outlives the views. Without a worker, file facts are rechecked
  // inside the refresh (tests).
  explicit WindowViews(refresh::ImageSource& images, bool facts_worker = true);

  // Refreshes every window from `state`; says what to do with the request
  // window.
  RequestWindowAction refresh(const AppState& state, facades::MainWindow& main,
                              const SecondaryWindows& windows = {});

  // The file facts that wait for a recheck: the tick wakes for `next_due()`.
  refresh::FileFactsCache& file_facts() { return context_.file_facts(); }
  const refresh::ContentRowBuilder& content_rows() const { return context_.content_rows(); }
  // The taskbar progress of the tasks window's rows at the last refresh.
  const refresh::TaskbarProgress& taskbar_progress() const { return tasks_.taskbar_progress(); }

 private:
  RefreshContext context_;
  ShellView shell_;
  SettingsView settings_;
  DevicePanelView device_panel_;
  SendPageView send_page_;
  ReceivePageView receive_page_;
  HistoryView history_;
  TasksWindowView tasks_;
  RequestWindowView request_;
  QuitWindowView quit_;
};

}  // namespace korva::desktop::gui
