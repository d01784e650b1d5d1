/*
 * Runs the UI side of an update in three steps: check, download, restart. The first two start a
 * worker and return; the outcome comes back later through the UI event queue. The running flags in
 * AppState keep a second start out and are undone here only when the start itself throws.
 * `available_update` opens the way to a download and `staged_update` to an install, so the steps
 * depend on that order.
 */
#include "desktop/base/updates/update_actions.hpp"

#include <spawn.h>
#include <thread>
#include <sys/wait.h>

#include "core/error.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/i18n/message.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/updates/update_check.hpp"
#include "desktop/base/updates/update_download.hpp"

// POSIX leaves this declaration to the program; posix_spawnp needs it to give xdg-open the
// desktop's own environment.
extern char** environ;

namespace korva::desktop {

namespace {

constexpr std::string_view kChecking = "正在检查更新…";
constexpr std::string_view kFromPackages = "此版本的更新随系统软件包提供。";
constexpr std::string_view kCheckFailed = "检查更新失败，请稍后重试。";
constexpr std::string_view kPreparing = "正在准备更新…";
constexpr std::string_view kDownloadFailed = "下载更新失败，请检查网络后重试。";
constexpr std::string_view kFinishTransfers = "请先完成正在进行的传输，再重启安装更新。";
constexpr std::string_view kRestarting = "正在重启以完成更新。";
constexpr std::string_view kInstallerFailed =
    "更新安装未能启动，当前版本仍保留。已打开下载文件，请手动安装。";
constexpr std::string_view kNotWritable =
    "无法写入应用安装目录或相关资源目录。请将应用移到有写权限的位置，或手动安装已下载的更新。";

// The folder holding the package, in the desktop's file manager; errors ignored.
void open_folder_of(const std::filesystem::path& file) {
  // Kept in a named string because argv only points into it and must stay valid until the spawn
  // call returns.
  const std::string folder = file.parent_path().string();
  const char* argv[] = {"xdg-open", folder.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
    // xdg-open hands over and ends; reap it off the UI thread.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
}

}  // namespace

UpdateServices UpdateServices::system() {
  // The two start calls leave out the config, so both workers use the one taken from the build.
  return UpdateServices{
      .start_check = [](UiEventQueueHandle queue) { start_update_check(queue); },
      .start_download =
          [](UiEventQueueHandle queue, AvailableUpdate update, std::filesystem::path dir) {
            start_update_download(queue, std::move(update), std::move(dir));
          },
      .install =
          [](const std::filesystem::path& package, std::string_view sha256) {
            return install_update(package, sha256, InstallTarget::current());
          },
      .show_in_folder = open_folder_of,
      .site_named = update_check_configured(),
  };
}

void say_updates_come_with_packages(UpdateView& view) {
  view.update_error = {};
  view.update_status = ui_message(kFromPackages);
}

void check_for_updates(AppState& state, const UpdateServices& services) {
  UpdateView& view = state.update_view;
  // An offer already found is shown again without asking the site, so no new check starts while
  // one is held.
  if (state.available_update) {
    view.update_dialog_visible = true;
    return;
  }
  if (state.update_check_running) return;
  if (!services.site_named) {
    say_updates_come_with_packages(view);
    return;
  }
  // Set before the worker starts, so the flag already holds by the time a result can be posted.
  state.update_check_running = true;
  view.update_check_busy = true;
  view.update_error = {};
  view.update_status = ui_message(kChecking);
  try {
    services.start_check(state.ui_event_queue);
  } catch (const std::exception& e) {
    // After a throw no worker will post an event to end the busy state, so it ends here and the
    // user can try again.
    state.update_check_running = false;
    append_transfer_log_line(state.transfer_log,
                             "could not start update check: " + Error::from(e).full_text());
    view.update_check_busy = false;
    view.update_status = ui_message(kCheckFailed);
  }
}

void download_update_now(AppState& state, const UpdateServices& services) {
  if (state.update_download_running || !state.available_update) return;
  UpdateView& view = state.update_view;
  // A copy, because it is moved into the worker while `available_update` has to stay:
  // restart_to_update reads the digest from it.
  AvailableUpdate offer = *state.available_update;
  state.update_download_running = true;
  // Dropped before the new download starts, so restart_to_update does nothing until a package is
  // staged again.
  state.staged_update.reset();
  view.update_downloading = true;
  view.update_ready_to_install = false;
  view.update_error = {};
  view.update_status = ui_message(kPreparing);
  try {
    services.start_download(state.ui_event_queue, std::move(offer),
                            state.app_data_dir / "updates");
  } catch (const std::exception& e) {
    state.update_download_running = false;
    append_transfer_log_line(state.transfer_log,
                             "could not start update download: " + Error::from(e).full_text());
    view.update_downloading = false;
    view.update_error = ui_message(kDownloadFailed);
    view.update_status = view.update_error;
  }
}

void restart_to_update(AppState& state, DesktopShell& shell, const UpdateServices& services) {
  if (!state.staged_update) return;
  UpdateView& view = state.update_view;
  // A single running task is enough to refuse. `staged_update` is kept, so the same package can be
  // installed once the transfers end.
  if (count_transfer_tasks(state) > 0) {
    view.update_error = ui_message(kFinishTransfers);
    return;
  }
  const std::filesystem::path package = state.staged_update->path;
  // Stays empty when the installer returns something other than `launched` without throwing. That
  // difference picks the message below: empty gives the "not writable" text, a cause gives the
  // "could not start" text.
  std::optional<std::string> cause;
  try {
    // The digest the package was verified against; without the offer it
    // cannot be checked again, so it is not installed.
    if (!state.available_update) throw Error("the verified update is no longer offered");
    if (services.install(package, state.available_update->sha256) == InstallResult::launched) {
      shell.shutdown_application();
      view.update_status = ui_message(kRestarting);
      view.update_dialog_visible = false;
      shell.queue_deferred_hide();
      return;
    }
  } catch (const std::exception& e) {
    cause = Error::from(e).full_text();
  }
  append_transfer_log_line(
      state.transfer_log, "could not launch update installer: " +
                              cause.value_or("the application install directory is not writable"));
  view.update_error = ui_message(cause ? kInstallerFailed : kNotWritable);
  view.update_status = view.update_error;
  // Reached only when nothing was launched: the desktop keeps running and the user gets the
  // package to install by hand.
  services.show_in_folder(package);
}

}  // namespace korva::desktop
