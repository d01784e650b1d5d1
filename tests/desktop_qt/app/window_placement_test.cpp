// The main window's saved place, tool windows and the geometry save pause.

#include "desktop/gui/app/window_placement.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

using namespace korva::desktop;
using namespace std::chrono_literals;

namespace {

// The table probes both range ends. 2147483648 is one above the largest int32_t, so only the
// unsigned parser takes it, and 4294967296 is one above the largest uint32_t, so neither does. A
// leading plus is accepted, but a space, a fraction or a hex prefix makes the whole text invalid.
TEST(WindowPlacement, SettingNumbersParseOnlyPlainDecimal) {
  struct Case {
    const char* text;
    std::optional<int32_t> as_i32;
    std::optional<uint32_t> as_u32;
  };
  const Case cases[] = {
      {"12", 12, 12u},
      {"+12", 12, 12u},
      {"-800", -800, std::nullopt},
      {"-2147483648", INT32_MIN, std::nullopt},
      {"2147483648", std::nullopt, 2147483648u},
      {"4294967296", std::nullopt, std::nullopt},
      {"12.5", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_window_i32(c.text), c.as_i32) << c.text;
    EXPECT_EQ(parse_window_u32(c.text), c.as_u32) << c.text;
  }
}

// Position and size each need both of their numbers, but not each other. The bad X of 12.5 drops
// the position although Y is fine, while 500x300 is still raised to 720x440. A negative width is
// not clamped; it discards the size.
TEST(WindowPlacement, SavedSizeIsClampedAndTheHalvesAreIndependent) {
  SavedGeometry small = read_saved_geometry(Settings::from_entries(
      {{"windowX", "12.5"}, {"windowY", "40"}, {"windowWidth", "500"}, {"windowHeight", "300"}}));
  EXPECT_FALSE(small.position);
  EXPECT_EQ(small.size, QSize(720, 440));
  SavedGeometry huge = read_saved_geometry(Settings::from_entries(
      {{"windowX", "-800"}, {"windowY", "40"}, {"windowWidth", "9000"}, {"windowHeight", "9000"}}));
  EXPECT_EQ(huge.position, QPoint(-800, 40));
  EXPECT_EQ(huge.size, QSize(8192, 8192));
  SavedGeometry negative =
      read_saved_geometry(Settings::from_entries({{"windowWidth", "-5"}, {"windowHeight", "500"}}));
  EXPECT_FALSE(negative.size);
}

class RestoreTest : public testing::Test {
 protected:
  // The start values differ from every saved geometry in these tests, so a window left alone can
  // be told from a restored one.
  void SetUp() override {
    screen_ = QGuiApplication::primaryScreen()->geometry();
    window_.resize(default_size_);
    window_.setPosition(3, 4);
  }
  QRect screen_;
  QSize default_size_{730, 450};
  QWindow window_;
};

// 740x460 lies inside the clamp limits and must come back unchanged.
TEST_F(RestoreTest, SavedGeometryOnTheScreenIsRestoredAndSavedBack) {
  restore_window_geometry(
      window_,
      Settings::from_entries(
          {{"windowX", "20"}, {"windowY", "30"}, {"windowWidth", "740"}, {"windowHeight", "460"}}));
  EXPECT_EQ(window_.position(), QPoint(20, 30));
  EXPECT_EQ(window_.size(), QSize(740, 460));
  Settings saved;
  store_window_geometry(window_, saved);
  EXPECT_EQ(
      saved.entries(),
      (SettingEntries{
          {"windowHeight", "460"}, {"windowWidth", "740"}, {"windowX", "20"}, {"windowY", "30"}}));
}

// The cases are a usable size far off screen, a size of 8000 that passes the 8192 clamp but does
// not fit the screen, and an X at the int32_t maximum, where adding any width would overflow.
TEST_F(RestoreTest, ImpossibleGeometryFallsBackToThePrimaryScreenAtDefaultSize) {
  const SettingEntries cases[] = {
      {{"windowX", "-50000"},
       {"windowY", "-50000"},
       {"windowWidth", "740"},
       {"windowHeight", "460"}},
      {{"windowX", "0"}, {"windowY", "0"}, {"windowWidth", "8000"}, {"windowHeight", "8000"}},
      {{"windowX", "2147483647"}, {"windowY", "5"}},
  };
  for (const SettingEntries& settings : cases) {
    // The window is shared by all cases, so its size is reset before each one.
    window_.resize(default_size_);
    restore_window_geometry(window_, Settings::from_entries(settings));
    EXPECT_EQ(window_.size(), default_size_);
    const QRect placed(window_.position(), window_.size());
    // Overlap is enough here; the window need not lie wholly on the screen.
    EXPECT_TRUE(screen_.intersects(placed)) << placed.x() << "," << placed.y();
  }
}

// X does not parse and Y is absent, and the width is negative, so neither half is usable.
TEST_F(RestoreTest, UnreadableSettingsLeaveTheWindowAlone) {
  restore_window_geometry(
      window_,
      Settings::from_entries({{"windowX", "abc"}, {"windowWidth", "-5"}, {"windowHeight", "9"}}));
  EXPECT_EQ(window_.position(), QPoint(3, 4));
  EXPECT_EQ(window_.size(), default_size_);
}

TEST(WindowPlacement, ToolWindowIsOwnedBeforeItsFirstShow) {
  QWindow main;
  QWindow tasks;
  set_owned_tool_window(tasks, &main);
  EXPECT_EQ(tasks.transientParent(), &main);
  EXPECT_TRUE(tasks.flags().testFlag(Qt::Tool));
  QWindow request;
  // A null owner is allowed: the window still becomes a tool window, only without a parent.
  set_owned_tool_window(request, nullptr);
  EXPECT_EQ(request.transientParent(), nullptr);
  EXPECT_TRUE(request.flags().testFlag(Qt::Tool));
}

TEST(WindowPlacement, CentringTruncatesTowardZeroAndLargerWindowsOverhang) {
  // Across, 100 + (800 - 400) / 2 = 300. Down, (600 - 201) / 2 = 199.5 is cut to 199, giving 299.
  EXPECT_EQ(centered_on(QRect(100, 100, 800, 600), QSize(400, 201)), QPoint(300, 299));
  // Half of 100 - 121 is -10.5, which becomes -10; rounding down would give -11.
  EXPECT_EQ(centered_on(QRect(0, 0, 100, 100), QSize(121, 121)), QPoint(-10, -10));

  QWindow main;
  QWindow big;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  big.resize(screen.width() + 200, 100);
  center_on_monitor_of(main, big);
  // Plain centring would put the left edge 100 pixels off screen. The monitor's left edge is
  // expected instead, so the excess hangs over on the right.
  EXPECT_EQ(big.framePosition().x(), screen.x());
}

// The change at 0 ms returns true because none was pending; the one at 300 ms returns false and
// moves the deadline to 700 ms. Nothing is due at 699 ms, the save is due at 700 ms, and taking it
// clears the pending state, so even 10 s later there is no second one.
TEST(WindowPlacement, GeometryIsSavedOnce400MsAfterTheLastChange) {
  ManualClock clock;
  GeometrySaveDebounce debounce;
  EXPECT_TRUE(debounce.note_change(clock.now()));
  clock.advance(300ms);
  EXPECT_FALSE(debounce.note_change(clock.now()));
  clock.advance(399ms);
  EXPECT_FALSE(debounce.take_due(clock.now()));
  clock.advance(1ms);
  EXPECT_TRUE(debounce.take_due(clock.now()));
  EXPECT_FALSE(debounce.take_due(clock.now() + 10s));
}

}  // namespace
