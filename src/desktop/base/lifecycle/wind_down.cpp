/*
 * Does the timed and exit-driven upkeep of rows, devices, requests and child processes without
 * waiting for any of them: what is not yet due is left for a later pass. A cancelled job that
 * hangs goes through several passes: the deadline in its record triggers the kill, its closed
 * output then lets the exit be collected, and its result is settled by job kind before the record
 * is erased. Where acting on a job changes the container being searched, the keys are collected
 * first and acted on afterwards.
 */
#include "desktop/base/lifecycle/wind_down.hpp"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_lines.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"

namespace korva::desktop {

namespace {

void cap_rows(std::vector<TaskRow>& rows) {
  if (rows.size() > kTaskRowCap) {
    // Rows go from the front, so the latest appended stay: a list two over the cap loses its first
    // two.
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - kTaskRowCap));
  }
}

void drop_silent_devices(AppState& state) {
  const uint64_t now = state.clock->unix_millis();
  for (auto it = state.nearby_targets.begin(); it != state.nearby_targets.end();) {
    const auto& target = it->second;
    // A timestamp ahead of the clock counts as age 0; the plain unsigned difference would wrap to
    // a huge age and drop the device.
    const uint64_t age = now > target.updated_at_ms ? now - target.updated_at_ms : 0;
    // Only entries with a ticket expire, and only once strictly older than the limit;
    // plan_next_tick adds one millisecond to match.
    if (target.ticket && age > static_cast<uint64_t>(kSilentDeviceExpiry.count())) {
      // The selection has to go before the erase, which ends the life of it->first.
      if (state.selected_target_key == it->first) state.selected_target_key.clear();
      it = state.nearby_targets.erase(it);
    } else {
      ++it;
    }
  }
}

void remove_due_rows(AppState& state) {
  const auto now = state.clock->now();
  for (auto it = state.row_removal_deadlines.begin(); it != state.row_removal_deadlines.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    // The deadline's key serves both directions, so rows, expanded state and the ended record go
    // together. The deadline itself is erased last because its key is in use until then.
    remove_matching_keys(state.outgoing_tasks, it->first);
    remove_matching_keys(state.incoming_tasks, it->first);
    state.expanded_outgoing_jobs.erase(it->first);
    state.expanded_incoming_jobs.erase(it->first);
    if (const auto rec = state.ended_records.find(it->first); rec != state.ended_records.end()) {
      state.ended_records.erase(rec);
    }
    it = state.row_removal_deadlines.erase(it);
  }
}

void cancel_unconfirmed_answers(AppState& state, DesktopShell& shell) {
  const auto now = state.clock->now();
  std::vector<std::string> due;
  for (const auto& r : state.pending_requests) {
    if (r.state == RequestState::Pending || !r.answered_at) continue;
    // One job may have several overdue answers; its key is listed once, so that it is cancelled
    // once.
    if (now - *r.answered_at >= kUnconfirmedAnswerWait &&
        std::find(due.begin(), due.end(), r.job_key) == due.end()) {
      due.push_back(r.job_key);
    }
  }
  for (const auto& key : due) {
    std::optional<std::string> peer;
    if (const TransferJob* job = state.live_job(key)) peer = job->row_key;
    // Takes out every request of the job, including those still unanswered or not yet due.
    std::erase_if(state.pending_requests,
                  [&](const IncomingRequest& r) { return r.job_key == key; });
    if (peer) {
      // The job that serves this peer.
      std::string job_key = key;
      for (const auto& [k, job] : state.jobs) {
        if (!job.ended() && job.row_key == *peer) job_key = k;
      }
      cancel_transfer(state, shell, job_key);
    } else {
      // With no live job there is no row key to look up, so the child is stopped by its own key.
      stop_child_job(state, key);
    }
    state.receive_error = ui_message("接收服务未确认操作，这次接收已取消，请重试。");
  }
}

// Kills children that outlived their cancel wait. Never waits for a child:
// a killed child is reaped by a later tick, once its output has closed.
void kill_overdue_children(AppState& state) {
  const auto now = state.clock->now();
  std::vector<std::string> due;
  for (const auto& [key, job] : state.jobs) {
    if (job.kill_deadline && *job.kill_deadline <= now) due.push_back(key);
  }
  for (const auto& key : due) {
    TransferJob& job = state.jobs.at(key);
    // Only a cancel sets the deadline.
    job.kill_deadline.reset();
    // The child may have gone already; with the deadline cleared, the job is not looked at again.
    if (!state.children.contains(key)) continue;
    // This number only fills the log text; the wait itself is the stored deadline.
    const std::string seconds = is_receiving(job.kind) ? "5" : "10";
    if (kill_child(state, key)) {
      apply_job_event(job, job_event::ForceStopped{});
      const std::string args[] = {seconds, key};
      append_transfer_log_line(
          state.transfer_log,
          translate_and_fill(format_setting(state.settings.language.get()),
                             "取消请求等待 {0} 秒仍未完成，已强制结束并归档传输任务：{1}", args));
    } else {
      // A failed kill puts the deadline back one second ahead, so a later pass tries again, and
      // the job is not marked as force-stopped.
      job.kill_deadline = now + std::chrono::seconds(1);
      const std::string args[] = {key};
      append_transfer_log_line(state.transfer_log,
                               translate_and_fill(format_setting(state.settings.language.get()),
                                                  "强制结束取消任务失败，将重试：{0}", args));
    }
  }
}

void end_exited_children(AppState& state, DesktopShell& shell) {
  std::vector<std::pair<std::string, int>> ended;
  for (const auto& [key, child] : state.children) {
    // An exit is collected only after the output has closed, so a child that is gone but still has
    // output open stays tracked.
    if (!child.output_closed) continue;
    if (const auto code = poll_child_exit(child)) ended.emplace_back(key, *code);
  }
  for (const auto& [key, code] : ended) {
    if (auto child = state.children.find(key); child != state.children.end()) {
      if (child->second.stdin_fd >= 0) ::close(child->second.stdin_fd);
      if (state.job_object) state.job_object->release(child->second.pid);
      state.children.erase(child);
    }
    write_held_history_entry(state, key);
    state.forget_pairing_receive(key);
    std::erase_if(state.pending_requests,
                  [&](const IncomingRequest& r) { return r.job_key == key; });
    append_transfer_log_line(state.transfer_log,
                             fmt::format("--- {} 子进程已退出（{}）---", key, code));
    const auto kind = state.job_kind(key);
    // Null when the key has no live job; the branches below read that as an outcome already
    // settled.
    TransferJob* job = state.live_job(key);
    if (kind == JobKind::ReceiveService) {
      stop_lan_announcer(state);
      // Taken before child_ended() is called, because the offline flag and the status text both
      // depend on why the service stopped.
      const bool restarting = state.receive_service.stopping_to_restart();
      state.receive_service.child_ended();
      state.identity_service_online = false;
      state.identity_service_offline = !restarting;
      const bool cancel_requested = job && stopping(*job);
      // A receive that ended before its child did is recorded already.
      const bool in_progress =
          job && (job->current_row_id.has_value() || accepted_receive_open(*job));
      // A service that was idle has no transfer to settle; a cancelled or open one is recorded as
      // not successful, whatever the exit code.
      if (cancel_requested || in_progress) apply_transfer_result(state, shell, key, false);
      state.status = ui_message(restarting ? "正在重新连接身份码服务。"
                                           : "身份码接收服务意外停止，请查看日志。");
    } else if (kind == JobKind::Host) {
      state.nearby_targets.erase(key);
      if (state.selected_target_key == key) state.selected_target_key.clear();
      if (job && job->transfer_begun) {
        // Still live at its end: no verdict came (the verdict ends it).
        finish_send_job(state, shell, key, false);
      } else if (job) {
        // A quiet close outranks the job's own message, which outranks the exit code: code 1 with
        // no message reads as a failed creation, code 0 as closed.
        state.status = job->close_quietly      ? ui_message("发送配对已关闭")
                       : !job->message.empty() ? job->message
                       : code == 0             ? ui_message("发送配对已关闭")
                                               : ui_message("创建发送配对失败，查看日志");
      }
    } else if (kind == JobKind::Send) {
      // An exit without the receiver's verdict is no success, whatever the
      // exit status says; the verdict ends the job, so one still live had none.
      finish_send_job(state, shell, key, code == 0 && !job);
    } else if (kind == JobKind::Receive) {
      // Every hash matched: the receive recorded its success already.
      const bool verified = job && job->outcome == JobOutcome::Succeeded;
      // Exit code 0 is not enough while the job is live without a recorded success, and a non-zero
      // code fails even a verified one.
      apply_transfer_result(state, shell, key, code == 0 && (verified || !job));
    }
    // The job's record ends with its child.
    state.jobs.erase(key);
  }
}

}  // namespace

// The order matters at the end: exited children are settled before the restart is considered, so a
// receive service that ended in this pass has already been reported through child_ended().
void wind_down_jobs(AppState& state, DesktopShell& shell) {
  cap_rows(state.outgoing_tasks);
  cap_rows(state.incoming_tasks);
  drop_silent_devices(state);
  cancel_unconfirmed_answers(state, shell);
  kill_overdue_children(state);
  end_exited_children(state, shell);
  clear_expired_status_message(state.status_message, state.clock->now());
  remove_due_rows(state);
  restart_receive_service_when_due(state, shell);
}

}  // namespace korva::desktop
