#pragma once

// Points in a command's run, for bench/transfer to tell where a whole
// command's time goes: diagnostic records of their own target, off unless the
// log filter enables it ("korva::engine::timing=info"), so a usual run prints
// nothing more. Each record carries its wall-clock time and names a point
// ("manifest_done"); the sides' logs are read apart.

#include <string_view>

#include "core/log.hpp"

namespace korva::engine::diagnostics {

inline constexpr const char* kTimingTarget = "korva::engine::timing";

inline void mark_timing(std::string_view point) { KORVA_LOG(info, kTimingTarget, "{}", point); }

}  // namespace korva::engine::diagnostics
