// Changing a setting once the desktop runs: the record changes, the file is
// written only when the record no longer matches it, and listeners hear of
// each real change.
#include "desktop/base/state/settings_change.hpp"

#include <gtest/gtest.h>

#include "desktop/base/lan/lan_service.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// A test gets a folder of its own and a state that went through the real start-up. `dir` comes
// first because `file` is built from it, and because members are destroyed in reverse, which keeps
// the folder until the state is gone.
struct SettingsChange : ::testing::Test {
  TempDir dir;
  std::unique_ptr<AppState> state;
  std::vector<Settings> heard;  // the record before each change told
  fs::path file = dir / std::string(kSettingsFileName);

  void SetUp() override {
    // Just the services are filled in; the network hooks stay unset, and start-up has to cope with
    // that.
    StartupHooks hooks;
    hooks.services = StartupServices::standard(dir.path(), [] { return std::string("Desk"); });
    state = load_ui_settings(dir.path(), std::make_shared<UiEventQueue>(), true,
                             std::make_shared<ProcessJob>(), hooks);
    state->settings_listeners.push_back(
        [this](AppState&, const Settings& before) { heard.push_back(before); });
    // The listener is already in place here, yet the tests count `heard` from zero: a save alone
    // must not be told as a change.
    save_settings(*state);  // whatever start-up left unwritten
  }
  // Reads the file afresh at each call, so a check sees what was written and not the record in
  // memory.
  Settings on_disk() const { return read_ui_settings_file(dir.path()); }
};

TEST_F(SettingsChange, ASetterWritesTheFileAndTellsTheListenersOnce) {
  // The start value has to differ from `exit`, or the first set below would be no change at all.
  ASSERT_EQ(state->settings.close_action.get(), CloseAction::tray);
  EXPECT_TRUE(set_setting(*state, &Settings::close_action, CloseAction::exit));
  EXPECT_EQ(on_disk().close_action.text(), "exit");
  ASSERT_EQ(heard.size(), 1u);
  // A listener is handed the old record; the new one is already in the state.
  EXPECT_EQ(heard[0].close_action.get(), CloseAction::tray);

  // The same value again: no write (the removed file stays away), no news.
  fs::remove(file);
  EXPECT_FALSE(set_setting(*state, &Settings::close_action, CloseAction::exit));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(heard.size(), 1u);
}

// Both fields are set inside one callback, so the change is told once, after the callback has
// finished with the record. The last check compares the whole record with the file, which also
// catches a field that was lost on the way.
TEST_F(SettingsChange, SeveralSettingsAtOnceAreOneWrite) {
  EXPECT_TRUE(change_settings(*state, [](Settings& s) {
    s.theme.set(Theme::dark);
    s.tries.set(uint32_t{9});
  }));
  const Settings disk = on_disk();
  EXPECT_EQ(disk.theme.text(), "dark");
  EXPECT_EQ(disk.tries.text(), "9");
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(disk, state->settings);
}

// A write that fails is tried again at the next save, not forgotten.
TEST_F(SettingsChange, AFailedWriteIsTriedAgain) {
  fs::remove(file);
  // A folder that is not empty now has the name of the settings file, so the write cannot put a
  // file there. The record still takes the new theme. Once the folder is gone, a plain save with
  // no further change must write it, which works only if the failed write left the record marked
  // as unsaved.
  fs::create_directories(file / "blocked");
  set_setting(*state, &Settings::theme, Theme::light);
  fs::remove_all(file);
  save_settings(*state);
  EXPECT_EQ(on_disk().theme.text(), "light");
}

// The test never calls the network code to pass the values on. Both ways of changing a setting,
// the single setter and the callback, must bring its shared snapshot up to date.
TEST_F(SettingsChange, TheLocalNetworkAnnouncesTheNewNameAndId) {
  set_setting(*state, &Settings::device_name, std::string("Lab"));
  EXPECT_EQ(lan_shared_snapshot(state->lan).device_name, "Lab");
  change_settings(*state, [](Settings& s) { s.device_id.set(std::string("id-2")); });
  EXPECT_EQ(lan_shared_snapshot(state->lan).device_id, "id-2");
}

TEST_F(SettingsChange, FavouritesAreStoredInTheFile) {
  // The map key is the endpoint id, repeated inside the entry. The empty optional and the `false`
  // flag leave no trace in the stored text.
  state->favorites["id"] = {"ABCDE23456", "Home", "id", std::nullopt, false};
  save_favorites(*state);
  EXPECT_EQ(on_disk().favorite_devices.text(),
            R"([{"alias":"Home","code":"ABCDE23456","endpoint_id":"id"}])");
}

// Words and numbers the record does not take read as the default; the file
// keeps them until the setting is changed.
TEST(SettingsWords, UnknownWordsAndNumbersOutOfBoundsReadAsTheDefault) {
  TempDir dir;
  // The header line and the alphabetical order of the keys are part of the test, since the written
  // file is compared with this text as a whole. The numbers lie just outside their bounds: 541 is
  // one above the highest `observeSecs`, and 0 one below the lowest `tries`.
  const std::string text =
      "# KorvaLine settings\n"
      "accentTheme=neon\n"
      "closeAction=minimise\n"
      "language=xx\n"
      "observeSecs=541\n"
      "probeSecs=-1\n"
      "theme=sepia\n"
      "tries=0\n";
  write_text(dir / std::string(kSettingsFileName), text);
  const SettingsFileRead read = read_ui_settings_file_checked(dir.path());
  // Values that cannot be used do not make the file damaged; they are handled one by one.
  EXPECT_FALSE(read.damaged);
  const Settings& s = read.settings;
  EXPECT_EQ(s.accent_theme.get(), Accent::teal);
  EXPECT_EQ(s.close_action.get(), CloseAction::tray);
  EXPECT_EQ(s.language.get(), Language::en);  // a language names English when it names none
  EXPECT_EQ(s.observe_secs.get(), 0u);
  EXPECT_EQ(s.probe_secs.get(), 8u);
  EXPECT_EQ(s.theme.get(), Theme::system);
  EXPECT_EQ(s.tries.get(), 4u);
  const TempDir out;
  // A result that tests false means the file was written. The record must therefore hold the raw
  // text beside the value it reads as, or `theme=sepia` would come back as the default word.
  ASSERT_FALSE(write_ui_settings_file(out.path(), s));
  EXPECT_EQ(read_text(out / std::string(kSettingsFileName)), text);
}

TEST(SettingsWords, NumbersWithinTheirBoundsAreKept) {
  struct Case {
    std::string tries, probe, observe;
    uint32_t want_tries;
    uint64_t want_probe, want_observe;
  };
  // The third row holds the largest 32-bit and 64-bit values, which are kept; one more in the
  // fourth row overflows and gives the defaults 4 and 8. A leading plus is taken, but a leading
  // space, a decimal point or an empty text is not. The default of `observeSecs` is 0, so the
  // empty text reads as 0.
  for (const Case& c : {Case{"1", "0", "540", 1, 0, 540}, Case{"+12", "3600", "0", 12, 3600, 0},
                        Case{"4294967295", "18446744073709551615", "1", 4294967295u,
                             18446744073709551615u, 1},
                        Case{"4294967296", "18446744073709551616", "-0", 4, 8, 0},
                        Case{" 5", "1.5", "", 4, 8, 0}}) {
    SCOPED_TRACE(c.tries + " " + c.probe + " " + c.observe);
    const auto s = Settings::from_entries(
        {{"tries", c.tries}, {"probeSecs", c.probe}, {"observeSecs", c.observe}});
    EXPECT_EQ(s.tries.get(), c.want_tries);
    EXPECT_EQ(s.probe_secs.get(), c.want_probe);
    EXPECT_EQ(s.observe_secs.get(), c.want_observe);
  }
}

TEST(SettingsWords, EveryWordNamesItsValueAndBack) {
  // Going from word to value and back catches two words that share a value and a value that is
  // written with another word.
  for (const char* word : {"tray", "exit"}) {
    EXPECT_EQ(format_setting(*setting_value<CloseAction>(word)), word);
  }
  for (const char* word : {"system", "light", "dark"}) {
    EXPECT_EQ(format_setting(*setting_value<Theme>(word)), word);
  }
  for (const char* word : {"teal", "blue", "rose", "pine", "bean", "slate", "purple", "orange",
                           "coffee", "mustard"}) {
    EXPECT_EQ(format_setting(*setting_value<Accent>(word)), word);
  }
  for (const char* word : {"system", "zh-CN", "en", "fr", "it", "ja", "es", "de", "ko"}) {
    EXPECT_EQ(format_setting(*setting_value<Language>(word)), word);
  }
  // Languages are read loosely: outer spaces and case do not count, and `zh_TW` falls to the one
  // Chinese there is. The words of `CloseAction` must match exactly, so `Tray` names nothing.
  EXPECT_EQ(setting_value<Language>(" SYSTEM "), Language::system);
  EXPECT_EQ(setting_value<Language>("zh_TW"), Language::zh_cn);
  EXPECT_EQ(setting_value<CloseAction>("Tray"), std::nullopt);
}

}  // namespace
}  // namespace korva::desktop
