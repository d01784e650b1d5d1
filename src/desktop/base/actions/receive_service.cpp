#include "desktop/base/actions/receive_service.hpp"

#include <filesystem>
#include <utility>

#include "core/utf8.hpp"
#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/state/state_text.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kServiceKey = kReceiveServiceKey;

}  // namespace

void start_receive_service(AppState& state) {
  if (state.children.contains(kServiceKey)) return;
  state.identity_service_online = false;
  state.identity_service_offline = false;
  if (trim_unicode_whitespace(state.settings.recv_out.get()).empty()) {
    state.notice = ui_message("接收目录不能为空。");
    return;
  }
  // Nearby devices forget the old ticket before the new child announces one.
  stop_lan_announcer(state);
  state.status = ui_message("正在获取身份码并启动接收服务，请稍候。");
  if (start_lan_receive_service(state)) return;
  state.identity_service_offline = true;
  state.status = ui_message("身份码服务启动失败，请查看日志。");
}

bool lan_receive_service_busy(const AppState& state) {
  for (const auto& request : state.pending_requests) {
    if (request.job_key == kServiceKey) return true;
  }
  const TransferJob* job = state.live_job(kServiceKey);
  if (!job) return false;
  return job->receiving_row_id || job->current_row_id || job->request_accepted;
}

void toggle_lan_receive_service(AppState& state) {
  if (state.children.contains(kServiceKey)) {
    stop_child_job(state, std::string(kServiceKey));
    set_status_message(state, ui_message("局域网接收服务已停止"));
    return;
  }
  start_receive_service(state);
}

void request_receive_service_restart(AppState& state) {
  state.lan_restart_pending = true;
  // The restart is for what the settings say now.
  state.lan_kept_ports = {};
}

bool set_receive_folder(AppState& state, const std::string& folder) {
  if (folder == state.settings.recv_out.get()) return true;
  if (!receive_folder_problem(std::filesystem::path(folder)).empty()) return false;
  set_setting(state, &Settings::recv_out, folder);
  // A start already on its way reads the new folder.
  if (state.children.contains(kServiceKey) && !state.lan_start_after_stop) {
    state.lan_restart_pending = true;
    state.lan_restart_keeps_ticket = true;
  }
  return true;
}

void restart_receive_service_on_request(AppState& state, DesktopShell& shell) {
  if (!state.lan_restart_pending || state.shutdown_requested || lan_receive_service_busy(state)) {
    return;
  }
  state.lan_restart_pending = false;
  const bool keeps_ticket = std::exchange(state.lan_restart_keeps_ticket, false);
  if (state.children.contains(kServiceKey)) {
    // A stop already on its way (a cancel) has kept the ticket.
    if (keeps_ticket && !state.lan_start_after_stop) keep_receive_service_ticket(state);
    state.lan_start_after_stop = true;
    stop_child_job(state, std::string(kServiceKey));
    return;
  }
  shell.start_receive_service(state);
}

}  // namespace korva::desktop
