#include "desktop/base/jobs/job_start.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/jobs/child_output.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/state/app_state.hpp"
#include "engine/cli/options.hpp"

namespace korva::desktop {

namespace {

std::vector<JobKind> running_kinds(const AppState& state) {
  std::vector<JobKind> kinds;
  for (const auto& [k, c] : state.children) kinds.push_back(state.job_kind(k));
  return kinds;
}

std::string trimmed_setting(const AppState& state, std::string_view key) {
  const std::string v = setting_value(state.settings, key);
  const auto first = v.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return v.substr(first, v.find_last_not_of(" \t\r\n") - first + 1);
}

void push_tuning(const AppState& state, std::vector<std::string>& args) {
  for (const auto& [flag, key] :
       {std::pair{"--tries", "tries"}, std::pair{"--probe-secs", "probeSecs"},
        std::pair{"--observe-secs", "observeSecs"}}) {
    args.emplace_back(flag);
    args.push_back(setting_value(state.settings, key));
  }
}

void push_rendezvous(const AppState& state, std::vector<std::string>& args, std::string_view key) {
  if (auto url = trimmed_setting(state, key); !url.empty()) {
    args.emplace_back("--rendezvous-url");
    args.push_back(std::move(url));
  }
}

}  // namespace

std::vector<std::string> send_child_args(const AppState& state, const SendRoute& route,
                                         const std::vector<SendListItem>& items) {
  std::vector<std::string> args{"send"};
  if (route.ticket) {
    args.push_back(*route.ticket);
  } else {
    // The code itself goes by environment (start_send_job).
    args.insert(args.end(), {"--expected-peer-id", route.endpoint_id});
  }
  args.emplace_back("--cancel-stdin");
  push_tuning(state, args);
  args.emplace_back("--bind-port");
  args.push_back(std::to_string(effective_send_bind_port(state.settings, running_kinds(state))));
  push_relay_args(args, setting_value(state.settings, "sendNoRelay") == "true",
                  setting_value(state.settings, "sendRelay"));
  for (const auto& item : items) {
    if (item.kind == ItemKind::Text) args.emplace_back("--text-file");
    if (item.kind == ItemKind::Image) args.emplace_back("--image");
    args.push_back(path_to_utf8(item.path));
  }
  return args;
}

std::vector<std::string> host_child_args(const AppState& state) {
  std::vector<std::string> args{"host"};
  push_tuning(state, args);
  args.emplace_back("--bind-port");
  args.push_back(std::to_string(effective_send_bind_port(state.settings, running_kinds(state))));
  push_rendezvous(state, args, "sendRendezvous");
  push_relay_args(args, setting_value(state.settings, "sendNoRelay") == "true",
                  setting_value(state.settings, "sendRelay"));
  return args;
}

std::vector<std::string> recv_child_args(const AppState& state) {
  std::vector<std::string> args{"recv", "--out", setting_value(state.settings, "recvOut"),
                                "--manual-accept", "--bind-port"};
  args.push_back(std::to_string(effective_recv_bind_port(state.settings, running_kinds(state))));
  push_rendezvous(state, args, "recvRendezvous");
  push_relay_args(args, setting_value(state.settings, "recvNoRelay") == "true",
                  setting_value(state.settings, "recvRelay"));
  return args;
}

std::vector<std::string> lan_recv_child_args(const AppState& state) {
  std::vector<std::string> args{
      "recv",   "--out",           setting_value(state.settings, "recvOut"),
      "--loop", "--manual-accept", "--bind-port"};
  args.push_back(std::to_string(effective_recv_bind_port(state.settings, running_kinds(state))));
  push_rendezvous(state, args, "recvRendezvous");
  push_relay_args(args, setting_value(state.settings, "recvNoRelay") == "true",
                  setting_value(state.settings, "recvRelay"));
  return args;
}

TaskRow new_send_task_row(AppState& state, const std::string& key,
                          const std::vector<SendListItem>& items, const std::string& peer_name,
                          TaskStatus status) {
  TaskRow row;
  row.row_key = key;
  row.row_id = state.next_row_id++;
  const SendListItem& first = items.front();
  row.display_name = items.size() == 1
                         ? item_display_name(first.kind, path_to_utf8(first.path.filename()))
                         : fmt::format("{} 个待发送项目", items.size());
  row.status = status;
  row.peer_name = peer_name;
  row.multi_item = items.size() >= 2;
  // The count and the names of text and images are shown in the current
  // language; a file name is not.
  row.name_is_source_text =
      row.multi_item || first.kind == ItemKind::Text || first.kind == ItemKind::Image;
  row.created_at_ms = state.clock->unix_millis();
  return row;
}

std::optional<std::string> start_send_job(AppState& state, const SendRoute& route,
                                          std::vector<SendListItem> items,
                                          const std::string& peer_name) {
  const std::string key = "send:" + new_unique_id();
  TransferJob job;
  job.kind = JobKind::Send;
  job.row_key = key;
  job.peer_name = peer_name;
  job.transfer_begun = true;
  job.send_items = items;
  TaskRow row = new_send_task_row(state, key, items, peer_name, TaskStatus::WaitingForConnection);
  job.placeholder_row_id = row.row_id;
  job.current_row_id = row.row_id;
  auto args = send_child_args(state, route, items);
  state.jobs[key] = std::move(job);
  state.outgoing_tasks.push_back(std::move(row));
  std::vector<std::pair<std::string, std::string>> secrets;
  if (!route.ticket) secrets.emplace_back(engine::cli::kSendRoomCodeVar, route.identity_code);
  if (!spawn_transfer_child(state, key, std::move(args), "发送到 " + peer_name,
                            std::move(secrets))) {
    state.jobs.erase(key);
    std::erase_if(state.outgoing_tasks, [&](const TaskRow& r) { return r.row_key == key; });
    return std::nullopt;
  }
  return key;
}

std::optional<std::string> start_pairing_receive(AppState& state, const std::string& code) {
  const std::string key = "recv:" + new_unique_id();
  const std::string text = fmt::format("正在验证配对码 {}…", code);
  TransferJob job;
  job.kind = JobKind::Receive;
  job.row_key = key;
  job.pairing_code = code;
  job.marks.verification_text = text;
  // Arguments first: the bind port looks at the children running before it.
  auto args = recv_child_args(state);
  state.jobs[key] = std::move(job);
  state.pairing_receives[key] = text;
  if (!spawn_transfer_child(state, key, std::move(args), fmt::format("使用配对码 {} 接收", code),
                            {{engine::cli::kClaimCodeVar, code}})) {
    state.jobs.erase(key);
    state.pairing_receives.erase(key);
    return std::nullopt;
  }
  state.status_text = text;
  return key;
}

bool start_lan_receive_service(AppState& state) {
  const std::string key(kReceiveServiceKey);
  TransferJob job;
  job.kind = JobKind::ReceiveService;
  job.row_key = key;
  job.pairing_code = key;
  auto args = lan_recv_child_args(state);
  state.jobs[key] = std::move(job);
  if (!spawn_transfer_child(state, key, std::move(args), "局域网接收服务")) {
    state.jobs.erase(key);
    return false;
  }
  return true;
}

}  // namespace korva::desktop
