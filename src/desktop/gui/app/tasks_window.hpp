#pragma once

#include <QPointer>
#include <QRect>
#include <QWindow>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desktop/base/state/clock.hpp"

namespace korva::desktop {

struct AppState;
class TransferLog;

namespace facades {
class MainWindow;
class TransferTasksWindow;
}  // namespace facades

inline constexpr std::chrono::milliseconds kTasksSlideDuration{250};

// The slide's position and size at eased fraction t of the way (0..1), with
// (3 - 2t) t^2 easing, each coordinate rounded.
QRect slide_frame(const QRect& from, const QRect& to, double t);

// The transfer tasks window: it grows out of the main window's task button
// in 250 ms and shrinks back into it when closed. Coordinates are Qt's
// logical pixels. All calls belong to the UI thread; once either window is
// gone they do nothing.
class TasksWindowSlide {
 public:
  TasksWindowSlide(QWindow& main, QWindow& tasks, facades::MainWindow& main_facade,
                   facades::TransferTasksWindow& facade, const AppState& state,
                   TransferLog& log);
  // The tasks window comes later through `attach`; until then nothing slides.
  TasksWindowSlide(QWindow& main, facades::MainWindow& main_facade,
                   facades::TransferTasksWindow& facade, const AppState& state,
                   TransferLog& log);
  void attach(QWindow& tasks) { tasks_ = &tasks; }

  // Shows the window with the current task count: a hidden one grows from
  // the anchor point, a shrinking one turns back, a visible one stays.
  void show();
  // Starts the shrink into the anchor point; nothing while hidden or
  // already shrinking.
  void start_hide();
  // One 16 ms step of a running slide.
  void step();
  // Hides at once and forgets a running slide (the quit).
  void cancel_and_hide();

  // Called whenever a slide begins (the loop then steps it).
  void on_slide_start(std::function<void()> started) { slide_started_ = std::move(started); }

  bool sliding() const { return started_.has_value(); }
  bool hiding() const { return sliding() && hiding_; }
  std::optional<QRect> placement() const { return placement_; }
  // The point of the main window's task button on the screen.
  QPoint anchor_point() const;

 private:
  bool usable() const;
  QRect current_rect() const;
  void begin(const QRect& from, const QRect& to, bool hiding);
  void finish();

  QPointer<QWindow> main_;
  QPointer<QWindow> tasks_;
  facades::MainWindow& main_facade_;
  facades::TransferTasksWindow& facade_;
  const AppState& state_;
  TransferLog& log_;
  std::optional<QRect> placement_;
  bool placement_fixed_ = false;
  std::optional<Clock::TimePoint> started_;
  QRect from_;
  QRect to_;
  bool hiding_ = false;
  std::function<void()> slide_started_;
};

}  // namespace korva::desktop
