/*
 * Starts and restarts the receive child that is filed in state.children under kReceiveServiceKey.
 * A restart request goes to state.receive_service, which is told whether that child exists and
 * answers with the step to take: stop it, start one, or do nothing. Changed settings take the same
 * path: the launch the child runs with is compared with the one that would be used now, and a
 * difference becomes a restart request.
 */
#include "desktop/base/jobs/service_restart.hpp"

#include <string>

#include "core/utf8.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

void start_receive_service(AppState& state) {
  if (state.children.contains(kReceiveServiceKey)) return;
  // Both flags are reset before the folder check, so a blank folder leaves the service marked
  // neither online nor offline.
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
    if (request.job_key == kReceiveServiceKey) return true;
  }
  // A receive that has ended (verdict, failure, cancel, decline) leaves it
  // idle, however long its rows stay listed.
  const TransferJob* job = state.live_job(kReceiveServiceKey);
  // Without a live job the pointer is null and the service counts as idle.
  return job && accepted_receive_open(*job);
}

void restart_receive_service(AppState& state, ServiceRestartReason reason) {
  ReceiveServiceLife& life = state.receive_service;
  switch (life.restart(reason, state.children.contains(kReceiveServiceKey))) {
    case ReceiveServiceLife::Step::StopChild:
      if (reason == ServiceRestartReason::Cancel) {
        // A cancel stops it by its own line.
        if (life.keeps_ticket()) keep_receive_service_ticket(state);
      } else {
        stop_receive_service_to_restart(state);
      }
      return;
    case ReceiveServiceLife::Step::StartChild:
      start_receive_service(state);
      return;
    case ReceiveServiceLife::Step::None:
      return;
  }
}

void follow_receive_service_launch(AppState& state) {
  const ReceiveServiceLife& life = state.receive_service;
  const ChildLaunch* running = life.launch();
  // The null check on running has to come before the comparison below dereferences it; a busy
  // service is left alone and its launch is not even worked out.
  if (life.state() != ReceiveServiceLife::State::Running || !running ||
      !state.children.contains(kReceiveServiceKey) || lan_receive_service_busy(state)) {
    return;
  }
  const ChildLaunch now = receive_service_launch(state);
  if (now == *running) return;
  // The launches already differ here; an equal bind port means something else changed, which gives
  // NewLaunch instead of NewBindPort.
  restart_receive_service(state, launch_bind_port(now) == launch_bind_port(*running)
                                     ? ServiceRestartReason::NewLaunch
                                     : ServiceRestartReason::NewBindPort);
}

void stop_receive_service_to_restart(AppState& state) {
  if (state.receive_service.keeps_ticket()) keep_receive_service_ticket(state);
  stop_child_job(state, std::string(kReceiveServiceKey));
}

}  // namespace korva::desktop
