#pragma once

#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/presenters/window_views.hpp"
#include "desktop/gui/refresh/qt_images.hpp"

namespace korva::desktop::test {

// The main and tasks windows' facades as the desktop refreshes them, with no
// QML behind them.
struct RefreshedWindows {
  RefreshedWindows() { windows.tasks = &tasks; }

  void refresh(AppState& state) { views.refresh(state, main, windows); }

  models::ImageStore store;
  facades::MainWindow main{&store};
  facades::TransferTasksWindow tasks{&store};
  gui::ThemeIconSource icons;
  gui::WindowViews views{icons, false};
  gui::SecondaryWindows windows;
};

}  // namespace korva::desktop::test
