#pragma once

// The end of the process's blocking work, apart from runtime.hpp so that the
// one caller does not make every user of the runtime depend on it.

#include <chrono>

namespace korva {

// Stops the blocking pool (work not started is dropped) and waits, at most
// `limit`, for the work still running. The process calls it after its runtime
// shut down and before it exits, so that no pool thread still copies or
// hashes while the libraries shut down. False when work was still running at
// the limit: the process should then end without running static destructors.
bool finish_blocking_work(std::chrono::milliseconds limit);

}  // namespace korva
