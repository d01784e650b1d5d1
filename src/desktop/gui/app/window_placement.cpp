/*
 * Converts the main window's geometry between the physical pixels kept in the settings and the
 * logical pixels Qt windows use, and decides where windows go. Restoring reads the saved halves,
 * divides them by the ratio of the screen the saved origin lies on, and applies them only if the
 * result is reachable on some screen. Storing does the reverse with the window's own ratio. The
 * debounce at the end touches no window: the caller feeds it times and saves when told to.
 */
#include "desktop/gui/app/window_placement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace korva::desktop {
namespace {

// Physical pixels of the screen a point lies on, and back.
qreal ratio_at(const QPoint& physical) {
  // Each screen's rectangle is scaled by its own ratio before the test: 1280x720 at ratio 1.5 from
  // the origin covers physical 0..1919 by 0..1079. A point on no screen takes the primary screen's
  // ratio.
  for (QScreen* screen : QGuiApplication::screens()) {
    const qreal ratio = screen->devicePixelRatio();
    const QRect geometry = screen->geometry();
    const QRect physical_rect(geometry.topLeft() * ratio, geometry.size() * ratio);
    if (physical_rect.contains(physical)) return ratio;
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? primary->devicePixelRatio() : 1.0;
}

// Enough of the window shows on some screen to grab it, and it fits there.
bool lands_on_a_screen(const QRect& logical) {
  // The overlap must reach 100x40, or the whole side when the window is smaller than that. An 800
  // wide window at x = -700 still shows 100 columns on a screen starting at 0 and passes; at x =
  // -701 it does not.
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->geometry();
    const QRect overlap = area.intersected(logical);
    if (overlap.width() >= std::min(100, logical.width()) &&
        overlap.height() >= std::min(40, logical.height()) &&
        logical.width() <= area.width() && logical.height() <= area.height()) {
      return true;
    }
  }
  return false;
}

}  // namespace

SavedGeometry read_saved_geometry(const Settings& settings) {
  SavedGeometry saved;
  const auto x = settings.window_x.stored();
  const auto y = settings.window_y.stored();
  if (x && y) saved.position = QPoint(*x, *y);
  const auto w = settings.window_width.stored();
  const auto h = settings.window_height.stored();
  if (w && h) {
    const auto clamp = [](uint32_t v, int low) {
      // Clamped while still unsigned, so a stored 4000000000 becomes 8192 instead of turning
      // negative in the cast to int.
      return static_cast<int>(std::clamp<uint32_t>(v, low, kRestoredSizeMax));
    };
    saved.size = QSize(clamp(*w, kMainWindowMinSize.width()), clamp(*h, kMainWindowMinSize.height()));
  }
  return saved;
}

bool platform_places_windows() {
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void restore_window_geometry(QWindow& window, const Settings& settings) {
  const SavedGeometry saved = read_saved_geometry(settings);
  // Read before any resize, as the fallback at the end needs the size the window came with.
  const QSize default_size = window.size();
  const QPoint physical_origin = saved.position.value_or(QPoint(0, 0));
  const qreal ratio = ratio_at(physical_origin);
  QSize size = default_size;
  // A saved 1500x900 at ratio 1.5 becomes 1000x600 logical.
  if (saved.size) size = QSize(qRound(saved.size->width() / ratio), qRound(saved.size->height() / ratio));
  if (!platform_places_windows()) {
    // The compositor places windows; a size that cannot fit is still refused.
    if (saved.size && lands_on_a_screen(QRect(QPoint(0, 0), size))) window.resize(size);
    return;
  }
  const QPoint position = saved.position
                              ? QPoint(qRound(saved.position->x() / ratio), qRound(saved.position->y() / ratio))
                              : window.position();
  // A missing half is tested with the window's present value, but only the saved halves are
  // applied.
  if (lands_on_a_screen(QRect(position, size))) {
    if (saved.size) window.resize(size);
    if (saved.position) window.setPosition(position);
    return;
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return;
  // The saved size is dropped along with the position, even if only one of them failed the test.
  window.resize(default_size);
  window.setPosition(centered_on(primary->availableGeometry(), default_size));
}

void store_window_geometry(const QWindow& window, Settings& settings) {
  const qreal ratio = window.devicePixelRatio();
  // Where positions are not available, the origin is stored, so both position settings still parse
  // on the next read.
  const QPoint position = platform_places_windows() ? window.position() * ratio : QPoint(0, 0);
  const QSize size = window.size() * ratio;
  settings.window_x.set(position.x());
  settings.window_y.set(position.y());
  settings.window_width.set(static_cast<uint32_t>(size.width()));
  settings.window_height.set(static_cast<uint32_t>(size.height()));
}

void set_owned_tool_window(QWindow& window, QWindow* owner) {
  window.setTransientParent(owner);
  window.setFlag(Qt::Tool, true);
}

QPoint centered_on(const QRect& over, const QSize& size) {
  // A 720 wide window over 1920 starts 600 in; a 201 wide one over 100 starts at -101 / 2 = -50.
  return QPoint(over.x() + (over.width() - size.width()) / 2,
                over.y() + (over.height() - size.height()) / 2);
}

void center_on_monitor_of(const QWindow& reference, QWindow& window) {
  if (!platform_places_windows()) return;
  const QScreen* screen = reference.screen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  // The frame is measured and placed as a whole, so title bar and borders count towards the
  // centring.
  const QSize outer = window.frameGeometry().size();
  window.setFramePosition(area.topLeft() + QPoint(std::max(0, area.width() - outer.width()) / 2,
                                                  std::max(0, area.height() - outer.height()) / 2));
}

bool GeometrySaveDebounce::note_change(Clock::TimePoint now) {
  last_change_ = now;
  // The flag is not reset by a save, so one object reports a first change once in its lifetime.
  if (recorded_) return false;
  recorded_ = true;
  return true;
}

bool GeometrySaveDebounce::take_due(Clock::TimePoint now) {
  // Each change restarts the wait: with changes at 0 and 300 ms, a call at 500 ms is false and one
  // at 700 ms is true. Clearing the time then keeps later calls false until the next change.
  if (!last_change_ || now - *last_change_ < kQuiet) return false;
  last_change_.reset();
  return true;
}

}  // namespace korva::desktop
