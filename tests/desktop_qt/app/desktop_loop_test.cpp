// The poll tick with a hand-driven clock: its order, its quiet periods and the
// end of a shutdown.

#include "desktop/gui/app/desktop_loop.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/base/lifecycle/shutdown.hpp"

using namespace korva::desktop;
using namespace std::chrono_literals;

namespace {

struct CountingShell : DesktopShell {
  std::vector<std::string>* trace = nullptr;
  void show_main_window() override { trace->push_back("show"); }
};

class LoopTest : public testing::Test {
 protected:
  LoopTest() {
    dir = std::filesystem::temp_directory_path() / ("korva-loop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    state.app_data_dir = dir;
    state.clock = clock;
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    shell.trace = &trace;
  }
  ~LoopTest() override { std::filesystem::remove_all(dir); }

  LoopHooks hooks() {
    LoopHooks h;
    h.save_geometry = [this] { trace.push_back("save"); };
    h.record_geometry = [this] { trace.push_back("record"); };
    h.add_dropped = [this](std::vector<std::string> paths) {
      std::string joined;
      for (const auto& p : paths) joined += p + ";";
      trace.push_back("drop " + joined);
    };
    h.clear_drop_highlight = [this] { trace.push_back("unhighlight"); };
    h.show_announcements = [this] { trace.push_back("announce"); };
    h.refresh = [this] { trace.push_back("refresh"); };
    h.quit = [this] { trace.push_back("quit"); };
    return h;
  }

  std::filesystem::path dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppState state;
  std::vector<std::string> trace;
  CountingShell shell;
};

TEST_F(LoopTest, TimersRunAt120And16Ms) {
  DesktopLoop loop(state, shell, hooks());
  EXPECT_EQ(loop.poll_timer().interval(), 120);
  EXPECT_EQ(loop.animation_timer().interval(), 16);
  loop.start();
  EXPECT_TRUE(loop.poll_timer().isActive());
  EXPECT_TRUE(loop.animation_timer().isActive());
  loop.stop();
  EXPECT_FALSE(loop.poll_timer().isActive());
}

// Idle, the desktop wakes only for the poll tick: the animation timer stops
// once no animation runs and starts again when one begins.
TEST_F(LoopTest, TheAnimationTimerRunsOnlyWhileAnAnimationDoes) {
  bool running = true;
  int steps = 0;
  LoopHooks h = hooks();
  h.animate = [&] { ++steps; };
  h.animating = [&] { return running; };
  DesktopLoop loop(state, shell, h);
  loop.start();
  loop.animation_tick();
  EXPECT_TRUE(loop.animation_timer().isActive());
  running = false;
  loop.animation_tick();
  EXPECT_EQ(steps, 2);
  EXPECT_FALSE(loop.animation_timer().isActive());
  EXPECT_TRUE(loop.poll_timer().isActive());
  loop.wake_animation();
  EXPECT_TRUE(loop.animation_timer().isActive());
  loop.stop();
  loop.wake_animation();  // a stopped loop stays stopped
  EXPECT_FALSE(loop.animation_timer().isActive());
}

// With a plan the loop sleeps while nothing moves: no periodic tick, one
// timer for the plan's deadline, and a tick at once when woken.
TEST_F(LoopTest, AQuietPlanStopsThePeriodicTickAndWaitsForItsDeadlineOrAWake) {
  TickPlan plan;
  plan.at = clock->now() + 5s;
  LoopHooks h = hooks();
  h.plan = [&] { return plan; };
  DesktopLoop loop(state, shell, h);
  loop.start();
  loop.poll_tick();
  EXPECT_FALSE(loop.poll_timer().isActive());
  ASSERT_TRUE(loop.wake_timer().isActive());
  // Set for the plan's moment by the hand-driven clock; what remains of it
  // depends on how busy the machine is.
  EXPECT_EQ(loop.wake_timer().interval(), 5000);

  // A wake is not put off by the planning that runs before the thread sleeps.
  loop.wake();
  loop.schedule();
  ASSERT_TRUE(loop.wake_timer().isActive());
  EXPECT_LE(loop.wake_timer().remainingTime(), 0);

  // An event from another thread wakes it the same way.
  plan.at.reset();
  loop.poll_tick();
  EXPECT_FALSE(loop.wake_timer().isActive());
  state.ui_event_queue->set_waker([&] { loop.wake_from_any_thread(); });
  std::thread([&] { push_ui_event(state.ui_event_queue, Activate{}); }).join();
  // The woken tick handles the event; its zero timer may already have fired
  // in the same pass, so look for what it did rather than for the timer.
  const auto shown = [&] { return std::find(trace.begin(), trace.end(), "show") != trace.end(); };
  for (int i = 0; i < 1000 && !shown(); ++i) {
    QCoreApplication::processEvents();
    if (!shown()) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(shown());

  // Something moves: the periodic tick runs again.
  plan.every_tick = true;
  loop.poll_tick();
  EXPECT_TRUE(loop.poll_timer().isActive());
  EXPECT_FALSE(loop.wake_timer().isActive());
  state.ui_event_queue->set_waker(nullptr);
  loop.stop();
}

// A drop or a window move waiting for its quiet period keeps a deadline.
TEST_F(LoopTest, AQuietLoopStillEndsADropBatchAndSavesTheGeometry) {
  LoopHooks h = hooks();
  h.plan = [] { return TickPlan{}; };
  DesktopLoop loop(state, shell, h);
  loop.start();
  loop.poll_tick();
  EXPECT_FALSE(loop.wake_timer().isActive());
  loop.note_drop("/a");
  ASSERT_TRUE(loop.wake_timer().isActive());
  EXPECT_NEAR(loop.wake_timer().remainingTime(), 250, 50);
  clock->advance(250ms);
  loop.poll_tick();
  loop.note_geometry_change();
  ASSERT_TRUE(loop.wake_timer().isActive());
  EXPECT_NEAR(loop.wake_timer().remainingTime(), 400, 50);
  loop.stop();
}

TEST_F(LoopTest, ATickSavesGeometryBatchesDropsDispatchesThenRefreshes) {
  DesktopLoop loop(state, shell, hooks());
  loop.note_geometry_change();
  loop.note_drop("/a");
  loop.note_drop("/b");
  push_ui_event(state.ui_event_queue, Activate{});
  clock->advance(120ms);
  loop.poll_tick();
  EXPECT_EQ(trace, (std::vector<std::string>{"record", "show", "announce", "refresh"}));

  trace.clear();
  clock->advance(130ms);  // drops 250 ms old, geometry 250 ms
  loop.poll_tick();
  EXPECT_EQ(trace, (std::vector<std::string>{"drop /a;/b;", "unhighlight", "announce", "refresh"}));

  trace.clear();
  loop.note_geometry_change();  // recorded once only
  clock->advance(400ms);
  loop.poll_tick();
  EXPECT_EQ(trace, (std::vector<std::string>{"save", "announce", "refresh"}));
}

TEST_F(LoopTest, AFinishedShutdownQuitsInsteadOfRefreshingAndTicksStop) {
  DesktopLoop loop(state, shell, hooks());
  loop.poll_tick();
  shutdown_application(state);
  trace.clear();
  loop.poll_tick();
  // The last tick still refreshes before it ends the loop.
  EXPECT_EQ(trace, (std::vector<std::string>{"announce", "refresh", "quit"}));
  trace.clear();
  loop.poll_tick();
  EXPECT_TRUE(trace.empty());
}

}  // namespace
