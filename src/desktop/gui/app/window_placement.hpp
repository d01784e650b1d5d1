#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <chrono>
#include <optional>
#include <string_view>

#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/state/clock.hpp"

class QWindow;

namespace korva::desktop {

inline constexpr QSize kMainWindowMinSize{720, 440};
inline constexpr QSize kTasksWindowMinSize{640, 360};
inline constexpr int kRestoredSizeMax = 8192;

// An optional "+" or "-" and digits, within 32 bits; nothing else.
std::optional<int32_t> parse_window_i32(std::string_view text);
// An optional "+" and digits, within 32 bits.
std::optional<uint32_t> parse_window_u32(std::string_view text);

// The saved geometry in physical pixels; each half only when both of its
// settings parse. The size is clamped to 720..8192 x 440..8192.
struct SavedGeometry {
  std::optional<QPoint> position;
  std::optional<QSize> size;
};
SavedGeometry read_saved_geometry(const UiSettings& settings);

// Whether the platform lets a program place its windows (Wayland does not).
bool platform_places_windows();

// Restores the main window's saved place. Geometry that would put the window
// off every screen, or make it larger than the screen it lands on, gives way
// to the primary screen at the window's default size, centred. Where the
// platform ignores positions only the size is restored.
void restore_window_geometry(QWindow& window, const UiSettings& settings);

// Stores windowX/Y/Width/Height (physical pixels) from the window.
void store_window_geometry(const QWindow& window, UiSettings& settings);

// A tool window without a taskbar entry, kept above `owner` when there is one.
// Called before the first show: the platform reads both on mapping.
void set_owned_tool_window(QWindow& window, QWindow* owner);

// `window`'s top-left so that it sits centred on the screen showing
// `reference` (its full rectangle); a window larger than the screen goes to
// the screen's top-left corner.
void center_on_monitor_of(const QWindow& reference, QWindow& window);

// Top-left that centres a `size` window on `over`, truncating toward zero; a
// larger window overhangs on both sides.
QPoint centered_on(const QRect& over, const QSize& size);

// Moves and resizes need a pause of 400 ms before the geometry is saved.
class GeometrySaveDebounce {
 public:
  static constexpr std::chrono::milliseconds kQuiet{400};
  // A move or resize; true for the first one (its geometry is recorded once).
  bool note_change(Clock::TimePoint now);
  // True once, when the last change is at least 400 ms old.
  bool take_due(Clock::TimePoint now);
  // When take_due will say so; none without a change waiting.
  std::optional<Clock::TimePoint> due_at() const {
    if (!last_change_) return std::nullopt;
    return *last_change_ + kQuiet;
  }

 private:
  bool recorded_ = false;
  std::optional<Clock::TimePoint> last_change_;
};

}  // namespace korva::desktop
