// The idle desktop sleeps until the plan's deadline: every timed rule of the
// tick has to be in the plan, or it would wait for an unrelated wake-up. Each
// case checks that the rule has not acted just before the planned moment and
// has acted at it.

#include "desktop/base/lifecycle/tick_plan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/workers/identity_workers.hpp"

namespace korva::desktop {
namespace {

using namespace std::chrono_literals;

// One rule of the tick: `arrange` puts the state just before the rule is due, and `acted` reads
// from the state alone whether it has fired.
struct TimedRule {
  const char* name;
  std::function<void(AppState&)> arrange;
  // Whether the rule has acted.
  std::function<bool(const AppState&)> acted;
};

// The key has to equal the one in row_removal_deadlines, which is how the deadline finds its row.
TaskRow finished_row(std::string key) {
  TaskRow row;
  row.row_key = std::move(key);
  row.state = ItemState::Done;
  return row;
}

// The moment is taken from the plan and not written into the table, so the test holds plan and
// rule together whatever the rule's duration is. For the finished row the wait is 3000 ms: nothing
// may happen at 2999 ms, and the row must be gone at 3000 ms.
TEST(TickPlan, EveryTimedRuleActsAtThePlannedMoment) {
  const TimedRule rules[] = {
      {"a finished row leaves",
       [](AppState& s) {
         s.outgoing_tasks.push_back(finished_row("send:1"));
         s.row_removal_deadlines["send:1"] = s.clock->now() + 3s;
       },
       [](const AppState& s) { return s.outgoing_tasks.empty(); }},
      {"a passing message ends",
       [](AppState& s) { set_status_message(s, composed_message("copied")); },
       [](const AppState& s) { return s.status_message.text.empty(); }},
      {"a silent device leaves the list",
       [](AppState& s) {
         // Last heard of one second ago, so a plan that counted the silence from now instead of
         // from the update would come a second late and fail the first check.
         SendTarget t;
         t.ticket = "ticket";
         t.updated_at_ms = s.clock->unix_millis() - 1000;
         s.nearby_targets["dev"] = t;
       },
       [](const AppState& s) { return s.nearby_targets.empty(); }},
      {"a favourite's status is looked up",
       [](AppState& s) {
         s.favorites["endpoint"].code = "ABCDEFGH";
         s.favorite_check.next = s.clock->now() + 7s;
       },
       [](const AppState& s) { return s.favorite_check.running; }},
  };
  for (const TimedRule& rule : rules) {
    SCOPED_TRACE(rule.name);
    auto clock = std::make_shared<ManualClock>();
    AppState state;
    state.clock = clock;
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    // The favourite lookup is not part of dispatch_ui_events, so the tick calls it separately. Its
    // worker is an empty function: no result comes back and `running` stays set, which is what the
    // rule's `acted` reads.
    const auto tick = [&] {
      DesktopShell shell;
      dispatch_ui_events(state, shell);
      check_favorite_status_due(state.favorite_check, state.favorites, clock->now(),
                                state.settings.send_rendezvous.get(), state.ui_event_queue,
                                [](std::string, std::vector<std::string>) {});
    };
    rule.arrange(state);
    const TickPlan plan = plan_next_tick(state);
    // A plan that asks for every tick would make the moment meaningless, and a missing moment must
    // stop the test before it is dereferenced below.
    ASSERT_FALSE(plan.every_tick);
    ASSERT_TRUE(plan.at.has_value());
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*plan.at - clock->now());
    // Keeps the first advance positive, so the clock really moves before the "not yet" check.
    ASSERT_GT(wait, 1ms);
    clock->advance(wait - 1ms);
    tick();
    // Failing here means the plan would wake the desktop too late; failing at the check after the
    // last millisecond means it would wake it too soon.
    EXPECT_FALSE(rule.acted(state)) << "acted before the plan's moment";
    clock->advance(1ms);
    tick();
    EXPECT_TRUE(rule.acted(state)) << "the plan's moment is too early";
    // Once it has acted, nothing is left to wait for.
    if (!state.favorite_check.running) {
      EXPECT_FALSE(plan_next_tick(state).at.has_value());
    }
  }
}

// A child in the map normally asks for every tick, as the "a transfer child" case below shows. The
// receive service is the exception while it has accepted nothing and its output is open.
TEST(TickPlan, AnIdleDesktopHasNothingToWaitFor) {
  AppState state;
  state.clock = std::make_shared<ManualClock>();
  // The receive service idles between requests.
  state.children["lan-recv"] = ChildProcess{};
  state.jobs["lan-recv"].kind = JobKind::ReceiveService;
  const TickPlan plan = plan_next_tick(state);
  EXPECT_FALSE(plan.every_tick);
  EXPECT_FALSE(plan.at.has_value());
}

// Each case starts from a fresh state and sets one condition, so each has to be enough by itself
// to keep the ticks running.
TEST(TickPlan, WhileSomethingMovesEveryTickRuns) {
  const std::pair<const char*, std::function<void(AppState&)>> cases[] = {
      {"a shutdown", [](AppState& s) { s.shutdown_requested = true; }},
      {"a transfer under way",
       [](AppState& s) { s.jobs["recv:1"].phase = JobPhase::Transferring; }},
      {"a request the receive service accepted",
       [](AppState& s) {
         // The same service as in the idle test apart from the accepted request, which turns it
         // from idle into work under way.
         TransferJob& service = s.jobs["lan-recv"];
         service.kind = JobKind::ReceiveService;
         service.request_accepted = true;
       }},
      {"a request waiting", [](AppState& s) { s.pending_requests.emplace_back(); }},
      {"a transfer child", [](AppState& s) { s.children["send:1"] = ChildProcess{}; }},
      {"a child to reap",
       [](AppState& s) {
         // Here only the closed output differs from the idle service: the child has to be reaped,
         // and no timed moment stands for that.
         s.jobs["lan-recv"].kind = JobKind::ReceiveService;
         s.children["lan-recv"].output_closed = true;
       }},
      {"a cancel under way", [](AppState& s) { s.jobs["recv:2"].phase = JobPhase::Cancelling; }},
      {"a service restart",
       [](AppState& s) {
         s.receive_service.started();
         (void)s.receive_service.restart(ServiceRestartReason::Cancel, true);
       }},
      {"a service restart waiting for idle",
       [](AppState& s) {
         // Unlike the cancel restart above, this one waits for the service to be idle; it still
         // needs the ticks, since a tick is what notices the idle moment.
         s.receive_service.started();
         (void)s.receive_service.restart(ServiceRestartReason::NewLaunch, true);
       }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    AppState state;
    state.clock = std::make_shared<ManualClock>();
    arrange(state);
    EXPECT_TRUE(plan_next_tick(state).every_tick);
  }
}

}  // namespace
}  // namespace korva::desktop
