#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/url.hpp"
#include "engine/common/kinds.hpp"

namespace korva::engine::cli {

// Process arguments after the program path, as UTF-8 texts.
using ArgList = std::vector<std::string>;
// One mark per working-list position: taken by an option parser.
using ConsumedMarks = std::vector<bool>;

// Which relays an endpoint uses.
struct RelaySelection {
  enum class Mode { default_relays, disabled, custom };
  Mode mode = Mode::default_relays;
  // Only for custom: in command-line order, duplicates kept.
  std::vector<Url> urls;

  bool is_disabled() const { return mode == Mode::disabled; }
  bool operator==(const RelaySelection&) const = default;
};

// Codes other local users must not read from a process listing: each comes
// from its variable when its option is not given.
inline constexpr const char* kRoomCodeVar = "KORVA_ROOM_CODE";          // host --room-code
inline constexpr const char* kClaimCodeVar = "KORVA_CLAIM_CODE";        // recv --claim
inline constexpr const char* kIdentityCodeVar = "KORVA_IDENTITY_CODE";  // recv --identity-code
// send --room: the code of a receiver's room or its identity code. When set
// (and no --room is given) every word after the mode is an item, no ticket.
inline constexpr const char* kSendRoomCodeVar = "KORVA_SEND_ROOM_CODE";

struct HostOptions {
  std::string room_code;  // normalised, 6 to 8 letters or digits
  uint32_t tries = 4;
  uint64_t probe_secs = 8;
  uint64_t observe_secs = 0;
  uint16_t bind_port = 0;  // 0: automatic
  RelaySelection relays;
  std::optional<std::string> rendezvous_url;
};

struct PullOptions {
  std::string room;  // room or identity code, as given
  std::string out_dir = ".";
  uint16_t bind_port = 0;
  RelaySelection relays;
  std::optional<std::string> rendezvous_url;
};

struct RecvOptions {
  std::string out_dir = ".";
  bool loop = false;
  bool room = false;
  bool manual_accept = false;
  std::optional<std::string> claim_code;
  std::optional<std::string> room_code;
  std::optional<std::string> room_token;
  std::optional<std::string> identity_code;
  std::optional<std::string> identity_token;
  std::optional<std::string> rendezvous_url;
  uint16_t bind_port = 0;
  RelaySelection relays;
};

struct SendEntry {
  std::string path;
  common::TransferItemKind kind = common::TransferItemKind::File;
  bool operator==(const SendEntry&) const = default;
};

// "send <ticket> ...".
struct TicketTarget {
  std::string ticket;
  bool operator==(const TicketTarget&) const = default;
};
// "send --room <CODE> [--expected-peer-id ID] ..." (or the code in
// kSendRoomCodeVar): resolved through the rendezvous service before the rest
// of the options are read.
struct RoomTarget {
  std::string code;
  std::optional<std::string> expected_peer_id;
  // The ticket found under the code, once resolved.
  std::optional<std::string> resolved_ticket;
  bool operator==(const RoomTarget&) const = default;
};
using SendTarget = std::variant<TicketTarget, RoomTarget>;

struct SendOptions {
  SendTarget target;
  std::vector<SendEntry> entries;
  uint32_t tries = 4;         // at least 1
  uint64_t probe_secs = 8;    // at least 1
  uint64_t observe_secs = 0;  // at most 540
  uint16_t bind_port = 0;
  bool cancel_stdin = false;
  RelaySelection relays;
  std::optional<std::string> rendezvous_url;
};

// The ticket text a send goes to: the given ticket, or the one resolved from
// the room (empty while unresolved).
std::string send_target_ticket(const SendTarget& target);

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
// value stays).
LogArgsResult split_log_args(const ArgList& args);

// "korva-line 1.0.4 | os=linux arch=x86_64 pid=123 | korva-p2p 1.0.4, ngtcp2 0.12.1".
std::string banner_line();

}  // namespace korva::engine::cli
