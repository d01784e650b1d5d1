// Without a tray the close action cannot hide to it.

#include "desktop/gui/app/tray.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/base/settings/settings_file.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/base/state/state_text.hpp"

using namespace korva::desktop;

namespace {

// Each test process works in a scratch directory named after its pid, so parallel runs do not
// share a settings file.
class TrayTest : public testing::Test {
 protected:
  // The data directory points at the scratch directory because one test reads the settings file
  // back from there. The language is fixed to English because the status text is compared word for
  // word.
  TrayTest() {
    dir = std::filesystem::temp_directory_path() / ("korva-tray-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    state.app_data_dir = dir;
    state.settings.language.set_text("en");
  }
  ~TrayTest() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  AppState state;
  models::ImageStore images;
  facades::MainWindow main{&images};
  TrayState tray;
};

TEST_F(TrayTest, OffscreenHasNoTrayAndDiagnosticsSaySo) {
  EXPECT_EQ(create_tray_icon(std::make_shared<UiEventQueue>()), nullptr);
  const std::string text = tray_diagnostics(tray);
  // Searching backwards from position 0 can only match at the start, so this is a prefix check and
  // later diagnostics may vary.
  EXPECT_EQ(text.rfind("system_tray=missing; platform=offscreen; tray_icon=none", 0), 0u) << text;
}

// The setting decides, whatever word the window holds.
TEST_F(TrayTest, TrayCloseActionFallsBackToExitAndTheHiddenWindowComesBack) {
  main.write_close_action(QStringLiteral("exit"));
  state.settings.close_action.set_text("tray");
  state.main_window_hidden_to_tray = true;
  int shown = 0;
  // The callback stands for showing the window again; the count proves that it runs exactly once.
  handle_tray_unavailable(state, tray, main, "no tray", [&] { ++shown; });
  EXPECT_EQ(main.close_action(), QStringLiteral("exit"));
  EXPECT_EQ(read_ui_settings_file(dir).close_action.text(), "exit");
  EXPECT_EQ(status_text(state),
            "The tray icon is unavailable. Closing the main window will exit KorvaLine.");
  EXPECT_TRUE(tray.unavailable);
  EXPECT_EQ(shown, 1);
}

// With "exit" already set there is nothing to fall back from: no settings file appears and the
// status stays as it was. The tray is still marked unavailable and the failure count of 3 returns
// to 0.
TEST_F(TrayTest, ExitCloseActionChangesNoSetting) {
  main.write_close_action(QStringLiteral("tray"));
  state.settings.close_action.set_text("exit");
  tray.probe_failures = 3;
  handle_tray_unavailable(state, tray, main, "no tray", [] { FAIL(); });
  EXPECT_FALSE(std::filesystem::exists(dir / kSettingsFileName));
  EXPECT_EQ(state.status, ui_message("就绪"));
  EXPECT_TRUE(tray.unavailable);
  EXPECT_EQ(tray.probe_failures, 0u);
}

}  // namespace
