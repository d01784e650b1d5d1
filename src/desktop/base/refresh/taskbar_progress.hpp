#pragma once

// The progress a taskbar button shows for the running transfers, from the
// rows of the tasks window.

#include <cstdint>
#include <span>

#include "desktop/base/refresh/rows.hpp"

namespace korva::desktop::refresh {

struct TaskbarProgress {
  enum class State : uint8_t { none, indeterminate, normal };
  State state = State::none;
  // 0 to 1000; used while `state` is normal.
  uint16_t value = 0;
  bool operator==(const TaskbarProgress&) const = default;
};

// Transferring rows weighted by their size: none without such rows,
// indeterminate while they have no size, else the weighted share done.
TaskbarProgress taskbar_progress(std::span<const TaskGroupRow> rows);

}  // namespace korva::desktop::refresh
