#include "desktop/gui/app/desktop_loop.hpp"

#include "desktop/base/events/dispatch.hpp"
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
}

void DesktopLoop::start() {
  animation_timer_.start();
  poll_timer_.start();
}

void DesktopLoop::stop() {
  poll_timer_.stop();
  animation_timer_.stop();
}

void DesktopLoop::note_geometry_change() {
  if (geometry_.note_change(state_.clock->now())) call(hooks_.record_geometry);
}

void DesktopLoop::note_drop(std::string path) {
  drop_paths_.push_back(std::move(path));
  last_drop_ = state_.clock->now();
}

void DesktopLoop::animation_tick() {
  call(hooks_.animate);
  if (hooks_.animating && !hooks_.animating()) animation_timer_.stop();
}

void DesktopLoop::wake_animation() {
  if (poll_timer_.isActive() && !animation_timer_.isActive()) animation_timer_.start();
}

void DesktopLoop::poll_tick() {
  if (quitting_) return;
  const Clock::TimePoint now = state_.clock->now();
  if (geometry_.take_due(now)) call(hooks_.save_geometry);
  if (last_drop_ && now - *last_drop_ >= kDropBatchQuiet) {
    last_drop_.reset();
    std::vector<std::string> batch;
    batch.swap(drop_paths_);
    if (hooks_.add_dropped) hooks_.add_dropped(std::move(batch));
    call(hooks_.clear_drop_highlight);
  }
  dispatch_ui_events(state_, shell_);
  call(hooks_.show_announcements);
  call(hooks_.tray_tick);
  if (!state_.shutdown_requested) call(hooks_.background);
  const bool finished = finish_shutdown(state_);
  call(hooks_.refresh);
  if (finished) {
    quitting_ = true;
    call(hooks_.quit);
  }
}

}  // namespace korva::desktop
