#pragma once

// What each mode takes, as the command line (engine/cli/options) fills it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/url.hpp"
#include "engine/common/kinds.hpp"

namespace korva::engine::common {

// Which relays an endpoint uses.
struct RelaySelection {
  enum class Mode { default_relays, disabled, custom };
  Mode mode = Mode::default_relays;
  // Only for custom: in command-line order, duplicates kept.
  std::vector<Url> urls;

  bool is_disabled() const { return mode == Mode::disabled; }
  bool operator==(const RelaySelection&) const = default;
};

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
  // The IPv6 socket's port where it is free; 0: automatic.
  uint16_t bind_port_v6 = 0;
  RelaySelection relays;
};

// An item named on the send command line: its path as given, and its kind.
struct SendItemArg {
  std::string path;
  TransferItemKind kind = TransferItemKind::File;
  bool operator==(const SendItemArg&) const = default;
};

// "send <ticket> ...".
struct TicketTarget {
  std::string ticket;
  bool operator==(const TicketTarget&) const = default;
};
// "send --room <CODE> [--expected-peer-id ID] ..." (or the code in its
// variable): resolved through the rendezvous service before the rest of the
// options are read.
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
  std::vector<SendItemArg> entries;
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

}  // namespace korva::engine::common
