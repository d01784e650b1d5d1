// The receive service's life on its own: what each reason to restart, and
// each poll tick, does to the child in each state, and whether the next
// child keeps the ticket senders were given.
#include "desktop/base/state/receive_service_life.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace korva::desktop {
namespace {

using Life = ReceiveServiceLife;
using Reason = ServiceRestartReason;
using State = Life::State;
using Step = Life::Step;

// Where a case starts, reached the way the desktop reaches it.
enum class From { Stopped, Running, WantedKeeping, WantedFresh, StoppingKeeping, StoppingFresh };

Life life_in(From from) {
  Life life;
  if (from == From::Stopped) return life;
  life.started();
  switch (from) {
    case From::WantedKeeping:
      (void)life.restart(Reason::NewLaunch, true);
      break;
    case From::WantedFresh:
      (void)life.restart(Reason::NewBindPort, true);
      break;
    case From::StoppingKeeping:
      (void)life.restart(Reason::Cancel, true);
      break;
    case From::StoppingFresh:
      (void)life.restart(Reason::NewBindPort, true);
      (void)life.tick(true, true, true);
      break;
    case From::Stopped:
    case From::Running:
      break;
  }
  return life;
}

// A restart asked for, or else a poll tick.
struct Trigger {
  std::optional<Reason> reason;
  bool child_runs = true;
  bool idle = true;
  bool start_due = true;
};

Trigger asked(Reason reason, bool child_runs = true) { return {reason, child_runs}; }
Trigger tick(bool child_runs, bool idle = true, bool start_due = true) {
  return {std::nullopt, child_runs, idle, start_due};
}

TEST(ReceiveServiceLife, EachTriggerInEachStateStopsOrStartsTheChildAndKeepsTheTicketOrNot) {
  struct Case {
    const char* name;
    From from;
    Trigger trigger;
    Step step;
    State state;
    bool keeps_ticket;
  };
  const Case cases[] = {
      // Nothing runs: the next start reads the settings anyway.
      {"stopped, new launch", From::Stopped, asked(Reason::NewLaunch, false), Step::None,
       State::Stopped, false},
      {"stopped, new bind port", From::Stopped, asked(Reason::NewBindPort, false), Step::None,
       State::Stopped, false},
      {"stopped, new identity code", From::Stopped, asked(Reason::IdentityCode, false), Step::None,
       State::StoppingToRestart, false},
      {"stopped, cancel", From::Stopped, asked(Reason::Cancel, false), Step::None, State::Stopped,
       false},
      {"stopped, tick", From::Stopped, tick(false), Step::None, State::Stopped, false},
      {"switched off, child not yet gone, new launch", From::Stopped, asked(Reason::NewLaunch),
       Step::None, State::Stopped, false},

      // Running: a new launch waits for idle, a cancel stops the child now.
      {"running, new launch", From::Running, asked(Reason::NewLaunch), Step::None,
       State::RestartWanted, true},
      {"running, new bind port", From::Running, asked(Reason::NewBindPort), Step::None,
       State::RestartWanted, false},
      // Its new launch restarts it.
      {"running, new identity code", From::Running, asked(Reason::IdentityCode), Step::None,
       State::Running, false},
      {"running, cancel", From::Running, asked(Reason::Cancel), Step::StopChild,
       State::StoppingToRestart, true},
      {"running, tick", From::Running, tick(true), Step::None, State::Running, false},

      // A restart waits for idle, then stops the child (or starts one).
      {"wanted, busy", From::WantedKeeping, tick(true, false), Step::None, State::RestartWanted,
       true},
      {"wanted, idle", From::WantedKeeping, tick(true), Step::StopChild, State::StoppingToRestart,
       true},
      {"wanted, idle, without ticket", From::WantedFresh, tick(true), Step::StopChild,
       State::StoppingToRestart, false},
      {"wanted, child ended by itself", From::WantedKeeping, tick(false), Step::StartChild,
       State::Stopped, false},
      {"wanted on the ticket, then a new bind port", From::WantedKeeping,
       asked(Reason::NewBindPort), Step::None, State::RestartWanted, false},
      {"wanted without ticket, then a new launch", From::WantedFresh, asked(Reason::NewLaunch),
       Step::None, State::RestartWanted, false},
      {"wanted on the ticket, then a cancel", From::WantedKeeping, asked(Reason::Cancel),
       Step::StopChild, State::StoppingToRestart, true},
      {"wanted, then a new identity code", From::WantedKeeping, asked(Reason::IdentityCode),
       Step::None, State::RestartWanted, true},

      // Stopping to restart: started once the child has gone, when due.
      {"stopping, child still runs", From::StoppingKeeping, tick(true), Step::None,
       State::StoppingToRestart, true},
      {"stopping, child gone, not due", From::StoppingFresh, tick(false, true, false), Step::None,
       State::StoppingToRestart, false},
      {"stopping, child gone", From::StoppingKeeping, tick(false), Step::StartChild, State::Stopped,
       false},
      {"stopping, child gone while a request is open", From::StoppingKeeping, tick(false, false),
       Step::StartChild, State::Stopped, false},
      {"stopping on the ticket, new launch", From::StoppingKeeping, asked(Reason::NewLaunch),
       Step::None, State::StoppingToRestart, true},
      {"stopping on the ticket, new bind port", From::StoppingKeeping,
       asked(Reason::NewBindPort), Step::None, State::StoppingToRestart, false},
      {"stopping without ticket, new launch", From::StoppingFresh, asked(Reason::NewLaunch),
       Step::None, State::StoppingToRestart, false},
      {"stopping, child gone, new identity code", From::StoppingKeeping,
       asked(Reason::IdentityCode, false), Step::None, State::StoppingToRestart, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Life life = life_in(c.from);
    const Trigger& t = c.trigger;
    const Step step = t.reason ? life.restart(*t.reason, t.child_runs)
                               : life.tick(t.child_runs, t.idle, t.start_due);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(life.state(), c.state);
    EXPECT_EQ(life.keeps_ticket(), c.keeps_ticket);
  }
}

TEST(ReceiveServiceLife, KeptPortsServeOneStartAndGoWithARestartThatWantsNewOnes) {
  Life life;
  life.started();
  (void)life.restart(Reason::Cancel, true);
  life.keep_ports({41234, 41235});
  // A new launch meanwhile keeps them; a new bind port wants new ones.
  (void)life.restart(Reason::NewLaunch, true);
  EXPECT_EQ(life.kept_ports(), (ServicePorts{41234, 41235}));
  (void)life.restart(Reason::NewBindPort, true);
  EXPECT_EQ(life.kept_ports(), ServicePorts{});

  life.keep_ports({41234, 0});
  ASSERT_EQ(life.tick(false, true, true), Step::StartChild);
  EXPECT_EQ(life.kept_ports(), (ServicePorts{41234, 0})) << "the start takes them";
  life.stop();
  EXPECT_EQ(life.kept_ports(), ServicePorts{}) << "switched off: a later start is a new one";
}

TEST(ReceiveServiceLife, AChildThatEndsByItselfLeavesItStoppedUnlessARestartWasAsked) {
  struct Case {
    const char* name;
    From from;
    State after;
  };
  const Case cases[] = {
      {"running", From::Running, State::Stopped},
      {"restart wanted", From::WantedKeeping, State::RestartWanted},
      {"stopping to restart", From::StoppingFresh, State::StoppingToRestart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Life life = life_in(c.from);
    life.child_ended();
    EXPECT_EQ(life.state(), c.after);
  }
}

// What its child was started with is known until it is switched off (a
// start again reads the last one); a token the child reported is what it
// holds.
TEST(ReceiveServiceLife, TheLaunchOfItsChildLastsUntilItIsSwitchedOffAndTakesWhatItReported) {
  Life life;
  EXPECT_EQ(life.launch(), nullptr);
  life.started(ChildLaunch{{"recv"}, {{"KORVA_DEVICE_NAME", "Desk"}}});
  ASSERT_NE(life.launch(), nullptr);
  life.child_holds("KORVA_IDENTITY_TOKEN", "t1");
  EXPECT_EQ(life.launch()->env.at("KORVA_IDENTITY_TOKEN"), "t1");
  life.child_holds("KORVA_IDENTITY_TOKEN", "");
  EXPECT_EQ(*life.launch(), (ChildLaunch{{"recv"}, {{"KORVA_DEVICE_NAME", "Desk"}}}));
  life.child_ended();
  EXPECT_NE(life.launch(), nullptr);
  life.started(ChildLaunch{{"recv"}, {}});
  EXPECT_EQ(*life.launch(), (ChildLaunch{{"recv"}, {}}));
  life.stop();
  EXPECT_EQ(life.launch(), nullptr);
}

}  // namespace
}  // namespace korva::desktop
