/*
 * Folds the transferring rows into one mean, each row's progress weighted by its amount.
 */
#include "desktop/base/refresh/taskbar_progress.hpp"

#include <algorithm>
#include <cmath>

namespace korva::desktop::refresh {

TaskbarProgress taskbar_progress(std::span<const TaskGroupRow> rows) {
  double sum = 0;
  double total = 0;
  bool any = false;
  for (const auto& row : rows) {
    if (row.status_key != "transferring") continue;
    any = true;
    // An amount or progress that is not finite counts as 0, so one such row cannot turn the sums
    // into NaN.
    const double weight = std::isfinite(row.amount_total) ? std::max(row.amount_total, 0.0) : 0.0;
    const double done = std::isfinite(row.progress) ? std::clamp(row.progress, 0.0, 1.0) : 0.0;
    sum += done * weight;
    total += weight;
  }
  TaskbarProgress out;
  if (!any) return out;
  if (!(total > 0)) {
    out.state = TaskbarProgress::State::indeterminate;
    return out;
  }
  out.state = TaskbarProgress::State::normal;
  // Half of 300 and all of 100 give 250 / 400, hence 625.
  out.value = static_cast<uint16_t>(std::clamp(std::round(sum / total * 1000), 0.0, 1000.0));
  return out;
}

}  // namespace korva::desktop::refresh
