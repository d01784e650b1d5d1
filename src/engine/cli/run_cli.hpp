#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "engine/cli/options.hpp"

namespace korva::engine::cli {

// What each mode runs once its options are parsed. A mode without a driver
// fails with "the <mode> mode is not available in this build yet".
struct ModeDrivers {
  std::function<Task<void>(HostOptions)> host;
  std::function<Task<void>(PullOptions)> pull;
  std::function<Task<void>(RecvOptions)> recv;
  // The room form of "send": resolves the code (and checks the expected peer
  // id) before the rest of the send options are read; returns the ticket.
  std::function<Task<std::string>(const RoomTarget& target,
                                  const std::optional<std::string>& rendezvous_url)>
      resolve_send_room;
  std::function<Task<void>(SendOptions)> send;
};

// The drivers this build has.
ModeDrivers default_mode_drivers();

// The command-line tool: "--log" pairs, diagnostics, banner, mode word,
// options, driver. A malformed command line ends the process with the usage
// text and status 2; every other failure is thrown as korva::Error.
Task<void> run_cli(ArgList args, ModeDrivers drivers);
Task<void> run_cli(ArgList args);

}  // namespace korva::engine::cli
