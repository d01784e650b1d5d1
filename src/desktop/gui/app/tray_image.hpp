#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/base/state/clock.hpp"

namespace korva::desktop {

// The 32 x 32 tray picture (RGBA bytes, rows top to bottom): two arrows on a
// rounded teal square; over phases 0..7 the arrows swing out and back.
std::vector<uint8_t> draw_tray_icon(uint8_t phase);
QImage tray_icon_image(uint8_t phase);

// Which frame the tray shows: a new phase every 120 ms while a transfer
// runs, the still picture once when the last one ends.
class TrayAnimation {
 public:
  // The phase to draw now, or none when the picture stays as it is.
  std::optional<uint8_t> step(bool transfer_active, Clock::TimePoint now);

 private:
  std::optional<Clock::TimePoint> start_;
  bool animating_ = false;
  uint8_t phase_ = 0;
};

}  // namespace korva::desktop
