#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/lifecycle/tick_plan.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/app/window_placement.hpp"

namespace korva::desktop {

inline constexpr std::chrono::milliseconds kPollTickPeriod{120};
inline constexpr std::chrono::milliseconds kAnimationPeriod{16};
inline constexpr std::chrono::milliseconds kDropBatchQuiet{250};
// How long one tick handles queued events; what is left waits for the next
// tick, which follows at once, once the windows have had their turn.
inline constexpr std::chrono::milliseconds kEventBudget{12};

// What the loop asks of the windows; each may be empty.
struct LoopHooks {
  std::function<void()> save_geometry;
  std::function<void()> record_geometry;
  // The dropped paths of one batch, in drop order.
  std::function<void(std::vector<std::string>)> add_dropped;
  std::function<void()> clear_drop_highlight;
  std::function<void()> show_announcements;
  // The tray icon's animation frame and health probe.
  std::function<void()> tray_tick;
  // Favourite checks and receive-service restarts (skipped while shutting down).
  std::function<void()> background;
  std::function<void()> refresh;
  std::function<void()> animate;
  // True while a window animation runs. Without one the 16 ms timer stops
  // after its next step and wake_animation() starts it again; without this
  // hook it never stops.
  std::function<bool()> animating;
  // Ends the event loop once the shutdown has finished.
  std::function<void()> quit;
  // When the next tick is due if nothing arrives; without it the tick runs
  // every period.
  std::function<TickPlan()> plan;
};

// The three timers of the UI thread (poll, wake, animation) and what the
// main window's window events leave for them. Everything runs on the UI
// thread; the tick never waits.
// The animation timer runs only while an animation does. The poll tick runs
// every period only while the plan says something moves; else once at the
// plan's deadline, and soon after an event arrives (wake_from_any_thread), an
// input reaches a window, or the main window's events leave work. So an idle
// desktop does not wake at all. A tick handles events for kEventBudget at
// most; when some are left the next tick comes as soon as the event loop has
// drawn what needs drawing.
class DesktopLoop : public QObject {
 public:
  DesktopLoop(AppState& state, DesktopShell& shell, LoopHooks hooks);

  void start();
  void stop();
  const QTimer& poll_timer() const { return poll_timer_; }
  const QTimer& animation_timer() const { return animation_timer_; }
  const QTimer& wake_timer() const { return wake_timer_; }

  // One poll tick: the geometry save and the drop batch once quiet, the
  // queued events with the job wind-down, announcements, the tray, the
  // background work, the end of a shutdown, then the refresh (also on the
  // tick that ends the loop).
  void poll_tick();
  void animation_tick();
  // An animation began: step it from now on.
  void wake_animation();
  // A tick soon (at once unless the periodic tick runs).
  void wake();
  // Safe from any thread while the loop lives.
  void wake_from_any_thread();
  // Sets the timers as the plan says; cheap, run whenever the UI thread is
  // about to sleep (whatever it did may have set something moving).
  void schedule();

  // Input to any window: a tick follows, as every action is followed by one.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // From the main window's events.
  void note_geometry_change();
  void note_drop(std::string path);

 private:
  AppState& state_;
  DesktopShell& shell_;
  LoopHooks hooks_;
  QTimer poll_timer_;
  QTimer animation_timer_;
  QTimer wake_timer_;
  bool running_ = false;
  // A wake's tick is on its way.
  bool woken_ = false;
  // The last tick left queued events.
  bool backlog_ = false;
  GeometrySaveDebounce geometry_;
  std::vector<std::string> drop_paths_;
  std::optional<Clock::TimePoint> last_drop_;
  bool quitting_ = false;
};

}  // namespace korva::desktop
