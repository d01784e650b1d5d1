#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/updates/update_install.hpp"
#include "desktop/base/util/required.hpp"

namespace korva::desktop {

struct AppState;
struct UpdateView;

// The update workers and the installer as the update actions start them;
// every one is required (tests build theirs complete too).
struct UpdateServices {
  // Each throws korva::Error when its thread cannot be started.
  Required<std::function<void(UiEventQueueHandle)>> start_check;
  Required<std::function<void(UiEventQueueHandle, AvailableUpdate, std::filesystem::path)>>
      start_download;
  // Throws korva::Error with a cause when the installer cannot be launched.
  Required<std::function<InstallResult(const std::filesystem::path&, std::string_view)>> install;
  Required<std::function<void(const std::filesystem::path&)>> show_in_folder;
  // False for a build without a download site: its updates come with the
  // system's packages, and nothing is checked.
  bool site_named = true;

  // The build's download site, this executable, the file manager.
  static UpdateServices system();
};

// The update row's and dialog's three actions; their results come back as
// UpdateCheckFinished and UpdateDownloadFinished.
void check_for_updates(AppState& state, const UpdateServices& services);
// What the update row says in a build without a download site.
void say_updates_come_with_packages(UpdateView& view);
void download_update_now(AppState& state, const UpdateServices& services);
// Installs the staged package (hashed again against the offer first) and
// quits; refused while transfers run.
void restart_to_update(AppState& state, DesktopShell& shell, const UpdateServices& services);

}  // namespace korva::desktop
