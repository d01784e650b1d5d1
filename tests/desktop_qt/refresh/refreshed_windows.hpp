#pragma once

#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/refresh/state_inputs.hpp"
#include "desktop/gui/refresh/window_refresh.hpp"

namespace korva::desktop::test {

// The main and tasks windows' facades as the desktop refreshes them, with no
// QML behind them.
struct RefreshedWindows {
  RefreshedWindows() { windows.tasks = &tasks; }

  void refresh(AppState& state) { gui::refresh_windows(state, inputs, refresher, main, windows); }

  models::ImageStore store;
  facades::MainWindow main{&store};
  facades::TransferTasksWindow tasks{&store};
  gui::ThemeIconSource icons;
  gui::WindowRefresher refresher{icons, false};
  gui::RefreshInputs inputs{icons};
  gui::SecondaryWindows windows;
};

}  // namespace korva::desktop::test
