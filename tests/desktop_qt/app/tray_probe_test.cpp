// The tray icon's health probe with a hand-driven clock and a tray that
// answers as each case scripts it: recovery, rebuild, giving up.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/base/settings/settings_file.hpp"
#include "desktop/gui/app/tray.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "lifecycle_log.hpp"

using namespace korva::desktop;
using namespace std::chrono_literals;

namespace {

// What the tray answers, in order, to each picture put on any of its icons;
// nothing left means it takes them.
struct FakeTray {
  // An empty optional takes the picture; a string refuses it with that text. The queue belongs to
  // the tray, so it carries on from an old icon to the one built after it.
  std::deque<std::optional<std::string>> answers;
  bool can_make = true;
  int made = 0;
  int pictures = 0;
};

class FakeTrayIcon final : public TrayIcon {
 public:
  FakeTrayIcon(FakeTray& tray, std::string id) : tray_(tray), id_(std::move(id)) {}
  std::string id() const override { return id_; }
  std::optional<std::string> set_image(const QImage& image) override {
    EXPECT_EQ(image.size(), QSize(32, 32));
    // Counted before the answer is looked up, so refused pictures count as well.
    ++tray_.pictures;
    if (tray_.answers.empty()) return std::nullopt;
    auto answer = tray_.answers.front();
    tray_.answers.pop_front();
    return answer;
  }
  std::optional<std::string> add_error() const override { return std::nullopt; }
  bool has_screen_rect() const override { return true; }
  bool visible() const override { return true; }

 private:
  // Held by reference, so the FakeTray must outlive the icon. Assigning a new value to it, as the
  // case table does, keeps the reference good.
  FakeTray& tray_;
  std::string id_;
};

class TrayProbeTest : public testing::Test {
 protected:
  TrayProbeTest() {
    // The log may already hold lines from earlier tests, so its length now marks where new_log()
    // begins.
    log_start = read_text(log).size();
    dir = std::filesystem::temp_directory_path() /
          ("korva-tray-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    state.app_data_dir = dir;
    state.clock = clock;
    state.settings.language.set_text("en");
    state.settings.close_action.set_text("tray");
    main.write_close_action(QStringLiteral("tray"));
    // Both times start at the present, so the first check is due after 5 s and the first success
    // line after 60 s.
    tray.last_probe = tray.last_success_log = clock->now();
    // can_make is read at each call, so a test can take the tray away while an icon still exists.
    // Ids count up from fake-1, made at the end of this constructor; the first rebuild then gives
    // fake-2.
    tray.make_icon = [this]() -> std::unique_ptr<TrayIcon> {
      if (!fake.can_make) return nullptr;
      return std::make_unique<FakeTrayIcon>(fake, "fake-" + std::to_string(++fake.made));
    };
    tray.icon = tray.make_icon();
  }
  ~TrayProbeTest() override { std::filesystem::remove_all(dir); }

  // One probe every 5 s, `times` times.
  void probe_every_5s(int times) {
    for (int i = 0; i < times; ++i) {
      // The clock moves before the check, so each call is due, and n calls end n * 5 s after the
      // start.
      clock->advance(5s);
      probe_tray_icon(state, tray, main, [this] { ++shown; });
    }
  }
  std::string new_log() const { return read_text(log).substr(log_start); }

  std::filesystem::path log = test_lifecycle_log();
  size_t log_start = 0;
  std::filesystem::path dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppState state;
  // Declared before main, which is given its address, so it is built earlier and destroyed later.
  models::ImageStore images;
  facades::MainWindow main{&images};
  // Declared before tray: members are destroyed in reverse order, so the icon held there goes
  // before the FakeTray it refers to.
  FakeTray fake;
  TrayState tray;
  int shown = 0;
};

TEST_F(TrayProbeTest, ChecksAtMostEveryFiveSeconds) {
  // The last check in this loop comes at 4800 ms, but the clock then moves on to 4920 ms, so the
  // 100 ms added below bring it to 5020 ms.
  for (auto waited = 0ms; waited < 4900ms; waited += 120ms) {
    probe_tray_icon(state, tray, main, nullptr);
    clock->advance(120ms);
  }
  EXPECT_EQ(fake.pictures, 0);
  clock->advance(100ms);
  probe_tray_icon(state, tray, main, nullptr);
  // The same instant as the check before, so nothing is due and the count stays at 1.
  probe_tray_icon(state, tray, main, nullptr);
  EXPECT_EQ(fake.pictures, 1);
  // Ten more seconds from 5020 ms: checks fall due at 10020 ms and, on the very last turn, at
  // 15020 ms, which makes three.
  for (int i = 0; i < 100; ++i) {
    clock->advance(100ms);
    probe_tray_icon(state, tray, main, nullptr);
  }
  EXPECT_EQ(fake.pictures, 3);
}

TEST_F(TrayProbeTest, StaysSilentWhileShuttingDownWithoutATrayOrOnceGivenUp) {
  const std::vector<std::pair<std::string, std::function<void(AppState&, TrayState&)>>> cases = {
      {"shutdown", [](AppState& s, TrayState&) { s.shutdown_requested = true; }},
      {"given up", [](AppState&, TrayState& t) { t.unavailable = true; }},
      {"no tray on this system", [](AppState&, TrayState& t) { t.make_icon = nullptr; }},
  };
  for (const auto& [name, set] : cases) {
    SCOPED_TRACE(name);
    AppState quiet;
    quiet.clock = clock;
    TrayState silent;
    // The factory and the icon both work, so the one change made by the case is what keeps the
    // probe quiet.
    silent.make_icon = tray.make_icon;
    silent.icon = std::make_unique<FakeTrayIcon>(fake, "quiet");
    set(quiet, silent);
    // Refusals lie ready for all five calls: a probe that did ask would show in the picture count,
    // the failure count and the log.
    fake.answers.assign(5, std::string("gone"));
    for (int i = 0; i < 5; ++i) {
      clock->advance(5s);
      probe_tray_icon(quiet, silent, main, nullptr);
    }
    EXPECT_EQ(fake.pictures, 0);
    EXPECT_EQ(silent.probe_failures, 0u);
  }
  EXPECT_EQ(new_log().find("tray icon health probe"), std::string::npos) << new_log();
}

TEST_F(TrayProbeTest, SuccessIsLoggedOnlyOnceAMinuteFromTheStart) {
  probe_every_5s(11);  // 55 s
  EXPECT_EQ(count_occurrences(new_log(), "tray icon health probe succeeded"), 0u);
  probe_every_5s(1);  // 60 s
  EXPECT_NE(new_log().find("tray icon health probe succeeded; id=fake-1; nim_add=accepted; "
                           "shell_rect_available=true\n"),
            std::string::npos)
      << new_log();
  // Twelve more checks reach the second full minute. Every check still puts a picture, 11 + 1 + 12
  // = 24, while only two of them are logged.
  probe_every_5s(12);  // 120 s
  EXPECT_EQ(count_occurrences(new_log(), "tray icon health probe succeeded"), 2u);
  EXPECT_EQ(fake.pictures, 24);
}

TEST_F(TrayProbeTest, AFailedCheckIsLoggedWithTheErrorChainAndTheTray) {
  state.main_window_hidden_to_tray = true;
  fake.answers = {std::string("the icon is not shown")};
  probe_every_5s(1);
  // The error runs from the outer message to the tray's own words at the end of the chain. The
  // line also names the Qt platform, so this test passes only when run on offscreen.
  EXPECT_NE(new_log().find(
                "tray icon health probe failed; consecutive_failures=1; error=tray icon health "
                "probe failed; id=fake-1; nim_add=accepted; shell_rect_available=true: the "
                "system tray rejected the tray icon: the icon is not shown; "
                "main_window_hidden=true; shell=system_tray=missing; platform=offscreen; "
                "tray_icon=visible\n"),
            std::string::npos)
      << new_log();
  EXPECT_EQ(tray.probe_failures, 1u);
}

// The tray's answers to the checks (and, after the third failure, to the
// rebuilt icon's first picture), and what must follow.
struct ProbeCase {
  std::string name;
  // False starts the case with no icon object at all, which the probe must count as a failure
  // without asking the tray.
  bool icon_at_start;
  std::vector<std::optional<std::string>> answers;
  // Takes effect just before the last probe, the one that may rebuild.
  bool tray_can_rebuild;
  int probes;
  std::vector<std::string> logged_in_order;
  std::string never_logged;
  std::optional<std::string> icon_after;  // the live icon's id, none when gone
  bool given_up;
};

TEST_F(TrayProbeTest, FailuresCountRebuildAndGiveUpAsTheTrayAnswers) {
  const std::string gone = "gone";
  // In the three-failure cases the first three answers go to fake-1 and a fourth, if there is one,
  // to fake-2. Where no icon can be built there is no fourth picture to answer. The case with a
  // missing icon needs no answers: its checks put no picture, and the empty queue takes the first
  // one of the new icon.
  const std::vector<ProbeCase> cases = {
      {"two failures then a good check",
       true,
       {gone, gone, std::nullopt},
       true,
       3,
       {"consecutive_failures=1;", "consecutive_failures=2;",
        "tray icon health probe recovered without rebuilding; prior_consecutive_failures=2\n"},
       "rebuilding tray icon",
       "fake-1",
       false},
      {"the third failure rebuilds and the new icon is taken",
       true,
       {gone, gone, gone, std::nullopt},
       true,
       3,
       {"consecutive_failures=3;",
        "rebuilding tray icon after repeated health probe failures; previous_id=fake-1\n",
        "tray icon build returned; id=fake-2;",
        "tray icon recovery succeeded; previous_id=fake-1; current_id=fake-2\n"},
       "recovery failed",
       "fake-2",
       false},
      {"the rebuilt icon is refused too",
       true,
       {gone, gone, gone, gone},
       true,
       3,
       {"previous_id=fake-1\n",
        "tray icon recovery failed; previous_id=fake-1; error=the system tray did not confirm "
        "tray icon registration; rejected; detail=gone; shell=",
        "tray icon unavailable; close_action=tray; fallback_applied=true; reason=the system "
        "tray did not confirm"},
       "recovery succeeded",
       std::nullopt,
       true},
      {"no icon can be built any more",
       true,
       {gone, gone, gone},
       false,
       3,
       {"tray icon recovery failed; previous_id=fake-1; error=could not create system tray "
        "icon: no system tray\n",
        "tray icon unavailable; close_action=tray; fallback_applied=true; reason=could not "
        "create system tray icon: no system tray;"},
       "recovery succeeded",
       std::nullopt,
       true},
      {"a missing icon counts as a failure and is built anew",
       false,
       {},
       true,
       3,
       {"consecutive_failures=1; error=tray icon object is missing; main_window_hidden=true; "
        "shell=system_tray=missing; platform=offscreen; tray_icon=none\n",
        "rebuilding tray icon after repeated health probe failures; previous_id=missing\n",
        "tray icon recovery succeeded; previous_id=missing; current_id=fake-2\n"},
       "recovery failed",
       "fake-2",
       false},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_start = read_text(log).size();
    fake = FakeTray{};
    // The icon below is made by hand and not by the factory, so the count is set to 1 for it. A
    // rebuild is then fake-2, even in the case that starts without an icon.
    fake.made = 1;
    fake.answers.assign(c.answers.begin(), c.answers.end());
    // The case before may have given up, which leaves the tray unavailable, the icon gone and the
    // close action at exit; all of that is put back here.
    tray.unavailable = false;
    tray.probe_failures = 0;
    tray.icon.reset();
    if (c.icon_at_start) tray.icon = std::make_unique<FakeTrayIcon>(fake, "fake-1");
    state.settings.close_action.set_text("tray");
    main.write_close_action(QStringLiteral("tray"));
    state.main_window_hidden_to_tray = true;
    shown = 0;
    // With three probes, two run while the factory still works. Only the third, which reaches the
    // rebuild, meets the changed can_make.
    probe_every_5s(c.probes - 1);
    fake.can_make = c.tray_can_rebuild;
    probe_every_5s(1);

    const std::string text = new_log();
    size_t at = 0;
    for (const std::string& line : c.logged_in_order) {
      // Each search starts where the last match began, so a text found only earlier in the log
      // fails. The assertion ends the whole test, later cases included.
      at = text.find(line, at);
      ASSERT_NE(at, std::string::npos) << "missing in order: " << line << "\n" << text;
    }
    EXPECT_EQ(text.find(c.never_logged), std::string::npos) << text;
    // Zero in each case: a good check, a rebuild and giving up all clear the count.
    EXPECT_EQ(tray.probe_failures, 0u);
    EXPECT_EQ(tray.icon ? std::optional(tray.icon->id()) : std::nullopt, c.icon_after);
    EXPECT_EQ(tray.unavailable, c.given_up);
    // The window was hidden to the tray, so giving up must call for it to be shown, and just once.
    EXPECT_EQ(shown, c.given_up ? 1 : 0);
    EXPECT_EQ(main.close_action(), c.given_up ? QStringLiteral("exit") : QStringLiteral("tray"));
    // Nothing scripted is left over, so the rebuilt icon was really asked where a fourth answer
    // was given.
    EXPECT_TRUE(fake.answers.empty());
    if (c.given_up) {
      // The fallback must reach the settings file as well, not just the window and the settings in
      // memory.
      EXPECT_EQ(read_ui_settings_file(dir).close_action.text(), "exit");
      // Given up, the probe asks nothing more of the tray.
      const int pictures = fake.pictures;
      probe_every_5s(12);
      EXPECT_EQ(fake.pictures, pictures);
    }
  }
}

TEST_F(TrayProbeTest, ChoosingTheTrayAgainGivesItAnotherChanceOrFallsBackOnceMore) {
  // The order matters: the second pass starts with the live icon and the tray choice left by the
  // first, and has to give up a working tray.
  for (const bool tray_can_make : {true, false}) {
    SCOPED_TRACE(tray_can_make ? "an icon can be made" : "no icon can be made");
    main.write_close_action(QStringLiteral("exit"));
    handle_tray_unavailable(state, tray, main, "gone", [] {});
    ASSERT_TRUE(tray.unavailable);
    fake.can_make = tray_can_make;
    // Taken before the choice, so the count at the end covers both the choosing and the probe
    // after it: one picture with a new icon, none without.
    const int pictures = fake.pictures;

    // The settings page has stored "tray" already.
    main.write_close_action(QStringLiteral("tray"));
    state.settings.close_action.set_text("tray");
    choose_tray_close_action(state, tray, main, [] {});
    EXPECT_EQ(tray.unavailable, !tray_can_make);
    EXPECT_EQ(tray.icon != nullptr, tray_can_make);
    EXPECT_EQ(main.close_action(), tray_can_make ? QStringLiteral("tray") : QStringLiteral("exit"));
    // When no icon can be made, the stored choice of tray must be turned back to exit together
    // with the window's.
    EXPECT_EQ(state.settings.close_action.text(), tray_can_make ? "tray" : "exit");
    // The probe watches the new icon; a tray given up again stays unasked.
    probe_every_5s(1);
    EXPECT_EQ(fake.pictures, pictures + (tray_can_make ? 1 : 0));
  }
}

}  // namespace
