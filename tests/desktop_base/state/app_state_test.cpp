// The desktop state as start-up builds it: defaults, what the files hold, and
// the local-network hooks in their order.
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"

#include <gtest/gtest.h>

#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// The returned hooks hold `calls` by reference, so the vector must outlive them. An entry carries
// what the state held at that moment (number of favourites, discovery flag, announced name), so
// comparing the list checks both the order of the hooks and what was loaded before they ran.
StartupHooks hooks_for(const fs::path& app, std::vector<std::string>& calls) {
  StartupHooks h;
  h.services = StartupServices::standard(app, [] { return std::string("Workstation"); });
  // Replaces what the standard services put here with a fixed answer, so this probe does not vary
  // between machines.
  h.services.firewall_rule_exists = [] { return false; };
  h.check_favorite_status_due = [&calls](AppState& s) {
    calls.push_back("favorites:" + std::to_string(s.favorites.size()));
  };
  h.start_lan_threads = [&calls](AppState& s) {
    calls.push_back(std::string("lan:") + (s.lan.lan_discovery_allowed->load() ? "on" : "off") +
                    ":" + lan_shared_snapshot(s.lan).device_name);
  };
  // The result matters: `true` ends up as `lan_refresh_running`, which the first test expects set
  // and the second, whose hook returns `false`, expects clear.
  h.spawn_lan_refresh_thread = [&calls](AppState&) {
    calls.emplace_back("refresh");
    return true;
  };
  return h;
}

TEST(AppStateStart, FirstStartHasTheStartValues) {
  TempDir dir;
  std::vector<std::string> calls;
  auto clock = std::make_shared<ManualClock>();
  auto queue = std::make_shared<UiEventQueue>();
  auto job = std::make_shared<ProcessJob>();
  const auto state = load_ui_settings(dir.path(), queue, true, job, hooks_for(dir.path(), calls),
                                      clock);
  EXPECT_TRUE(state->job_object_ready);
  EXPECT_EQ(state->job_object, job);
  EXPECT_EQ(state->ui_event_queue, queue);
  EXPECT_EQ(state->app_data_dir, dir.path());
  EXPECT_EQ(state->status.source, "就绪");
  EXPECT_EQ(state->current_direction, "send");
  EXPECT_EQ(state->selected_page, "send");
  EXPECT_EQ(state->history_view.filter_key, "all");
  EXPECT_EQ(state->next_row_id, 1u);
  // Exact equality holds because a manual clock stands still until a test advances it. The first
  // favourite check is thus due at once.
  EXPECT_EQ(state->favorite_check.next, clock->now());
  EXPECT_TRUE(state->history.empty());
  EXPECT_TRUE(state->favorites.empty());
  EXPECT_TRUE(state->jobs.empty() && state->children.empty() && state->outgoing_tasks.empty() &&
              state->incoming_tasks.empty() && state->pending_requests.empty());
  EXPECT_TRUE(render_message(kSourceLanguage, state->notice).empty());
  EXPECT_FALSE(state->status_message.expiry);
  EXPECT_FALSE(state->transfer_logs_enabled->load());
  EXPECT_FALSE(state->last_transfer_log_path);
  EXPECT_TRUE(state->lan_refresh_running);
  EXPECT_FALSE(state->lan.lan_running->load());
  EXPECT_EQ(state->settings.device_name.text(), "Workstation");
  // The id is not known beforehand, so the two copies are compared with each other.
  EXPECT_EQ(lan_shared_snapshot(state->lan).device_id, state->settings.device_id.text());
  // The folder was empty, so start-up itself must have written the settings file.
  EXPECT_TRUE(fs::exists(dir / std::string(kSettingsFileName)));
  // The favourite check is asked before the network threads start.
  EXPECT_EQ(calls, (std::vector<std::string>{"favorites:0", "lan:on:Workstation", "refresh"}));
}

TEST(AppStateStart, FilesFillTheState) {
  TempDir dir;
  std::string history;
  for (int i = 0; i < 600; ++i) {
    HistoryRecord r;
    r.finished_at_ms = 1000 + static_cast<uint64_t>(i);
    r.direction = HistoryDirection::Sent;
    r.kind = "file";
    r.title = "t" + std::to_string(i);
    r.id = "record-" + std::to_string(i);
    history += format_history_line(r) + "\n";
  }
  write_text(dir / std::string(kHistoryFileName), history);
  // The doubled backslashes put `\:` and `\n` into the file as escapes. The escaped line break
  // belongs to the value of `customRelays` instead of ending its line, so one entry gives two
  // rows, kept in the order written.
  write_text(dir / std::string(kSettingsFileName),
             "transferLogsEnabled=true\nallowLanDiscovery=false\ndeviceName=Desk\n"
             "customRelays=https\\://b.example/\\nhttps\\://a.example/\n"
             "favoriteDevices=[{\"code\":\"ABCDEFGH23\",\"alias\":\"Phone\",\"endpoint_id\":\"" +
                 std::string(64, 'a') + "\"}]\n");
  std::vector<std::string> calls;
  StartupHooks hooks = hooks_for(dir.path(), calls);
  // Stands for a refresh thread that did not start. It records nothing, so `calls` ends after the
  // `lan:` entry.
  hooks.spawn_lan_refresh_thread = [](AppState&) { return false; };
  const auto state = load_ui_settings(dir.path(), nullptr, false, nullptr, hooks);
  EXPECT_FALSE(state->job_object_ready);
  // 600 records were written and 500 are kept. The first one left is number 600 - 500 = 100, so
  // the oldest go and the rest stay oldest first.
  ASSERT_EQ(state->history.size(), 500u);
  EXPECT_EQ(state->history.front().id, "record-100");
  EXPECT_TRUE(state->transfer_logs_enabled->load());
  EXPECT_TRUE(state->transfer_log.enabled());
  EXPECT_EQ(state->custom_relay_rows,
            (std::vector<std::string>{"https://b.example/", "https://a.example/"}));
  ASSERT_EQ(state->favorites.size(), 1u);
  EXPECT_FALSE(state->lan_refresh_running);
  // Discovery off still starts the threads, with the flag off.
  EXPECT_EQ(calls, (std::vector<std::string>{"favorites:1", "lan:off:Desk"}));
}

// A status message lasts 4000 ms: at 3999 it is still there, and one more millisecond clears it,
// so the end of the span already counts as expired.
TEST(AppStateStart, StatusMessageFollowsTheClock) {
  AppState state;
  auto clock = std::make_shared<ManualClock>();
  // The clock is replaced before the message is set, so that its expiry is reckoned on the clock
  // the test moves.
  state.clock = clock;
  set_status_message(state, composed_message("hi"));
  clock->advance(std::chrono::milliseconds(3999));
  EXPECT_FALSE(clear_expired_status_message(state.status_message, clock->now()));
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(clear_expired_status_message(state.status_message, clock->now()));
  EXPECT_TRUE(state.status_message.text.empty());
}

}  // namespace
}  // namespace korva::desktop
