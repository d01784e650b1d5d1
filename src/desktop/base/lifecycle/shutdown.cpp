#include "desktop/base/lifecycle/shutdown.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <cctype>
#include <vector>

#include "core/utf8.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/records/job_helpers.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/history_entries.hpp"
#include "desktop/base/state/settings_change.hpp"

extern char** environ;

namespace korva::desktop {
namespace {

// An outgoing row of the key that still reads unfinished: its item has not
// ended, nor has its job as the record the rows keep says.
bool has_unfinished_row(const AppState& state, std::string_view key) {
  const TransferJob* record = rows_record(state.jobs, state.ended_records, key);
  for (const TaskRow& row : state.outgoing_tasks) {
    if (row.row_key == key && !is_final(row_status(row.state, record))) return true;
  }
  return false;
}

void close_stdin(ChildProcess& child) {
  if (child.stdin_fd >= 0) ::close(child.stdin_fd);
  child.stdin_fd = -1;
}

// What a quitting child leaves: a receive its held entry; a send that never
// said how it ended (a busy machine may not let it within the grace) ends
// as the cancel the user asked for.
void settle_quit_child(AppState& state, DesktopShell* shell, const std::string& key) {
  write_held_history_entry(state, key);
  const TransferJob* job = state.live_job(key);
  const JobKind kind = state.job_kind(key);
  if (shell != nullptr && job != nullptr &&
      (kind == JobKind::Send || (kind == JobKind::Host && job->transfer_begun))) {
    apply_job_event(*state.live_job(key), job_event::CancelAsked{});
    finish_send_job(state, *shell, key, false);
  }
}

}  // namespace

KeySet collect_active_job_keys(const AppState& state) {
  KeySet active;
  for (const auto& [key, child] : state.children) {
    bool is_active = false;
    for (const IncomingRequest& request : state.pending_requests) {
      if (request.job_key == key) is_active = true;
    }
    if (!is_active) {
      const TransferJob* job = state.live_job(key);
      is_active = job && (job->current_row_id.has_value() || accepted_receive_open(*job));
    }
    if (!is_active) {
      is_active = is_sending(state.job_kind(key)) && has_unfinished_row(state, key);
    }
    if (is_active) active.insert(key);
  }
  return active;
}

void shutdown_application(AppState& state) {
  if (state.shutdown_requested) return;
  std::string tracked;
  for (const auto& [key, child] : state.children) {
    if (!tracked.empty()) tracked += ',';
    tracked += key;
  }
  write_lifecycle_log("application shutdown requested; tracked_children=[" + tracked + "]");
  const KeySet active = collect_active_job_keys(state);
  for (const std::string& key : active) {
    if (state.job_kind(key) == JobKind::Other) continue;
    if (TransferJob* job = state.find_job(key)) apply_job_event(*job, job_event::CancelAsked{});
    // The receive service's rows carry a key of their own per request.
    const auto rows = job_peer_id(state, key, is_sending(state.job_kind(key)));
    say_job_status(state, rows.value_or(key), TaskStatus::Cancelling);
  }
  std::vector<std::string> idle;
  for (const auto& [key, child] : state.children) {
    // A CANCEL needs time to take effect; only children told nothing go now.
    if (active.contains(key) && child.stdin_fd >= 0 && write_control_line(state, key, "CANCEL")) {
      continue;
    }
    idle.push_back(key);
  }
  for (const std::string& key : idle) (void)kill_child(state, key);
  state.shutdown_requested = true;
  state.shutdown_deadline = state.clock->now() + kShutdownGrace;
  state.lan.lan_discovery_allowed->store(false);
  stop_lan_announcer(state);
}

bool finish_shutdown(AppState& state, DesktopShell* shell) {
  if (!state.shutdown_requested) return false;
  bool running = false;
  for (auto it = state.children.begin(); it != state.children.end();) {
    // A child whose output comes through the event queue is done once that
    // output has closed, so that what it said last (a receive's own cancel)
    // is handled first; the wind-down usually ends it then.
    const bool said_all = !state.ui_event_queue || it->second.output_closed;
    if (said_all && poll_child_exit(it->second).has_value()) {
      close_stdin(it->second);
      const std::string key = it->first;
      it = state.children.erase(it);
      settle_quit_child(state, shell, key);
    } else {
      running = true;
      ++it;
    }
  }
  if (running && !(state.shutdown_deadline && state.clock->now() >= *state.shutdown_deadline)) {
    return false;
  }
  std::vector<std::string> killed;
  for (auto& [key, child] : state.children) {
    (void)kill_child(state, key);
    close_stdin(child);
    killed.push_back(key);
  }
  state.children.clear();
  // What a killed child kept is what its last checkpoint left.
  for (const auto& key : killed) settle_quit_child(state, shell, key);
  state.shutdown_requested = false;
  state.shutdown_deadline.reset();
  state.receive_service.stop();
  const std::string code = state.settings.remote_receive_code.get();
  const std::string token = state.settings.remote_receive_token.get();
  const std::string rendezvous = state.settings.recv_rendezvous.get();
  state.lan.lan_discovery_allowed->store(false);
  stop_lan_announcer(state);
  save_settings(state);
  save_history(*state.history_writer, state.app_data_dir, state.history);
  if (const auto notice = identity_offline_notice(code, token, rendezvous)) {
    if (!state.child_executable.empty()) {
      send_identity_offline_notice(state.child_executable.string(), *notice);
    }
  }
  return true;
}

std::optional<std::string> identity_offline_notice(std::string_view code, std::string_view token,
                                                   std::string_view rendezvous) {
  if (code.size() != 10 || token.size() != 48) return std::nullopt;
  for (char c : code) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  for (char c : token) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const auto address = rendezvous_address(rendezvous);
  nlohmann::json notice =
      nlohmann::json::array({std::string(code), std::string(token),
                             address ? nlohmann::json(*address) : nlohmann::json(nullptr)});
  return notice.dump();
}

void send_identity_offline_notice(const std::string& executable, const std::string& notice) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group: the desktop's end must not take it along.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string arg0 = executable;
  std::string arg1 = "--internal-identity-offline";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  if (failed == 0) {
    // A short notice fits the pipe: the write does not wait for the child.
    const std::string line = notice + "\n";
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(in[1], line.data(), line.size());
    ::signal(SIGPIPE, previous);
  }
  ::close(in[1]);
}

}  // namespace korva::desktop
