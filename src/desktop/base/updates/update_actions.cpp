#include "desktop/base/updates/update_actions.hpp"

#include "core/error.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/job_helpers.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kChecking = "正在检查更新…";
constexpr std::string_view kCheckFailed = "检查更新失败，请稍后重试。";
constexpr std::string_view kPreparing = "正在准备更新…";
constexpr std::string_view kDownloadFailed = "下载更新失败，请检查网络后重试。";
constexpr std::string_view kFinishTransfers = "请先完成正在进行的传输，再重启安装更新。";
constexpr std::string_view kRestarting = "正在重启以完成更新。";
constexpr std::string_view kInstallerFailed =
    "更新安装未能启动，当前版本仍保留。已打开下载文件，请手动安装。";
constexpr std::string_view kNotWritable =
    "无法写入应用安装目录或相关资源目录。请将应用移到有写权限的位置，或手动安装已下载的更新。";
constexpr std::string_view kUpdateFound = "发现新版本 {0}";
constexpr std::string_view kUpToDate = "已是最新版本";
constexpr std::string_view kDownloaded = "更新已下载，重新启动应用即可完成安装。";

std::string tr(const UpdateServices& services, std::string_view source) {
  return translate_ui_text(services.language, source);
}

void log(const UpdateServices& services, std::string line) {
  if (services.transfer_log) services.transfer_log(std::move(line));
}

}  // namespace

void check_for_updates(UpdateState& state, const UpdateServices& services) {
  if (state.available_update) {
    state.view.update_dialog_visible = true;
    return;
  }
  if (state.update_check_running) return;
  state.update_check_running = true;
  state.view.update_check_busy = true;
  state.view.update_error_text.clear();
  state.view.update_status_text = tr(services, kChecking);
  try {
    services.start_check();
  } catch (const std::exception& e) {
    state.update_check_running = false;
    log(services, "could not start update check: " + Error::from(e).full_text());
    state.view.update_check_busy = false;
    state.view.update_status_text = tr(services, kCheckFailed);
  }
}

void download_update_now(UpdateState& state, const UpdateServices& services) {
  if (state.update_download_running || !state.available_update) return;
  AvailableUpdate offer = *state.available_update;
  state.update_download_running = true;
  state.downloading_sha256 = offer.sha256;
  state.staged_update.reset();
  state.view.update_downloading = true;
  state.view.update_ready_to_install = false;
  state.view.update_error_text.clear();
  state.view.update_status_text = tr(services, kPreparing);
  try {
    services.start_download(std::move(offer), services.app_data_dir / "updates");
  } catch (const std::exception& e) {
    state.update_download_running = false;
    log(services, "could not start update download: " + Error::from(e).full_text());
    state.view.update_downloading = false;
    state.view.update_error_text = tr(services, kDownloadFailed);
    state.view.update_status_text = state.view.update_error_text;
  }
}

void restart_to_update(UpdateState& state, const UpdateServices& services) {
  if (!state.staged_update) return;
  if (services.count_transfer_tasks() > 0) {
    state.view.update_error_text = tr(services, kFinishTransfers);
    return;
  }
  std::optional<std::string> cause;
  try {
    if (services.install(state.staged_update->path, state.staged_update->sha256) ==
        InstallResult::launched) {
      services.quit_for_update();
      state.view.update_status_text = tr(services, kRestarting);
      state.view.update_dialog_visible = false;
      return;
    }
  } catch (const std::exception& e) {
    cause = Error::from(e).full_text();
  }
  log(services, "could not launch update installer: " +
                    cause.value_or("the application install directory is not writable"));
  state.view.update_error_text = tr(services, cause ? kInstallerFailed : kNotWritable);
  state.view.update_status_text = state.view.update_error_text;
  if (services.show_in_folder) services.show_in_folder(state.staged_update->path);
}

void apply_update_check_finished(UpdateState& state, const UpdateCheckFinished& event,
                                 const UpdateServices& services) {
  state.update_check_running = false;
  UpdateView& view = state.view;
  view.update_check_busy = false;
  view.update_error_text.clear();
  state.staged_update.reset();
  view.update_ready_to_install = false;
  if (event.update) {
    const AvailableUpdate& u = *event.update;
    view.update_available = true;
    view.update_version = u.version;
    view.update_size_text = format_byte_size(u.size);
    view.update_sha256 = u.sha256;
    const std::string args[] = {u.version};
    view.update_status_text = fill_text_placeholders(tr(services, kUpdateFound), args);
    state.available_update = u;
    return;
  }
  state.available_update.reset();
  view.update_available = false;
  view.update_version.clear();
  view.update_size_text.clear();
  view.update_sha256.clear();
  if (event.error) {
    log(services, "update check failed: " + *event.error);
    view.update_status_text = tr(services, kCheckFailed);
  } else {
    view.update_status_text = tr(services, kUpToDate);
  }
}

void apply_update_download_finished(UpdateState& state, const UpdateDownloadFinished& event,
                                    const UpdateServices& services) {
  state.update_download_running = false;
  state.view.update_downloading = false;
  if (event.staged_path) {
    state.staged_update = StagedPackage{*event.staged_path, state.downloading_sha256};
    state.view.update_ready_to_install = true;
    state.view.update_error_text.clear();
    state.view.update_status_text = tr(services, kDownloaded);
    return;
  }
  state.staged_update.reset();
  state.view.update_ready_to_install = false;
  log(services, "update download failed: " + event.error.value_or("unknown failure"));
  state.view.update_error_text = tr(services, kDownloadFailed);
  state.view.update_status_text = state.view.update_error_text;
}

}  // namespace korva::desktop
