#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/records/children.hpp"
#include "desktop/base/records/job_records.hpp"
#include "desktop/base/settings/settings_file.hpp"

namespace korva::desktop {

// "--no-relay", or "--relay-url" and each relay address of the list (lines
// that are no relay address are left out).
void push_relay_args(std::vector<std::string>& args, bool no_relay, std::string_view relays);
// 0 while a sending child runs; else the setting sendBindPort.
uint16_t effective_send_bind_port(const Settings& settings, std::span<const JobKind> running_kinds);
// 0 while a receiving child runs; else the setting recvBindPort.
uint16_t effective_recv_bind_port(const Settings& settings, std::span<const JobKind> running_kinds);

struct AppState;

// Where a send goes: a nearby device's ticket, or a favourite's identity
// code with the endpoint it must lead to.
struct SendRoute {
  std::optional<std::string> ticket;
  std::string identity_code;
  std::string endpoint_id;
};

// The mode arguments of each job kind ("--log" is added at the start). Codes
// go by environment, never here: other local users can read arguments.
std::vector<std::string> send_child_args(const AppState& state, const SendRoute& route,
                                         const std::vector<SendListItem>& items);
std::vector<std::string> host_child_args(const AppState& state);
std::vector<std::string> recv_child_args(const AppState& state);
// A receive service that keeps its ticket over a restart asks for its
// ports again.
std::vector<std::string> lan_recv_child_args(const AppState& state);
// What the receive service would be started with now, as its running
// child's launch is kept: the port the settings ask for (the ports of a
// kept ticket, and none while another receive holds that port, are the
// start's own), "--log" without its file, and its environment additions.
ChildLaunch receive_service_launch(const AppState& state);
// The value of a launch's "--bind-port"; empty without one.
std::string launch_bind_port(const ChildLaunch& launch);
// The ports an endpoint bound, as its ticket names them: its loopback
// addresses carry them unchanged. None for a ticket that does not decode.
ServicePorts bound_ports_of_ticket(std::string_view ticket);
// Before the receive service is stopped to start again at once: the next
// start asks for the ports its ticket names, and the stop says no goodbye,
// so senders and nearby devices holding that ticket keep reaching it.
void keep_receive_service_ticket(AppState& state);

// The first row of the send job `key`, standing for its batch until the
// first item is reported.
void put_batch_row(AppState& state, const std::string& key);

// Start a job with its record and first row; the job key, or none when the
// child could not start (nothing is left behind then).
std::optional<std::string> start_send_job(AppState& state, const SendRoute& route,
                                          std::vector<SendListItem> items,
                                          const std::string& peer_name);
std::optional<std::string> start_pairing_receive(AppState& state, const std::string& code);
bool start_lan_receive_service(AppState& state);

}  // namespace korva::desktop
