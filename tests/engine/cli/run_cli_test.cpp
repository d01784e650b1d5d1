/*
 * Runs run_cli on argument lists with lambda drivers, and checks which driver is called, what it
 * receives and which error comes out. Each run goes through failure_of, which drives the coroutine
 * to its end on a Runtime and turns a thrown Error into text. Drivers append to a vector captured
 * by reference, so one comparison at the end covers both the order and the number of calls.
 */
#include "engine/cli/run_cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace korva::engine::cli {
namespace {

// Gives the full text of the Error, or an empty string when run_cli finishes normally. Only Error
// is caught; other exceptions leave the function.
std::string failure_of(Runtime& rt, ArgList args, ModeDrivers drivers) {
  try {
    rt.block_on(run_cli(std::move(args), std::move(drivers)));
  } catch (const Error& e) {
    return e.full_text();
  }
  return "";
}

TEST(RunCli, ModeWithoutDriverFailsClearly) {
  Runtime rt(2);
  struct Case {
    ArgList args;
    std::string error;
  };
  const Case cases[] = {
      {{"host", "--room-code", "ABCDEF"}, "the host mode is not available in this build yet"},
      {{"pull", "--room", "ABCDEF"}, "the pull mode is not available in this build yet"},
      {{"recv"}, "the recv mode is not available in this build yet"},
      {{"send", "kv1.T", "f"}, "the send mode is not available in this build yet"},
      {{"send", "--room", "ABCDEF", "f"}, "the send mode is not available in this build yet"},
      // Option errors come first.
      {{"host", "--room-code", "A"}, "bad --room-code (expected 6\u20138 letters or digits)"},
      {{"--version"}, ""},
  };
  // ModeDrivers{} has no driver set, so a valid command line must end in the error for its mode,
  // while --version finishes without needing one.
  for (const auto& c : cases) EXPECT_EQ(failure_of(rt, c.args, ModeDrivers{}), c.error);
}

// The host code "ab-cd-ef" reaches its driver as "ABCDEF", without dashes and in upper case, while
// the pull room "X" arrives unchanged.
TEST(RunCli, DriversGetTheParsedRecords) {
  Runtime rt(2);
  std::vector<std::string> calls;
  ModeDrivers d;
  d.host = [&](HostOptions o) -> Task<void> {
    calls.push_back("host " + o.room_code + " " + std::to_string(o.tries));
    co_return;
  };
  d.pull = [&](PullOptions o) -> Task<void> {
    calls.push_back("pull " + o.room + " " + o.out_dir);
    co_return;
  };
  d.recv = [&](RecvOptions o) -> Task<void> {
    calls.push_back("recv " + o.out_dir + (o.loop ? " loop" : ""));
    co_return;
  };
  d.send = [&](SendOptions o) -> Task<void> {
    // The ticket is not counted as an entry: "kv1.T a b" gives 2.
    calls.push_back("send " + send_target_ticket(o.target) + " " +
                    std::to_string(o.entries.size()));
    co_return;
  };
  EXPECT_EQ(failure_of(rt, {"host", "--room-code", "ab-cd-ef", "--tries", "2"}, d), "");
  EXPECT_EQ(failure_of(rt, {"pull", "--room", "X", "--out", "dl"}, d), "");
  EXPECT_EQ(failure_of(rt, {"recv", "--loop", "--out", "in"}, d), "");
  EXPECT_EQ(failure_of(rt, {"send", "kv1.T", "a", "b"}, d), "");
  EXPECT_EQ(calls, (std::vector<std::string>{"host ABCDEF 2", "pull X dl", "recv in loop",
                                             "send kv1.T 2"}));
}

TEST(RunCli, DriverErrorsPassThrough) {
  Runtime rt(2);
  ModeDrivers d;
  d.recv = [](RecvOptions) -> Task<void> {
    throw Error("bind failed").context("bind endpoint");
    // Never reached, but it makes the lambda a coroutine, so the Error travels through the Task
    // instead of out of the call itself.
    co_return;
  };
  EXPECT_EQ(failure_of(rt, {"recv"}, d), "bind endpoint: bind failed");
}

// The send driver sees only a ticket: for a room, the one that resolve_send_room returned.
TEST(RunCli, SendRoomIsResolvedBeforeTheRestOfTheOptions) {
  Runtime rt(2);
  std::vector<std::string> calls;
  ModeDrivers d;
  d.resolve_send_room = [&](const RoomTarget& t,
                            const std::optional<std::string>& url) -> Task<std::string> {
    calls.push_back("resolve " + t.code + " " + t.expected_peer_id.value_or("-") + " " +
                    url.value_or("-"));
    // The call is recorded before the throw, so "resolve GONE" stays in the list with no send
    // after it.
    if (t.code == "GONE") throw Error("room not found");
    co_return "kv1.FROM_ROOM";
  };
  d.send = [&](SendOptions o) -> Task<void> {
    calls.push_back("send " + send_target_ticket(o.target));
    co_return;
  };
  EXPECT_EQ(failure_of(rt, {"send", "--room", "ABCDEF", "--expected-peer-id", "id", "f"}, d), "");
  // A resolution failure wins over a later option error.
  EXPECT_EQ(failure_of(rt, {"send", "--room", "GONE", "f", "--tries", "x"}, d), "room not found");
  // The ticket form needs no resolution.
  EXPECT_EQ(failure_of(rt, {"send", "kv1.T", "f", "--rendezvous-url", "u"}, d), "");
  // A "-" stands for an option that was not given. The last run passes a URL yet adds no resolve
  // entry.
  EXPECT_EQ(calls, (std::vector<std::string>{"resolve ABCDEF id -", "send kv1.FROM_ROOM",
                                             "resolve GONE - -", "send kv1.T"}));
}

}  // namespace
}  // namespace korva::engine::cli
