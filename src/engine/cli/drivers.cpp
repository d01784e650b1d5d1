#include "engine/cli/run_cli.hpp"
#include "engine/recv/mode.hpp"
#include "engine/rooms/host_driver.hpp"
#include "engine/rooms/pull.hpp"
#include "engine/rooms/send_room.hpp"
#include "engine/send/mode.hpp"

namespace korva::engine::cli {

// Each mode's driver is wired in here as it lands; until then the mode ends
// with a clear error instead of pretending to run.
ModeDrivers default_mode_drivers() {
  ModeDrivers drivers;
  drivers.recv = recv::run_recv_driver;
  drivers.send = send::run_send_driver;
  drivers.host = rooms::run_host_driver;
  drivers.pull = [](PullOptions options) { return rooms::run_pull(std::move(options)); };
  drivers.resolve_send_room = [](const RoomTarget& target,
                                 const std::optional<std::string>& rendezvous_url) {
    return rooms::resolve_send_room(target, rendezvous_url);
  };
  return drivers;
}

}  // namespace korva::engine::cli
