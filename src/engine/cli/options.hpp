#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/mode_options.hpp"

namespace korva::engine::cli {

// Process arguments after the program path, as the process got them: the
// parsers pass paths on byte for byte and make every other value UTF-8 text
// (lossily).
using ArgList = std::vector<std::string>;
// One mark per working-list position: taken by an option parser.
using ConsumedMarks = std::vector<bool>;

// What the parsers fill: the options each mode takes.
using common::HostOptions;
using common::PullOptions;
using common::RecvOptions;
using common::RelaySelection;
using common::RoomTarget;
using common::SendItemArg;
using common::SendOptions;
using common::SendTarget;
using common::TicketTarget;

// Codes other local users must not read from a process listing: each comes
// from its variable when its option is not given.
inline constexpr const char* kRoomCodeVar = "KORVA_ROOM_CODE";          // host --room-code
inline constexpr const char* kClaimCodeVar = "KORVA_CLAIM_CODE";        // recv --claim
inline constexpr const char* kIdentityCodeVar = "KORVA_IDENTITY_CODE";  // recv --identity-code
// send --room: the code of a receiver's room or its identity code. When set
// (and no --room is given) every word after the mode is an item, no ticket.
inline constexpr const char* kSendRoomCodeVar = "KORVA_SEND_ROOM_CODE";

// Thrown by the parsers for a malformed command line; run_cli answers it with
// print_usage_and_exit. Not a korva::Error: it never becomes an "ERROR: " line.
struct UsageRequested : std::exception {
  const char* what() const noexcept override { return "usage"; }
};

struct RelayOptionsResult {
  RelaySelection relays;
  ConsumedMarks consumed;
};
// Scans from `start` (always 1) to the end. Throws "bad --relay-url" with the
// URL parser's failure as its cause.
RelayOptionsResult parse_relay_options(const ArgList& args, size_t start = 1);

struct SendTargetOptions {
  std::optional<std::string> room;
  std::optional<std::string> expected_peer_id;
  std::optional<std::string> rendezvous_url;
  ConsumedMarks consumed;
};
SendTargetOptions parse_send_target_options(const ArgList& args);

bool has_room_arg(const ArgList& args);
bool has_rendezvous_url_arg(const ArgList& args);
bool has_expected_peer_id_arg(const ArgList& args);

// Each takes the working list (mode word at position 0).
HostOptions parse_host_options(const ArgList& args);
PullOptions parse_pull_options(const ArgList& args);
RecvOptions parse_recv_options(const ArgList& args);

// "send" in two steps, so that the room form can be resolved in between.
struct SendTargetStage {
  SendTarget target;
  RelaySelection relays;
  std::optional<std::string> rendezvous_url;
  ConsumedMarks consumed;
  size_t loop_start = 1;
};
SendTargetStage parse_send_target(const ArgList& args);
SendOptions parse_send_rest(const ArgList& args, SendTargetStage stage);
SendOptions parse_send_options(const ArgList& args);

// The five lines of the usage text, each ended by "\n".
extern const char* const kUsageText;

// Writes the usage text to standard error and ends the process with status 2.
[[noreturn]] void print_usage_and_exit();

struct LogArgsResult {
  ArgList working;
  std::vector<std::string> log_paths;
};
// Takes every "--log FILE" pair out of `args` (a final "--log" without a
// value stays); the paths as given.
LogArgsResult split_log_args(const ArgList& args);

// "korva-line 1.0.4 | os=linux arch=x86_64 pid=123 | korva-p2p 1.0.4, ngtcp2 0.12.1".
std::string banner_line();

}  // namespace korva::engine::cli
