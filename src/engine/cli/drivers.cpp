#include "engine/cli/run_cli.hpp"
#include "engine/recv/mode.hpp"
#include "engine/send/mode.hpp"

namespace korva::engine::cli {

// Each mode's driver is wired in here as it lands; until then the mode ends
// with a clear error instead of pretending to run.
ModeDrivers default_mode_drivers() {
  ModeDrivers drivers;
  drivers.recv = recv::run_recv_driver;
  drivers.send = send::run_send_driver;
  return drivers;
}

}  // namespace korva::engine::cli
