#pragma once

// Points in a command's run, for bench/transfer to tell where a whole
// command's time goes: diagnostic records of their own target, off unless the
// log filter enables it ("korva::engine::timing=info"), so a usual run prints
// nothing more. Each record names a point and gives the monotonic clock's
// reading in seconds ("manifest_done mono=1234.567890"): wall clocks can
// step, and every process of the machine shares the monotonic one.

#include <chrono>
#include <string_view>

#include "core/log.hpp"

namespace korva::engine::diagnostics {

inline constexpr const char* kTimingTarget = "korva::engine::timing";

inline void mark_timing(std::string_view point) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  KORVA_LOG(info, kTimingTarget, "{} mono={:.6f}", point,
            std::chrono::duration<double>(now).count());
}

}  // namespace korva::engine::diagnostics
