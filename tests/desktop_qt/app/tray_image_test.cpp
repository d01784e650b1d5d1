// The tray picture and when it changes.

#include "desktop/gui/app/tray_image.hpp"

#include <gtest/gtest.h>

using namespace korva::desktop;
using namespace std::chrono_literals;

namespace {

TEST(TrayImage, ColoursAtKnownPlacesAndPhaseEightIsPhaseZero) {
  const auto still = draw_tray_icon(0);
  // 4096 bytes are 32 by 32 pixels at four bytes each.
  ASSERT_EQ(still.size(), 4096u);
  EXPECT_EQ(still, draw_tray_icon(8));
  EXPECT_NE(still, draw_tray_icon(2));
  const auto px = [&](int x, int y) {
    // Rows lie one after another, four bytes a pixel: (16, 10) starts at byte (10 * 32 + 16) * 4 =
    // 1344.
    const size_t i = static_cast<size_t>((y * 32 + x) * 4);
    return std::array<int, 4>{still[i], still[i + 1], still[i + 2], still[i + 3]};
  };
  EXPECT_EQ(px(0, 0), (std::array<int, 4>{0, 0, 0, 0}));      // outside the rounded corner
  EXPECT_EQ(px(16, 10)[0], 255);                               // on the white upper arrow
  EXPECT_EQ(px(16, 10)[3], 255);
  EXPECT_EQ(px(4, 16), (std::array<int, 4>{16, 110, 103, 255}));  // the teal square, left edge
}

TEST(TrayImage, AnimatesWhileATransferRunsAndSettlesOnce) {
  TrayAnimation animation;
  Clock::TimePoint t{};
  EXPECT_EQ(animation.step(false, t), std::nullopt);
  EXPECT_EQ(animation.step(true, t), 0);
  EXPECT_EQ(animation.step(true, t + 100ms), std::nullopt);
  EXPECT_EQ(animation.step(true, t + 130ms), 1);
  // No call came since 130 ms, yet the phase goes from 1 to 0 and not to 2: it follows the time
  // passed, not the number of calls.
  EXPECT_EQ(animation.step(true, t + 960ms), 0);
  // The end of a transfer gives phase 0 once more, though 0 was the last answer too.
  EXPECT_EQ(animation.step(false, t + 1s), 0);
  EXPECT_EQ(animation.step(false, t + 2s), std::nullopt);
}

}  // namespace
