// Every event kind pushed through the queue and dispatched on the "UI
// thread": what each leaves in the state.
#include <gtest/gtest.h>

#include <thread>

#include "core/hex.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "p2p/key.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop {
namespace {

// Records the window calls by name, in order, and answers the two queries from plain flags. The
// calls change no flag, so a test has to set minimized and quit_visible itself to move to the next
// situation.
struct RecordingShell : DesktopShell {
  std::vector<std::string> calls;
  bool minimized = false;
  bool quit_visible = false;
  void show_main_window() override { calls.emplace_back("show"); }
  void hide_main_window_to_tray() override { calls.emplace_back("hide"); }
  bool main_window_minimized() override { return minimized; }
  bool quit_confirmation_visible() override { return quit_visible; }
  void show_quit_confirmation() override { calls.emplace_back("quit-prompt"); }
  void shutdown_application() override { calls.emplace_back("shutdown"); }
  void queue_deferred_hide() override { calls.emplace_back("deferred-hide"); }
};

struct Fixture : ::testing::Test {
  // Declared before the state, so the directory is created first and removed last, and
  // state.app_data_dir points to a real folder for as long as the state lives.
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppState state;
  RecordingShell shell;
  Fixture() {
    state.app_data_dir = dir.path();
    state.clock = clock;
    state.ui_event_queue = std::make_shared<UiEventQueue>();
  }
  // Pushes the whole batch before a single dispatch on the calling thread. With an empty list it
  // still dispatches, which is how the expiry checks run without any event.
  void run(std::vector<UiEvent> events) {
    for (auto& e : events) push_ui_event(state.ui_event_queue, std::move(e));
    dispatch_ui_events(state, shell);
  }
};

// Builds a ticket that names the key's endpoint, so a test can make one that fits a device or one
// that belongs to another.
std::string ticket_of(const p2p::SecretKey& key) {
  return p2p::encode_ticket(p2p::EndpointAddr(key.public_key()));
}

using UiEvents = Fixture;

TEST_F(UiEvents, QueueKeepsOrderAcrossThreads) {
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    // The queue pointer and t are captured by value: t changes as the loop goes on while the
    // threads are already running.
    producers.emplace_back([q = state.ui_event_queue, t] {
      for (int i = 0; i < 100; ++i) {
        push_ui_event(q, ChildLine{"send:" + std::to_string(t), std::to_string(i)});
      }
    });
  }
  for (auto& p : producers) p.join();
  std::map<std::string, int> next;
  const auto events = state.ui_event_queue->drain();
  ASSERT_EQ(events.size(), 400u);
  for (const auto& e : events) {
    const auto& line = std::get<ChildLine>(e);
    // Order is promised per producer, not between them. Each job key has its own counter starting
    // at 0, so the lines of "send:2" must read 0, 1, 2 and so on, however the four threads
    // interleave.
    EXPECT_EQ(std::stoi(line.line), next[line.job_key]++);
  }
  EXPECT_TRUE(state.ui_event_queue->drain().empty());
}

TEST_F(UiEvents, WindowEvents) {
  run({Activate{}});
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show"}));

  struct Case {
    bool hidden_to_tray;
    bool minimized;
    std::string expected;
  };
  // The toggle hides the window only when it is neither in the tray nor minimized; either of those
  // alone makes it show the window instead.
  for (const Case& c : {Case{false, false, "hide"}, Case{true, false, "show"},
                        Case{false, true, "show"}}) {
    shell.calls.clear();
    state.main_window_hidden_to_tray = c.hidden_to_tray;
    shell.minimized = c.minimized;
    run({TrayToggle{}});
    EXPECT_EQ(shell.calls, (std::vector<std::string>{c.expected}));
  }

  shell.calls.clear();
  run({TrayExit{}});
  // With no task rows, exit goes ahead without asking. The comparison covers the order too: the
  // shutdown call comes first, then the deferred hide.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"shutdown", "deferred-hide"}));

  shell.calls.clear();
  // One outgoing row, even a default one, is enough to make exit ask first. The window starts
  // hidden so that the test can see this being remembered for after the prompt.
  state.outgoing_tasks.push_back(TaskRow{});
  state.main_window_hidden_to_tray = true;
  run({TrayExit{}});
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"quit-prompt"}));
  EXPECT_TRUE(state.hidden_before_quit_prompt);
  shell.calls.clear();
  // While the prompt is already up, another exit must neither open a second one nor shut down.
  shell.quit_visible = true;
  run({TrayExit{}});
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(UiEvents, LanDevicesComeAndGoAndExpire) {
  run({LanDeviceSeen{"dev-1", "Desk", "kv1.a", Platform::Linux, "x", "192.168.1.4:47777"},
       LanDeviceSeen{"dev-2", "", "kv1.b", Platform::Other, "", "[fe80::1]:47777"}});
  ASSERT_EQ(state.nearby_targets.size(), 2u);
  EXPECT_EQ(state.nearby_targets["dev-1"].name, "Desk");
  EXPECT_EQ(state.nearby_targets["dev-1"].platform, Platform::Linux);
  EXPECT_EQ(state.nearby_targets["dev-1"].source_address, "192.168.1.4:47777");
  EXPECT_EQ(state.nearby_targets["dev-1"].updated_at_ms, clock->unix_millis());
  // The second device announced an empty name, so the stored name must come from a fallback. Only
  // its presence is checked, not its wording.
  EXPECT_FALSE(state.nearby_targets["dev-2"].name.empty());

  // A new sighting replaces the record whole.
  state.nearby_targets["dev-1"].display_text = "sending";
  state.nearby_targets["dev-1"].host_job_key = "send:1";
  // Moves the last sighting of dev-1 1000 ms past that of dev-2; the silence measured further down
  // counts from this later time.
  clock->advance(std::chrono::milliseconds(1000));
  run({LanDeviceSeen{"dev-1", "Desk", "kv1.a", Platform::Linux, "x", "192.168.1.4:47777"}});
  // The job text and key set by hand above belong to the old record and must not survive the
  // replacement.
  EXPECT_FALSE(state.nearby_targets["dev-1"].display_text);
  EXPECT_FALSE(state.nearby_targets["dev-1"].host_job_key);

  // A goodbye from another address changes nothing, the choice included.
  state.selected_target_key = "dev-2";
  run({LanDeviceGone{"dev-2", "[fe80::9]:47777"}});
  EXPECT_TRUE(state.nearby_targets.contains("dev-2"));
  EXPECT_EQ(state.selected_target_key, "dev-2");
  // The port is 40000 here but was 47777 in the announcement, and the goodbye is still accepted:
  // the host part decides, not the port. Removing the selected device also clears the selection.
  run({LanDeviceGone{"dev-2", "[fe80::1]:40000"}});
  EXPECT_FALSE(state.nearby_targets.contains("dev-2"));
  EXPECT_TRUE(state.selected_target_key.empty());

  // Exactly 35000 ms of silence stays; one more millisecond goes. A pairing
  // target announces nothing and stays.
  SendTarget pairing;
  pairing.key = "host:1";
  pairing.pairing_code = "ABC123";
  // Given the same time as the last sighting of dev-1, so both entries are equally old in the
  // checks below and age alone cannot explain why one stays.
  pairing.updated_at_ms = clock->unix_millis();
  state.nearby_targets[pairing.key] = pairing;
  state.selected_target_key = "dev-1";
  clock->advance(std::chrono::milliseconds(35000));
  run({});
  EXPECT_TRUE(state.nearby_targets.contains("dev-1"));
  clock->advance(std::chrono::milliseconds(1));
  run({});
  EXPECT_FALSE(state.nearby_targets.contains("dev-1"));
  EXPECT_TRUE(state.selected_target_key.empty());
  EXPECT_TRUE(state.nearby_targets.contains("host:1"));
}

TEST_F(UiEvents, FolderScansLandOnTheirEntry) {
  SendListItem folder;
  folder.kind = ItemKind::Folder;
  folder.id = 7;
  SendListItem file;
  file.id = 8;
  state.send_items = {file, folder};
  // Only id 7 is a folder entry. The result for id 8 hits a plain file and the one for id 99 hits
  // nothing, and both must be dropped without touching the list.
  run({FolderScanFinished{8, 1, 2, 3}, FolderScanFinished{7, 4, 50, 600},
       FolderScanFinished{99, 1, 1, 1}});
  EXPECT_FALSE(state.send_items[0].folder_summary);
  EXPECT_EQ(state.send_items[1].folder_summary, (SendListItem::FolderSummary{4, 50, 600}));
}

TEST_F(UiEvents, FavoriteStatusTable) {
  const auto key = p2p::SecretKey::generate();
  const auto other = p2p::SecretKey::generate();
  const std::string id = key.public_key().to_hex();
  struct Case {
    std::string name;
    std::optional<IdentityInfo> info;
    std::optional<std::string> ticket;
    bool changed;
  };
  // The code is fixed to that of the favourite in the loop, so the cases differ only in endpoint,
  // ticket and online state.
  const auto info = [&](std::string endpoint, std::optional<std::string> ticket, bool online) {
    IdentityInfo i;
    i.code = "ABCDEFGH23";
    i.endpoint_id = std::move(endpoint);
    i.ticket = std::move(ticket);
    i.online = online;
    return i;
  };
  // A ticket is kept only when the device is online and the ticket names the favourite's own
  // endpoint. The changed flag is raised by a different endpoint, or by an online ticket made for
  // another key. An offline device loses even a fitting ticket but is not marked as changed.
  const Case cases[] = {
      {"no answer", std::nullopt, std::nullopt, false},
      {"online, right ticket", info(id, ticket_of(key), true), ticket_of(key), false},
      {"online, ticket to another", info(id, ticket_of(other), true), std::nullopt, true},
      {"offline", info(id, ticket_of(key), false), std::nullopt, false},
      {"other endpoint", info(other.public_key().to_hex(), ticket_of(other), true), std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an old ticket and the changed flag set, so a handler that left either
    // one alone would fail: even "no answer" has to clear both.
    FavoriteDevice fav{"ABCDEFGH23", "Phone", id, "kv1.old", true};
    state.favorites = {{id, fav}};
    // The second status carries a code that no favourite has, and it must pass without effect.
    run({FavoriteStatus{"ABCDEFGH23", c.info}, FavoriteStatus{"ZZZZZZZZZZ", std::nullopt}});
    EXPECT_EQ(state.favorites[id].ticket, c.ticket);
    EXPECT_EQ(state.favorites[id].identity_changed, c.changed);
  }
}

TEST_F(UiEvents, RunningFlagsAndFirewall) {
  // Sets the three flags together; the first batch clears two of them, and the firewall flag waits
  // for its own event.
  state.favorite_check.running = state.lan_refresh_running = state.firewall_request_running = true;
  // A send that ended while the start-up search ran keeps its result shown.
  state.status = ui_message("发送成功");
  run({FavoriteCheckFinished{}, LanRefreshFinished{}});
  EXPECT_FALSE(state.favorite_check.running);
  EXPECT_FALSE(state.lan_refresh_running);
  EXPECT_EQ(state.status.source, "发送成功");
  state.status = ui_message("就绪");

  // The first field is true in both this event and the next, and the second one differs: the
  // stored setting follows the second.
  run({FirewallRequestFinished{true, true}});
  EXPECT_FALSE(state.firewall_request_running);
  EXPECT_EQ(state.settings.enhanced_device_discovery.text(), "true");
  EXPECT_EQ(state.status.source, "就绪");
  // Reads the settings back from disk, which shows that the handler saved them and did not just
  // change the state in memory.
  EXPECT_EQ(read_ui_settings_file(dir.path()).enhanced_device_discovery.text(), "true");
  run({FirewallRequestFinished{true, false}});
  EXPECT_EQ(state.settings.enhanced_device_discovery.text(), "false");
  // The restored-state text goes to status_message, while state.status keeps its earlier value and
  // the notice stays empty. Only an event with a third field fills the notice.
  EXPECT_EQ(render_message(kSourceLanguage, state.status_message.text), "增强型设备发现状态已按当前防火墙规则恢复。");
  EXPECT_EQ(state.status.source, "就绪");
  EXPECT_EQ(render_message(kSourceLanguage, state.notice), "");
  // A host firewall the desktop cannot change: the notice says what to allow.
  run({FirewallRequestFinished{true, false, "allow UDP 47777"}});
  EXPECT_EQ(render_message(kSourceLanguage, state.notice), "allow UDP 47777");
}

TEST_F(UiEvents, IdentityCodeChecks) {
  // Log lines are kept only while this switch is on, and the failed lookup is searched for in the
  // log after the table.
  state.transfer_logs_enabled->store(true);
  const auto own = p2p::SecretKey::generate();
  const auto peer = p2p::SecretKey::generate();
  const auto other = p2p::SecretKey::generate();
  // The device's own identity is known from this stored secret. The "own device" case answers with
  // the matching public key and must be refused.
  state.settings.remote_receive_secret.set_text(to_hex(own.to_bytes()));
  // Fixes the language so that the rendered texts can be compared with the literals in the table.
  state.settings.language.set_text("zh-CN");
  const std::string peer_id = peer.public_key().to_hex();
  const auto info = [](std::string endpoint, std::optional<std::string> ticket, bool online,
                       std::string name = "") {
    IdentityInfo i;
    i.endpoint_id = std::move(endpoint);
    i.ticket = std::move(ticket);
    i.online = online;
    i.name = std::move(name);
    return i;
  };
  struct Case {
    std::string name;
    IdentityCodeChecked event;
    std::string status;
    bool candidate;
  };
  // The same foreign ticket appears twice. Online it makes the answer invalid, since it does not
  // fit the endpoint; offline it is no obstacle, and the code is accepted as a candidate without a
  // usable ticket.
  const Case cases[] = {
      {"already a favourite", {"FAVFAVFAV2", info(peer_id, std::nullopt, false), {}},
       "此设备已在常用设备中。", false},
      {"lookup failed", {"NEWCODE234", std::nullopt, "HTTP 404"},
       "添加远程设备失败：请确认对方身份码已注册，再核对身份码和网络后重试。", false},
      {"own device", {"NEWCODE234", info(own.public_key().to_hex(), ticket_of(own), true), {}},
       "不能添加本机身份码。", false},
      {"online with a ticket to another device",
       {"NEWCODE234", info(peer_id, ticket_of(other), true), {}},
       "添加远程设备失败：身份服务返回的设备身份无效，请查看日志后重试。", false},
      {"offline without ticket", {"NEWCODE234", info(peer_id, ticket_of(other), false, " Mac "), {}},
       "身份码已验证，设备离线；请设置名称。", true},
      {"online", {"NEWCODE234", info(peer_id, ticket_of(peer), true), {}},
       "身份码已验证，请设置名称。", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This favourite's endpoint is 64 times 'e' and not peer_id, so the "already a favourite" case
    // can only be recognised by its code.
    state.favorites = {{std::string(64, 'e'), {"FAVFAVFAV2", "Old", std::string(64, 'e'), {}, false}}};
    state.remote_candidates.clear();
    // Puts the state where a running check leaves it: code pending, dialog open, checking flag
    // set. Both the pending entry and the flag must be gone after any outcome.
    state.identity_checks_pending = {c.event.code};
    state.remote_dialogs.add_remote_checking = true;
    state.remote_dialogs.add_remote_dialog_visible = true;
    run({c.event});
    EXPECT_FALSE(state.identity_checks_pending.contains(c.event.code));
    EXPECT_FALSE(state.remote_dialogs.add_remote_checking);
    EXPECT_EQ(status_text(state), c.status);
    EXPECT_EQ(state.remote_candidates.contains("NEWCODE234"), c.candidate);
    // Success swaps the add dialog for the name dialog. A refusal keeps the add dialog open and
    // shows the same text there as in the status line.
    EXPECT_EQ(state.remote_dialogs.name_dialog_visible, c.candidate);
    EXPECT_EQ(state.remote_dialogs.add_remote_dialog_visible, !c.candidate);
    if (!c.candidate) {
      EXPECT_EQ(say(state, state.remote_dialogs.add_remote_status), c.status);
    }
    // Without this reset, a name dialog opened by one case would still be visible in the next.
    state.remote_dialogs = {};
  }
  // Candidates are cleared before each case, so this one comes from the last row, the online
  // device with its fitting ticket.
  EXPECT_EQ(state.remote_candidates["NEWCODE234"].ticket, ticket_of(peer));
  const auto& log = state.transfer_log.lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "identity code lookup failed for NEWCODE234: HTTP 404"),
            log.end());

  // A known endpoint under a new code merges into that favourite.
  state.favorites = {{peer_id, {"OLDCODE234", "Phone", peer_id, {}, true}}};
  state.remote_candidates.clear();
  run({IdentityCodeChecked{"NEWCODE234", info(peer_id, ticket_of(peer), true), {}}});
  EXPECT_EQ(state.favorites[peer_id].code, "NEWCODE234");
  EXPECT_EQ(state.favorites[peer_id].ticket, ticket_of(peer));
  EXPECT_FALSE(state.favorites[peer_id].identity_changed);
  EXPECT_TRUE(state.remote_candidates.empty());
  EXPECT_NE(read_ui_settings_file(dir.path()).favorite_devices.text().find("NEWCODE234"),
            std::string::npos);
}

TEST_F(UiEvents, UpdateResults) {
  // Needed for the last check of this test, which reads the download failure from the log.
  state.transfer_logs_enabled->store(true);
  state.settings.language.set_text("zh-CN");
  state.update_check_running = state.update_download_running = true;
  // An older package is already staged. Finding version 1.2.0 must drop it, so that the old one is
  // not installed in its place.
  state.staged_update = StagedUpdate{"/tmp/x"};
  // Carries both an update and an error text; the update wins and the error is not shown. The size
  // of 2048 bytes is displayed as "2.0 KB", so a KB is 1024 bytes.
  run({UpdateCheckFinished{AvailableUpdate{"1.2.0", "https://h/x", std::string(64, 'a'), 2048, 2},
                           "ignored"}});
  EXPECT_FALSE(state.update_check_running);
  EXPECT_TRUE(state.update_view.update_available);
  EXPECT_EQ(state.update_view.update_size_text, "2.0 KB");
  EXPECT_EQ(say(state, state.update_view.update_status), "发现新版本 1.2.0");
  EXPECT_FALSE(state.staged_update);
  ASSERT_TRUE(state.available_update);

  // Neither an update nor an error means the program is current, and the version shown before is
  // cleared. The same event with an error text, as sent next, reports a failed check instead.
  run({UpdateCheckFinished{}});
  EXPECT_FALSE(state.available_update);
  EXPECT_TRUE(state.update_view.update_version.empty());
  EXPECT_EQ(say(state, state.update_view.update_status), "已是最新版本");
  run({UpdateCheckFinished{std::nullopt, "timeout"}});
  EXPECT_EQ(say(state, state.update_view.update_status), "检查更新失败，请稍后重试。");

  run({UpdateDownloadFinished{StagedUpdate{"/tmp/pkg"}, {}}});
  EXPECT_FALSE(state.update_download_running);
  EXPECT_TRUE(state.update_view.update_ready_to_install);
  // No package and no error text still counts as a failure: the package staged by the event before
  // is dropped, and the log line falls back to "unknown failure".
  run({UpdateDownloadFinished{}});
  EXPECT_FALSE(state.staged_update);
  EXPECT_EQ(say(state, state.update_view.update_error), "下载更新失败，请检查网络后重试。");
  EXPECT_EQ(state.transfer_log.lines().back(), "update download failed: unknown failure");
}

}  // namespace
}  // namespace korva::desktop
