// Handling queued events within a time budget.
#include <gtest/gtest.h>

#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {
namespace {

// Events handled within a budget: never all at once when it is spent, in
// their order, and the rest on the next call.
TEST(DispatchWithinBudget, LeavesTheRestQueuedInOrder) {
  AppState state;
  DesktopShell shell;
  state.transfer_logs_enabled->store(true);
  state.ui_event_queue = std::make_shared<UiEventQueue>();
  state.jobs["send:1"].kind = JobKind::Send;
  for (int i = 0; i < 3; ++i) {
    state.ui_event_queue->push(ChildLine{"send:1", "line " + std::to_string(i)});
  }
  const auto logged = [&] {
    return std::vector<std::string>(state.transfer_log.lines().begin(),
                                    state.transfer_log.lines().end());
  };
  // A spent budget still handles one event per call.
  EXPECT_TRUE(dispatch_ui_events_for(state, shell, std::chrono::seconds(0)));
  EXPECT_EQ(logged(), (std::vector<std::string>{"line 0"}));
  state.ui_event_queue->push(ChildLine{"send:1", "line 3"});
  EXPECT_TRUE(dispatch_ui_events_for(state, shell, std::chrono::seconds(0)));
  EXPECT_EQ(logged(), (std::vector<std::string>{"line 0", "line 1"}));
  EXPECT_FALSE(dispatch_ui_events_for(state, shell, std::chrono::hours(1)));
  EXPECT_EQ(logged(), (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3"}));
  EXPECT_FALSE(dispatch_ui_events_for(state, shell, std::chrono::seconds(0)));
}

}  // namespace
}  // namespace korva::desktop
