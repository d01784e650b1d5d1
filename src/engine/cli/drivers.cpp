#include "engine/cli/run_cli.hpp"

namespace korva::engine::cli {

// Each mode's driver is wired in here as it lands; until then the mode ends
// with a clear error instead of pretending to run.
ModeDrivers default_mode_drivers() { return ModeDrivers{}; }

}  // namespace korva::engine::cli
