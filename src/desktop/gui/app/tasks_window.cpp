/*
 * Moves the transfer tasks window between a 2 x 2 rectangle at the task button and its full
 * placement. `show` and `start_hide` pick the two end rectangles and hand them to `begin`, which
 * notes the start time and wakes the caller's loop. That loop calls `step`, which sets the
 * geometry from the clock until `finish` clears the slide. `started_` holds a value only while a
 * slide runs, and `hiding_` tells its direction. The facades are written along the way so that the
 * interface follows the window.
 */
#include "desktop/gui/app/tasks_window.hpp"

#include <QThread>
#include <algorithm>
#include <cmath>

#include "desktop/base/files/logs.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/app/window_placement.hpp"
#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop {

namespace {

int lerp(int a, int b, double t) { return static_cast<int>(std::lround(a + (b - a) * t)); }

}  // namespace

// Both ends are met exactly, and the middle moves fastest. At t = 0.25 the eased value is 2.5 *
// 0.0625 = 0.15625, so an x going from 100 to 500 is 162.5 there, rounded to 163.
QRect slide_frame(const QRect& from, const QRect& to, double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double eased = (3.0 - 2.0 * t) * t * t;
  return QRect(lerp(from.x(), to.x(), eased), lerp(from.y(), to.y(), eased),
               lerp(from.width(), to.width(), eased), lerp(from.height(), to.height(), eased));
}

TasksWindowSlide::TasksWindowSlide(QWindow& main, QWindow& tasks,
                                   facades::MainWindow& main_facade,
                                   facades::TransferTasksWindow& facade, const AppState& state,
                                   TransferLog& log)
    : main_(&main), tasks_(&tasks), main_facade_(main_facade), facade_(facade), state_(state),
      log_(log) {}

TasksWindowSlide::TasksWindowSlide(QWindow& main, facades::MainWindow& main_facade,
                                   facades::TransferTasksWindow& facade, const AppState& state,
                                   TransferLog& log)
    : main_(&main), main_facade_(main_facade), facade_(facade), state_(state), log_(log) {}

// The `QPointer` members turn null when their window is destroyed, so this has to pass before
// `tasks_` is dereferenced.
bool TasksWindowSlide::usable() const {
  return main_ && tasks_ && QThread::currentThread() == tasks_->thread();
}

QPoint TasksWindowSlide::anchor_point() const {
  if (!main_) return {};
  return main_->position() + QPoint(static_cast<int>(std::lround(main_facade_.tasks_window_anchor_x())),
                                    static_cast<int>(std::lround(main_facade_.tasks_window_anchor_y())));
}

QRect TasksWindowSlide::current_rect() const {
  const QRect r = tasks_->geometry();
  return QRect(r.x(), r.y(), std::max(1, r.width()), std::max(1, r.height()));
}

// Replaces a slide that is still running: a turned-around window gets the full duration again,
// counted from where it is now.
void TasksWindowSlide::begin(const QRect& from, const QRect& to, bool hiding) {
  started_ = state_.clock->now();
  from_ = from;
  to_ = to;
  hiding_ = hiding;
  if (slide_started_) slide_started_();
}

void TasksWindowSlide::show() {
  if (!usable()) return;
  const int count = facades::clamp_unsigned_count(count_listed_tasks(state_));
  facade_.write_task_count(count);
  facade_.write_has_tasks(count > 0);
  facade_.write_shown(true);

  const bool visible = tasks_->isVisible();
  const QRect now = current_rect();
  // The first call centres the window on the main one and keeps that rectangle; later calls reuse
  // `placement_`, which follows the window wherever it came to rest.
  QRect target = placement_.value_or(
      QRect(centered_on(main_->geometry(), now.size()), now.size()));
  if (!placement_fixed_) {
    placement_ = target;
    placement_fixed_ = true;
  }

  // A window at rest may have been moved or resized since it opened, so its present geometry
  // becomes the placement.
  if (visible && !sliding()) {
    placement_ = now;
    set_owned_tool_window(*tasks_, main_);
    tasks_->show();
    main_facade_.write_tasks_window_open(true);
    return;
  }
  if (visible) {
    // Turn a shrink around from wherever it is; a growth goes on.
    if (hiding_) {
      facade_.write_animating(true);
      tasks_->setMinimumSize(QSize(1, 1));
      begin(now, target, false);
    }
    return;
  }

  facade_.write_animating(true);
  // With the normal minimum size in force the window could not get as small as the first frames
  // need; `finish` puts the limit back.
  tasks_->setMinimumSize(QSize(1, 1));
  const QPoint anchor = anchor_point();
  const QRect seed(anchor.x() - 1, anchor.y() - 1, 2, 2);
  tasks_->setGeometry(seed);
  set_owned_tool_window(*tasks_, main_);
  tasks_->show();
  // No slide has begun at this point, so `finish` will not run, and the flags and the minimum size
  // are restored here.
  if (!tasks_->isVisible()) {
    facade_.write_shown(false);
    facade_.write_has_tasks(false);
    facade_.write_animating(false);
    tasks_->setMinimumSize(kTasksWindowMinSize);
    append_transfer_log_line(log_,
                             "Could not show the transfer task window: the window system did not "
                             "map it");
    return;
  }
  set_owned_tool_window(*tasks_, main_);
  main_facade_.write_tasks_window_open(true);
  begin(seed, target, false);
}

void TasksWindowSlide::start_hide() {
  if (!usable() || !tasks_->isVisible() || hiding()) return;
  const QRect now = current_rect();
  // In the middle of a growth the geometry is only a passing frame, so the placement from before
  // is kept.
  if (!sliding()) placement_ = now;
  const QPoint anchor = anchor_point();
  facade_.write_animating(true);
  tasks_->setMinimumSize(QSize(1, 1));
  facade_.write_shown(false);
  facade_.write_has_tasks(false);
  begin(now, QRect(anchor.x() - 1, anchor.y() - 1, 2, 2), true);
}

void TasksWindowSlide::step() {
  if (!sliding() || !usable()) return;
  const auto elapsed = state_.clock->now() - *started_;
  // Progress comes from elapsed time, not from counting steps: 125 ms of 250 gives 0.5, and a late
  // step jumps ahead instead of making the slide longer.
  const double t = std::min(1.0, std::chrono::duration<double>(elapsed).count() /
                                     std::chrono::duration<double>(kTasksSlideDuration).count());
  tasks_->setGeometry(slide_frame(from_, to_, t));
  if (t >= 1.0) finish();
}

void TasksWindowSlide::finish() {
  started_.reset();
  facade_.write_animating(false);
  if (hiding_) {
    facade_.write_shown(false);
    facade_.write_has_tasks(false);
    tasks_->hide();
    main_facade_.write_tasks_window_open(false);
  }
  tasks_->setMinimumSize(kTasksWindowMinSize);
  hiding_ = false;
}

// Needs only the tasks window, so it also works when the main window is already gone.
void TasksWindowSlide::cancel_and_hide() {
  started_.reset();
  hiding_ = false;
  if (!tasks_) return;
  facade_.write_shown(false);
  facade_.write_has_tasks(false);
  facade_.write_animating(false);
  tasks_->setMinimumSize(kTasksWindowMinSize);
  tasks_->hide();
}

}  // namespace korva::desktop
