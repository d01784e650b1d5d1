/*
 * Paints the tray picture by testing sample points against simple shapes, and picks the frame to
 * show. `draw_tray_icon` computes the pixels for a phase and `tray_icon_image` wraps them in a
 * `QImage`. `TrayAnimation` does no drawing: it turns the time since the transfers began into a
 * phase, and returns one only when the picture has to change.
 */
#include "desktop/gui/app/tray_image.hpp"

#include <algorithm>
#include <cmath>

namespace korva::desktop {

namespace {

struct Point {
  float x, y;
};

// Squared distance from p to the nearest point of the segment, which spares a square root.
// Clamping t gives the strokes round ends; a segment of zero length is measured as the point a.
float segment_distance2(Point p, Point a, Point b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len2 = dx * dx + dy * dy;
  float t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  const float ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
  return ex * ex + ey * ey;
}

bool on_strokes(Point p, const Point (*strokes)[2], int count) {
  for (int i = 0; i < count; ++i) {
    // 1.44 is 1.2 squared, so a stroke is 2.4 pixels wide.
    if (segment_distance2(p, strokes[i][0], strokes[i][1]) <= 1.44f) return true;
  }
  return false;
}

int channel(float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

}  // namespace

std::vector<uint8_t> draw_tray_icon(uint8_t phase) {
  std::vector<uint8_t> out(32 * 32 * 4, 0);
  // The shift is 0 at phases 0 and 4, 1.8 at phase 2 and -1.8 at phase 6. The lower arrow
  // subtracts it and the upper one adds it, so they move in opposite directions.
  const float s = 1.8f * std::sin(static_cast<float>(phase % 8) * 2.0f * static_cast<float>(M_PI) / 8.0f);
  const Point lower[3][2] = {{{26.72f - s, 21.44f}, {5.6f - s, 21.44f}},
                             {{10.24f - s, 17.12f}, {5.6f - s, 21.44f}},
                             {{5.6f - s, 21.44f}, {10.24f - s, 25.76f}}};
  const Point upper[3][2] = {{{5.28f + s, 10.56f}, {26.4f + s, 10.56f}},
                             {{26.4f + s, 10.56f}, {21.76f + s, 14.88f}},
                             {{21.76f + s, 6.24f}, {26.4f + s, 10.56f}}};
  static constexpr float kOffsets[4] = {0.125f, 0.375f, 0.625f, 0.875f};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      long sum[4] = {0, 0, 0, 0};
      for (float oy : kOffsets) {
        for (float ox : kOffsets) {
          const Point p{x + ox, y + oy};
          int c[4] = {0, 0, 0, 0};
          // The order of the tests is the stacking order: lower arrow, upper arrow, then the
          // square behind them.
          if (on_strokes(p, lower, 3)) {
            const float k = std::clamp((p.x - 5.0f) / 22.0f, 0.0f, 1.0f);
            c[0] = channel(153 + 56 * k), c[1] = channel(246 + 4 * k), c[2] = channel(228 + k);
            c[3] = 255;
          } else if (on_strokes(p, upper, 3)) {
            c[0] = c[1] = c[2] = c[3] = 255;
          } else {
            // Distance to the inner square 8.25..23.75. 52.5625 is 7.25 squared, so the shape
            // spans 1..31 with corners of radius 7.25.
            const float dx = std::max({8.25f - p.x, 0.0f, p.x - 23.75f});
            const float dy = std::max({8.25f - p.y, 0.0f, p.y - 23.75f});
            if (dx * dx + dy * dy <= 52.5625f) {
              const float t = std::clamp((p.x + p.y - 2.0f) / 60.0f, 0.0f, 1.0f);
              c[0] = channel(15 + 2 * t), c[1] = channel(118 - 24 * t), c[2] = channel(110 - 21 * t);
              c[3] = 255;
            }
          }
          for (int i = 0; i < 4; ++i) sum[i] += c[i];
        }
      }
      // The alpha sum is 255 for each covered sample out of 16. Colours are divided by it, so
      // uncovered samples do not darken an edge. With 8 white samples d is 2040: the colour stays
      // 255 and alpha is 2048 / 16 = 128.
      const long d = sum[3];
      if (d == 0) continue;
      uint8_t* px = &out[static_cast<size_t>((y * 32 + x) * 4)];
      for (int i = 0; i < 3; ++i) px[i] = static_cast<uint8_t>((255 * sum[i] + d / 2) / d);
      px[3] = static_cast<uint8_t>((d + 8) / 16);
    }
  }
  return out;
}

QImage tray_icon_image(uint8_t phase) {
  const std::vector<uint8_t> pixels = draw_tray_icon(phase);
  // The `QImage` only borrows the vector's memory, which ends with this function; `copy` gives the
  // result its own pixels.
  return QImage(pixels.data(), 32, 32, 32 * 4, QImage::Format_RGBA8888).copy();
}

std::optional<uint8_t> TrayAnimation::step(bool transfer_active, Clock::TimePoint now) {
  if (transfer_active) {
    if (!start_) start_ = now;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *start_).count();
    // Phase 4 is due at 500 ms (500 / 120 = 4), and at 960 ms the cycle is back at 0.
    const auto phase = static_cast<uint8_t>((ms / 120) % 8);
    if (animating_ && phase == phase_) return std::nullopt;
    animating_ = true;
    phase_ = phase;
    return phase;
  }
  // Forgetting the start lets the next transfer begin at phase 0.
  start_.reset();
  if (!animating_) return std::nullopt;
  animating_ = false;
  phase_ = 0;
  return uint8_t{0};
}

}  // namespace korva::desktop
