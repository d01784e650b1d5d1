/*
 * Turns the settings, the running children and the chosen route or code into a transfer child's
 * arguments, and starts that child under a job record. The argument builders only read the state.
 * The start functions build the arguments, store the record under the job key and then spawn,
 * taking the record out again when the spawn fails. Bind ports depend on the children tracked at
 * that moment, so a list of arguments fits one start. For the receive service, ports saved from
 * its ticket wait in state.receive_service until the next start uses them up.
 */
#include "desktop/base/jobs/job_start.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text_lines.hpp"
#include "core/utf8.hpp"
#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/jobs/child_output.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_rows.hpp"
#include "desktop/base/lan/lan_state.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/util/unique_id.hpp"
#include "engine/cli/options.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop {

namespace {

// One kind per tracked child, repeats included: the bind port functions ask only whether some kind
// matches.
std::vector<JobKind> running_kinds(const AppState& state) {
  std::vector<JobKind> kinds;
  for (const auto& [k, c] : state.children) kinds.push_back(state.job_kind(k));
  return kinds;
}

void push_tuning(const AppState& state, std::vector<std::string>& args) {
  const Settings& s = state.settings;
  for (auto [flag, value] : {std::pair{"--tries", format_setting(s.tries.get())},
                             std::pair{"--probe-secs", format_setting(s.probe_secs.get())},
                             std::pair{"--observe-secs", format_setting(s.observe_secs.get())}}) {
    args.emplace_back(flag);
    args.push_back(std::move(value));
  }
}

// A setting that yields no address leaves the option out altogether, flag included.
void push_rendezvous(std::vector<std::string>& args, const std::string& setting) {
  if (auto url = rendezvous_address(setting)) {
    args.emplace_back("--rendezvous-url");
    args.push_back(std::move(*url));
  }
}

std::string receive_folder_arg(const AppState& state) {
  return receive_folder_path(state.settings.recv_out.get(), state.app_data_dir);
}

}  // namespace

// The items come last, after the route and the options. With a ticket the route is one bare
// argument; otherwise it is the endpoint the identity code must lead to.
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
  // A favourite is looked up where the favourite check found it.
  push_rendezvous(args, state.settings.send_rendezvous.get());
  push_relay_args(args, state.settings.send_no_relay.get(), state.settings.send_relay.get());
  // A text or image flag stands directly before its own path; an item of another kind is a bare
  // path. A text followed by a file gives "--text-file", path, path.
  for (const auto& item : items) {
    if (item.kind == ItemKind::Text) args.emplace_back("--text-file");
    if (item.kind == ItemKind::Image) args.emplace_back("--image");
    args.push_back(path_to_utf8(item.path));
  }
  return args;
}

// Names no peer and no items. Port, rendezvous and relays come from the send settings, as in
// send_child_args.
std::vector<std::string> host_child_args(const AppState& state) {
  std::vector<std::string> args{"host"};
  push_tuning(state, args);
  args.emplace_back("--bind-port");
  args.push_back(std::to_string(effective_send_bind_port(state.settings, running_kinds(state))));
  push_rendezvous(args, state.settings.send_rendezvous.get());
  push_relay_args(args, state.settings.send_no_relay.get(), state.settings.send_relay.get());
  return args;
}

// Takes the receive settings and no tuning options. The pairing code is missing here because
// start_pairing_receive hands it over by environment.
std::vector<std::string> recv_child_args(const AppState& state) {
  std::vector<std::string> args{"recv", "--out", receive_folder_arg(state), "--manual-accept",
                                "--bind-port"};
  args.push_back(std::to_string(effective_recv_bind_port(state.settings, running_kinds(state))));
  push_rendezvous(args, state.settings.recv_rendezvous.get());
  push_relay_args(args, state.settings.recv_no_relay.get(), state.settings.recv_relay.get());
  return args;
}

namespace {

// The caller picks the ports, so the real start and the launch kept for comparison share the other
// arguments. The v4 port is written even when it is 0; a v6 port of 0 leaves its flag out.
std::vector<std::string> receive_service_args(const AppState& state, ServicePorts ports) {
  std::vector<std::string> args{"recv",   "--out",           receive_folder_arg(state),
                                "--loop", "--manual-accept", "--bind-port",
                                std::to_string(ports.v4)};
  if (ports.v6 != 0) {
    args.emplace_back("--bind-port-v6");
    args.push_back(std::to_string(ports.v6));
  }
  push_rendezvous(args, state.settings.recv_rendezvous.get());
  push_relay_args(args, state.settings.recv_no_relay.get(), state.settings.recv_relay.get());
  return args;
}

}  // namespace

// A kept v4 port wins over the setting and skips the check for another receiving child. Kept ports
// 50000 and 50001 give "--bind-port 50000 --bind-port-v6 50001"; with none kept, a setting of 4000
// and no receive running, only "--bind-port 4000" is given.
std::vector<std::string> lan_recv_child_args(const AppState& state) {
  const ServicePorts& kept = state.receive_service.kept_ports();
  return receive_service_args(
      state, {kept.v4 != 0 ? kept.v4
                           : effective_recv_bind_port(state.settings, running_kinds(state)),
              kept.v6});
}

std::string launch_bind_port(const ChildLaunch& launch) {
  // Whole arguments are compared, so "--bind-port-v6" does not match. A flag with no value after
  // it counts as absent.
  const auto flag = std::find(launch.args.begin(), launch.args.end(), "--bind-port");
  return flag == launch.args.end() || flag + 1 == launch.args.end() ? std::string() : *(flag + 1);
}

ChildLaunch receive_service_launch(const AppState& state) {
  ChildLaunch launch;
  // The plain setting, not effective_recv_bind_port: otherwise a receive child starting or ending
  // would change the launch while the settings stayed the same.
  launch.args = receive_service_args(state, {state.settings.recv_bind_port.get(), 0});
  // Its file is new at every start.
  if (state.transfer_log.enabled()) launch.args.emplace_back("--log");
  for (auto& [name, value] : child_environment(state, JobKind::ReceiveService)) {
    launch.env.insert_or_assign(std::move(name), std::move(value));
  }
  return launch;
}

// The job must already be in state.jobs, or at() throws. The empty item name makes put_job_row
// name the row after the whole batch, and placeholder_row_id still names that row once
// current_row_id is cleared.
void put_batch_row(AppState& state, const std::string& key) {
  TransferJob& job = state.jobs.at(key);
  job.started_at_ms = state.clock->unix_millis();
  job.current_row_id = put_job_row(state, key, job, RowItem{}).row_id;
  job.placeholder_row_id = job.current_row_id;
}

// The record is stored before put_batch_row looks it up, and the row exists before the child is
// spawned, so a failed spawn has both to undo.
std::optional<std::string> start_send_job(AppState& state, const SendRoute& route,
                                          std::vector<SendListItem> items,
                                          const std::string& peer_name) {
  const std::string key = "send:" + new_unique_id();
  TransferJob job;
  job.kind = JobKind::Send;
  job.row_key = key;
  job.peer_name = peer_name;
  job.transfer_begun = true;
  // Copied, not moved: send_child_args still reads the items below.
  job.send_items = items;
  // A favourite's identity code: its status follows what the send finds.
  if (!route.ticket) job.pairing_code = route.identity_code;
  auto args = send_child_args(state, route, items);
  state.jobs[key] = std::move(job);
  put_batch_row(state, key);
  std::vector<std::pair<std::string, std::string>> secrets;
  if (!route.ticket) secrets.emplace_back(engine::cli::kSendRoomCodeVar, route.identity_code);
  if (!spawn_transfer_child(state, key, std::move(args), "发送到 " + peer_name,
                            std::move(secrets))) {
    state.jobs.erase(key);
    // put_job_row gave the batch row the job's row_key, which is this key, so no other job's row
    // matches.
    std::erase_if(state.outgoing_tasks, [&](const TaskRow& r) { return r.row_key == key; });
    return std::nullopt;
  }
  return key;
}

// Makes no row, so a failed spawn has only the record to take back. The status line is set after
// the spawn succeeded, so it does not announce a check that never began.
std::optional<std::string> start_pairing_receive(AppState& state, const std::string& code) {
  const std::string key = "recv:" + new_unique_id();
  const Message text = ui_message("正在验证配对码 {0}…", {code});
  TransferJob job;
  job.kind = JobKind::Receive;
  job.row_key = key;
  job.pairing_code = code;
  job.verification_text = text;
  job.pairing_receive_status = text;
  // Arguments first: the bind port looks at the children running before it.
  auto args = recv_child_args(state);
  state.jobs[key] = std::move(job);
  if (!spawn_transfer_child(state, key, std::move(args), fmt::format("使用配对码 {} 接收", code),
                            {{engine::cli::kClaimCodeVar, code}})) {
    state.jobs.erase(key);
    return std::nullopt;
  }
  state.status = text;
  return key;
}

// A ticket with loopback IPv4 on port 50000, loopback IPv6 on 50001 and a network address on 61000
// gives v4 50000 and v6 50001. If a family has several loopback addresses, the last one counts.
ServicePorts bound_ports_of_ticket(std::string_view ticket) {
  ServicePorts ports;
  try {
    for (const p2p::UdpAddr& addr : p2p::decode_ticket(ticket).ip_addrs()) {
      if (!addr.address().is_loopback()) continue;
      (addr.address().is_v4() ? ports.v4 : ports.v6) = addr.port();
    }
  } catch (const std::exception&) {
    return {};
  }
  return ports;
}

void keep_receive_service_ticket(AppState& state) {
  // The ports must be read before the ticket is emptied below; the other way round there would be
  // no ticket left to decode.
  state.receive_service.keep_ports(bound_ports_of_ticket(lan_shared_snapshot(state.lan).ticket));
  // Its new ticket takes the old one's place in the announcements.
  set_lan_announcer_ticket(state.lan, "");
}

// The key is fixed, so a new start replaces the service's earlier record. The launch is stored
// only after the spawn succeeded; a failure stops the service state instead.
bool start_lan_receive_service(AppState& state) {
  const std::string key(kReceiveServiceKey);
  TransferJob job;
  job.kind = JobKind::ReceiveService;
  job.row_key = key;
  job.pairing_code = key;
  ChildLaunch launch = receive_service_launch(state);
  // A port set since the kept ticket's child started wants new ports.
  if (const ChildLaunch* last = state.receive_service.launch();
      last && launch_bind_port(*last) != launch_bind_port(launch)) {
    state.receive_service.forget_kept_ports();
  }
  // Reads the kept ports, so it has to stand between the conditional forgetting above and the
  // unconditional one below.
  auto args = lan_recv_child_args(state);
  // Kept for one start only.
  state.receive_service.forget_kept_ports();
  state.jobs[key] = std::move(job);
  if (!spawn_transfer_child(state, key, std::move(args), "局域网接收服务")) {
    state.jobs.erase(key);
    state.receive_service.stop();
    return false;
  }
  state.receive_service.started(std::move(launch));
  return true;
}

uint16_t effective_send_bind_port(const Settings& settings,
                                  std::span<const JobKind> running_kinds) {
  // Two children cannot share the fixed port, and 0 is the usual request for any free one. A
  // setting of 4000 gives 4000 with no child running and 0 once a send runs.
  if (std::any_of(running_kinds.begin(), running_kinds.end(), is_sending)) return 0;
  return settings.send_bind_port.get();
}

uint16_t effective_recv_bind_port(const Settings& settings,
                                  std::span<const JobKind> running_kinds) {
  if (std::any_of(running_kinds.begin(), running_kinds.end(), is_receiving)) return 0;
  return settings.recv_bind_port.get();
}

// no_relay wins: the list is then not even read. Otherwise each accepted line adds its own
// "--relay-url" pair, so two addresses with a blank line between them give four arguments.
void push_relay_args(std::vector<std::string>& args, bool no_relay, std::string_view relays) {
  if (no_relay) {
    args.emplace_back("--no-relay");
    return;
  }
  for_each_line(relays, [&](std::string_view line) {
    // Trimmed before the empty check, so a line of spaces is skipped like a blank one.
    line = trim_unicode_whitespace(line);
    if (line.empty()) return;
    // An address of another kind in an old or edited file never becomes an argument.
    if (auto url = canonical_relay_url(line)) {
      args.emplace_back("--relay-url");
      args.push_back(std::move(*url));
    }
  });
}

}  // namespace korva::desktop
