/*
 * Switches the local-network receive service on and off, stores or opens its folder, and carries
 * out its restarts. Whether the service runs is read from the child list under one key. A restart
 * spans several polls: one tick stops the child, and a later one starts the service again once the
 * child has ended.
 */
#include "desktop/base/actions/receive_service.hpp"

#include <filesystem>

#include "core/utf8.hpp"
#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/jobs/child_lines.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/jobs/service_restart.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/state/state_text.hpp"

namespace korva::desktop {

void toggle_lan_receive_service(AppState& state) {
  if (state.children.contains(kReceiveServiceKey)) {
    state.receive_service.stop();
    stop_child_job(state, std::string(kReceiveServiceKey));
    set_status_message(state, ui_message("局域网接收服务已停止"));
    return;
  }
  start_receive_service(state);
}

bool set_receive_folder(AppState& state, const std::string& folder) {
  // An unchanged folder is accepted without being tested again.
  if (folder == state.settings.recv_out.get()) return true;
  // The test runs on the resolved path, while the setting keeps the text as it was given.
  if (!receive_folder_problem(receive_folder_path(folder, state.app_data_dir)).empty()) {
    return false;
  }
  // A running service follows once idle (follow_receive_service_launch).
  set_setting(state, &Settings::recv_out, folder);
  return true;
}

void open_receive_folder(AppState& state, std::string_view shown,
                         const std::function<void(const std::string&)>& open) {
  if (trim_unicode_whitespace(shown).empty()) return;
  const std::string folder = receive_folder_path(shown, state.app_data_dir);
  std::error_code ec;
  // The error_code form does not throw; a missing folder comes back as a status that the tests
  // below can read.
  const auto status = std::filesystem::status(folder, ec);
  if (!std::filesystem::is_directory(status)) {
    state.notice = ui_message(
        std::filesystem::exists(status) ? "接收目录不是文件夹：{0}" : "接收目录不存在：{0}",
        {folder});
    return;
  }
  open(folder);
}

void restart_receive_service_when_due(AppState& state, DesktopShell& shell) {
  if (state.shutdown_requested) return;
  // Comes before the tick, so a restart asked for here can be acted on in the same poll.
  follow_receive_service_launch(state);
  ReceiveServiceLife& life = state.receive_service;
  const bool child_runs = state.children.contains(kReceiveServiceKey);
  switch (
      life.tick(child_runs, !lan_receive_service_busy(state), receive_service_start_due(state))) {
    case ReceiveServiceLife::Step::StopChild:
      stop_receive_service_to_restart(state);
      return;
    case ReceiveServiceLife::Step::StartChild:
      shell.start_receive_service(state);
      return;
    case ReceiveServiceLife::Step::None:
      return;
  }
}

}  // namespace korva::desktop
