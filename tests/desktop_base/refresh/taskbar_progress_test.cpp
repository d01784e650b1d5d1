/*
 * Checks how a list of task rows becomes one taskbar state and a value from 0 to 1000. Rows being
 * transferred count, each weighted by its total amount; without any such row the state is none,
 * and without a usable weight it is indeterminate.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "desktop/base/refresh/taskbar_progress.hpp"

namespace korva::desktop::refresh {
namespace {

TaskGroupRow entry(std::string key, double progress, double weight) {
  TaskGroupRow r;
  r.status_key = std::move(key);
  r.progress = progress;
  r.amount_total = weight;
  return r;
}

TEST(TaskbarProgressRule, TransferringRowsWeightedBySize) {
  using State = TaskbarProgress::State;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    std::vector<TaskGroupRow> rows;
    TaskbarProgress want;
  };
  // In "weighted by size", (1 * 300 + 0 * 100) / 400 gives 750, and the finished row of 5000 is
  // left out. Clamping turns 3 and -1 into 1 and 0, so equal weights give 500. The NaN row keeps
  // its weight, hence normal at 0 rather than indeterminate.
  const Case cases[] = {
      {"no rows", {}, {State::none, 0}},
      {"only finished and waiting rows",
       {entry("success", 1, 10), entry("waiting", 0, 10)},
       {State::none, 0}},
      {"transferring without a size", {entry("transferring", 0.5, 0)}, {State::indeterminate, 0}},
      {"one quarter", {entry("transferring", 0.25, 100)}, {State::normal, 250}},
      {"weighted by size",
       {entry("transferring", 1, 300), entry("transferring", 0, 100), entry("success", 1, 5000)},
       {State::normal, 750}},
      {"progress out of range is clamped",
       {entry("transferring", 3, 10), entry("transferring", -1, 10)},
       {State::normal, 500}},
      {"a broken number counts as nothing", {entry("transferring", nan, 10)}, {State::normal, 0}},
      {"negative weight counts as none",
       {entry("transferring", 0.5, -10)},
       {State::indeterminate, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(taskbar_progress(c.rows), c.want);
  }
}

}  // namespace
}  // namespace korva::desktop::refresh
