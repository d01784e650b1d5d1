/*
 * Checks that the discovery switch ends up showing the firewall rule as it really is, not as it
 * was asked for. A request goes to a worker, which changes the rule only if needed, looks again
 * and queues one result; the dispatch then takes that result into the settings. The backend is a
 * fake that can refuse, so no real firewall is touched.
 */
#include "desktop/base/workers/firewall_request.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/error.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

// A firewall whose answers the test decides, counting what it was asked.
struct FakeFirewall final : platform::FirewallBackend {
  // This is the rule itself: adding and deleting change it, and the existence check and the advice
  // read it.
  bool present = false;
  bool accept_changes = true;  // false: the user refuses
  int adds = 0, deletes = 0;
  bool rule_exists() override { return present; }
  // A refused call is still counted but leaves the rule as it was, which lets the table tell "not
  // asked" from "asked and refused".
  bool add_rule() override {
    ++adds;
    if (accept_changes) present = true;
    return accept_changes;
  }
  bool delete_rule() override {
    ++deletes;
    if (accept_changes) present = false;
    return accept_changes;
  }
  std::string advice() override { return present ? "" : "allow UDP 47777"; }
};

FirewallRequestFinished request(const std::shared_ptr<FakeFirewall>& firewall, bool requested) {
  auto queue = std::make_shared<UiEventQueue>();
  // The worker runs on this thread, so its result is already queued when it returns.
  firewall_request_worker(queue, requested, firewall);
  auto events = queue->drain();
  EXPECT_EQ(events.size(), 1u);
  return std::get<FirewallRequestFinished>(events.at(0));
}

TEST(FirewallRequest, ReportsTheRuleAsItIsAfterTheRequest) {
  struct Case {
    std::string name;
    bool present, accept, requested;
    int adds, deletes;
    bool rule_present;
  };
  // When the rule already is as requested, both counts stay 0 and the user is not bothered. A
  // refused delete counts one call and still reports the rule as present.
  const Case cases[] = {
      {"add, already there", true, true, true, 0, 0, true},
      {"add", false, true, true, 1, 0, true},
      {"add, refused", false, false, true, 1, 0, false},
      {"delete, already gone", false, true, false, 0, 0, false},
      {"delete", true, true, false, 0, 1, false},
      {"delete, refused", true, false, false, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto firewall = std::make_shared<FakeFirewall>();
    firewall->present = c.present;
    firewall->accept_changes = c.accept;
    const auto result = request(firewall, c.requested);
    EXPECT_EQ(result.requested_enabled, c.requested);
    EXPECT_EQ(result.rule_present, c.rule_present);
    // Advice comes exactly when the rule is missing, so also after a delete that worked.
    EXPECT_EQ(result.advice.empty(), c.rule_present);
    EXPECT_EQ(firewall->adds, c.adds);
    EXPECT_EQ(firewall->deletes, c.deletes);
  }
}

TEST(FirewallRequest, AddSucceedsOnlyWhenTheCheckFindsTheRule) {
  // The backend says it worked, but the rule is still not there.
  struct Liar final : platform::FirewallBackend {
    bool rule_exists() override { return false; }
    bool add_rule() override { return true; }
    bool delete_rule() override { return true; }
    std::string advice() override { return {}; }
  } liar;
  EXPECT_FALSE(add_lan_firewall_rule(liar));
  // The rule is absent, which is all a delete has to achieve.
  EXPECT_TRUE(delete_lan_firewall_rule(liar));
}

TEST(FirewallRequest, SwitchFollowsTheRuleThroughTheWorkerOrAtOnce) {
  test::TempDir dir;
  AppState state;
  DesktopShell shell;
  state.app_data_dir = dir.path();
  state.ui_event_queue = std::make_shared<UiEventQueue>();
  auto firewall = std::make_shared<FakeFirewall>();
  firewall->accept_changes = false;

  // The request runs; its result resets the refused switch.
  request_firewall_change(state, true, firewall);
  EXPECT_TRUE(state.firewall_request_running);
  // The worker only queues its result; dispatching it on this thread is what clears the running
  // flag. The loop gives that about 2 s, 100 rounds of 20 ms.
  for (int i = 0; i < 100 && state.firewall_request_running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dispatch_ui_events(state, shell);
  }
  EXPECT_FALSE(state.firewall_request_running);
  EXPECT_EQ(state.settings.enhanced_device_discovery.text(), "false");
  EXPECT_EQ(render_message(kSourceLanguage, state.status_message.text), "增强型设备发现状态已按当前防火墙规则恢复。");

  // No thread: the setting takes the rule's state at once.
  state.status_message = {};
  // The rule exists while the request is to switch it off, so the setting must come back as true
  // once the starter throws.
  firewall->present = true;
  request_firewall_change(state, false, firewall,
                          [](UiEventQueueHandle, bool, std::shared_ptr<platform::FirewallBackend>) {
                            throw Error("no thread");
                          });
  EXPECT_FALSE(state.firewall_request_running);
  EXPECT_EQ(state.settings.enhanced_device_discovery.text(), "true");
  // A passing message, not a status line that stays.
  EXPECT_EQ(render_message(kSourceLanguage, state.status_message.text), "增强型设备发现状态已按当前防火墙规则恢复。");
  EXPECT_TRUE(state.status_message.expiry.has_value());
}

}  // namespace
}  // namespace korva::desktop
