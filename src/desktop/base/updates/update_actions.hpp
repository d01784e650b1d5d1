#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/updates/update_install.hpp"

namespace korva::desktop {

// The main window's update row and dialog.
struct UpdateView {
  bool update_check_busy = false;
  bool update_available = false;
  bool update_downloading = false;
  bool update_ready_to_install = false;
  bool update_dialog_visible = false;
  std::string update_version;
  std::string update_size_text;
  std::string update_sha256;
  std::string update_error_text;
  std::string update_status_text;
};

// A verified package and the digest it was verified against.
struct StagedPackage {
  std::filesystem::path path;
  std::string sha256;
};

// The desktop's update state, owned by the UI thread.
struct UpdateState {
  std::optional<AvailableUpdate> available_update;
  std::optional<StagedPackage> staged_update;
  bool update_check_running = false;
  bool update_download_running = false;
  // The digest of the release being downloaded.
  std::string downloading_sha256;
  UpdateView view;
};

// What the update handlers use of the rest of the desktop.
struct UpdateServices {
  std::string language;  // the "language" setting
  std::filesystem::path app_data_dir;
  // Each throws korva::Error when its thread cannot be started.
  std::function<void()> start_check;
  std::function<void(AvailableUpdate, std::filesystem::path)> start_download;
  // Throws korva::Error with a cause when the installer cannot be launched.
  std::function<InstallResult(const std::filesystem::path&, std::string_view)> install;
  std::function<size_t()> count_transfer_tasks;
  std::function<void(std::string)> transfer_log;
  // Shuts the desktop down and hides the main window so the process ends.
  std::function<void()> quit_for_update;
  std::function<void(const std::filesystem::path&)> show_in_folder;
};

// The check-for-updates, download and restart-to-install actions.
void check_for_updates(UpdateState& state, const UpdateServices& services);
void download_update_now(UpdateState& state, const UpdateServices& services);
void restart_to_update(UpdateState& state, const UpdateServices& services);

// The two worker results as the event dispatch applies them.
void apply_update_check_finished(UpdateState& state, const UpdateCheckFinished& event,
                                 const UpdateServices& services);
void apply_update_download_finished(UpdateState& state, const UpdateDownloadFinished& event,
                                    const UpdateServices& services);

}  // namespace korva::desktop
