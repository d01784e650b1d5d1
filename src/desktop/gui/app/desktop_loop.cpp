/*
 * Drives the UI thread's recurring work from three timers. Window events and other threads mostly
 * leave marks (a changed geometry, dropped paths, a wake flag), and the poll tick does the work
 * behind them. Each tick that does not quit then asks for another at once if events are left, or
 * lets schedule() choose between the periodic timer, a single shot at the earliest deadline, and
 * no timer. start() has to run first, since wake() and schedule() do nothing before it.
 */
#include "desktop/gui/app/desktop_loop.hpp"

#include <QEvent>
#include <QMetaObject>
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/lifecycle/shutdown.hpp"

namespace korva::desktop {
namespace {

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

}  // namespace

DesktopLoop::DesktopLoop(AppState& state, DesktopShell& shell, LoopHooks hooks)
    : state_(state), shell_(shell), hooks_(std::move(hooks)) {
  poll_timer_.setInterval(kPollTickPeriod);
  animation_timer_.setInterval(kAnimationPeriod);
  poll_timer_.setTimerType(Qt::CoarseTimer);
  animation_timer_.setTimerType(Qt::PreciseTimer);
  connect(&poll_timer_, &QTimer::timeout, this, &DesktopLoop::poll_tick);
  connect(&animation_timer_, &QTimer::timeout, this, &DesktopLoop::animation_tick);
  wake_timer_.setSingleShot(true);
  wake_timer_.setTimerType(Qt::PreciseTimer);
  connect(&wake_timer_, &QTimer::timeout, this, &DesktopLoop::poll_tick);
}

void DesktopLoop::start() {
  running_ = true;
  animation_timer_.start();
  poll_timer_.start();
}

void DesktopLoop::stop() {
  running_ = false;
  poll_timer_.stop();
  animation_timer_.stop();
  wake_timer_.stop();
}

void DesktopLoop::wake() {
  // While the periodic timer runs its next tick is near anyway, and while a wake is pending
  // another adds nothing, so a burst of key presses gives one extra tick.
  if (!running_ || quitting_ || poll_timer_.isActive() || woken_) return;
  woken_ = true;
  wake_timer_.start(0);
}

void DesktopLoop::wake_from_any_thread() {
  QMetaObject::invokeMethod(this, [this] { wake(); }, Qt::QueuedConnection);
}

void DesktopLoop::schedule() {
  // A woken loop ticks at once and plans after that tick.
  if (!running_ || quitting_ || woken_) return;
  TickPlan plan;
  if (hooks_.plan) {
    plan = hooks_.plan();
  } else {
    plan.every_tick = true;
  }
  // The loop's own deadlines join those of the hook: a path dropped at 1000 ms asks for a tick at
  // 1250 ms, when poll_tick() finds the batch quiet.
  if (const auto due = geometry_.due_at()) plan.meet(*due);
  if (last_drop_) plan.meet(*last_drop_ + kDropBatchQuiet);
  if (plan.every_tick) {
    wake_timer_.stop();
    if (!poll_timer_.isActive()) poll_timer_.start();
    return;
  }
  poll_timer_.stop();
  if (!plan.at) {
    wake_timer_.stop();
    return;
  }
  // Rounded up so the timer is not set short of the deadline: 3.2 ms left becomes 4. A deadline
  // already past gives a negative count, raised to 0 below.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*plan.at - state_.clock->now());
  const auto ms = std::max<std::chrono::milliseconds::rep>(0, wait.count());
  // A timer already set for that moment is left alone: restarting it on
  // every pass would put it off for good.
  if (wake_timer_.isActive() && std::abs(wake_timer_.remainingTime() - ms) <= 1) return;
  wake_timer_.start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms, INT32_MAX)));
}

bool DesktopLoop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::TouchEnd:
      wake();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void DesktopLoop::note_geometry_change() {
  if (geometry_.note_change(state_.clock->now())) call(hooks_.record_geometry);
  schedule();
}

void DesktopLoop::note_drop(std::string path) {
  drop_paths_.push_back(std::move(path));
  last_drop_ = state_.clock->now();
  schedule();
}

void DesktopLoop::animation_tick() {
  call(hooks_.animate);
  if (hooks_.animating && !hooks_.animating()) animation_timer_.stop();
}

void DesktopLoop::wake_animation() {
  if (running_ && !animation_timer_.isActive()) animation_timer_.start();
}

void DesktopLoop::poll_tick() {
  if (quitting_) return;
  // Cleared before the hooks run, so a wake() from one of them can set a new zero timer, which
  // schedule() then leaves alone.
  woken_ = false;
  const Clock::TimePoint now = state_.clock->now();
  if (geometry_.take_due(now)) call(hooks_.save_geometry);
  if (last_drop_ && now - *last_drop_ >= kDropBatchQuiet) {
    // Time and paths are both taken out before the hook runs, so a path dropped meanwhile starts a
    // batch of its own.
    last_drop_.reset();
    std::vector<std::string> batch;
    batch.swap(drop_paths_);
    if (hooks_.add_dropped) hooks_.add_dropped(std::move(batch));
    call(hooks_.clear_drop_highlight);
  }
  backlog_ = dispatch_ui_events_for(state_, shell_, kEventBudget);
  call(hooks_.show_announcements);
  call(hooks_.tray_tick);
  if (!state_.shutdown_requested) call(hooks_.background);
  const bool finished = finish_shutdown(state_, &shell_);
  call(hooks_.refresh);
  if (finished) {
    quitting_ = true;
    poll_timer_.stop();
    wake_timer_.stop();
    call(hooks_.quit);
    return;
  }
  if (backlog_) {
    // A zero timer runs after what the event loop has waiting (drawing
    // included).
    woken_ = true;
    // The flag set above also keeps schedule() from replacing this timer with a later one.
    wake_timer_.start(0);
    return;
  }
  schedule();
}

}  // namespace korva::desktop
