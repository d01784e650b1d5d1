/*
 * Runs host mode end to end against a local rendezvous server, with a pipe as its input and a fake
 * in place of the side that sends files. HostFixture starts the host on the test runtime, while
 * the test thread plays both the user, writing plan rows and commands to the pipe, and the
 * receiver, claiming the room through the room API. A test waits for the room before it claims it,
 * and joins the host before it reads what the fake recorded. Results are judged by the error from
 * the join, the printed lines and whether the room is gone.
 */
#include "engine/rooms/host_mode.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base64.hpp"
#include "room/room_api.hpp"
#include "rooms_test_util.hpp"
#include "support/rendezvous_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::rooms {
namespace {

using namespace testing;
using test::RendezvousServer;
using test::StdoutCapture;

// Records what host mode asks of the sending side.
class FakeSide : public HostSendSide {
 public:
  // Set before start(); send() then throws it, after recording the ticket and item count.
  std::optional<Error> send_error;
  bool connected = false;  // whether a cancel finds a connection

  Task<void> send(send::TransferManifest manifest, std::string ticket) override {
    {
      std::lock_guard lock(mu);
      sent_ticket = ticket;
      sent_items = manifest.items.size();
    }
    if (send_error) throw *send_error;
    co_return;
  }
  Task<void> notify_failed(const Error& error) override {
    std::lock_guard lock(mu);
    failed_with = error.full_text();
    co_return;
  }
  Task<bool> notify_cancelled() override {
    {
      std::lock_guard lock(mu);
      cancelled = true;
    }
    co_return connected;
  }

  // Guards the records below while the host's tasks run. The tests read them without it, which is
  // sound only after the join.
  std::mutex mu;
  std::optional<std::string> sent_ticket;
  size_t sent_items = 0;
  std::optional<std::string> failed_with;
  bool cancelled = false;
};

struct HostFixture {
  // Declared before client, whose initializer asks the running server for its URL; members are
  // built in this order.
  RendezvousServer server;
  room::RoomClient client = client_for(server.base_url());
  test::ScratchDir dir;
  Pipe input;
  std::shared_ptr<FakeSide> side = std::make_shared<FakeSide>();

  explicit HostFixture(RendezvousServer::Options o = quick()) : server(std::move(o)) {}

  static RendezvousServer::Options quick() {
    RendezvousServer::Options o;
    // Waiting for a room polls it before it exists: those misses are not limited here.
    o.extra_args = {"--min-poll-interval-ms", "0", "--misses-per-min", "0"};
    return o;
  }

  // Creates the file too, so that the row names something real. The path is base64url, which has
  // no tab or newline that could split the row.
  std::string file_row() {
    const auto path = dir.path() / "hello.txt";
    std::ofstream(path) << "hello";
    return "file\t" + base64url_encode(path.string()) + "\n";
  }

  // Claim-wait pauses last 20 ms; with `fake_time` the wait's clock moves by
  // the pause it asked for instead of the real time.
  JoinHandle<void> start(const std::string& code, bool fake_time = false) {
    common::HostOptions o;
    o.room_code = code;
    o.rendezvous_url = server.base_url();
    HostTuning t;
    t.policy = client.policy;
    // Shared by both clock lambdas, which outlive this call inside the spawned host. It is atomic
    // because they may run on different runtime threads.
    auto now = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    if (fake_time) {
      t.clock.now = [now] {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(*now));
      };
    }
    t.clock.sleep = [now](std::chrono::steady_clock::duration d) {
      *now += d.count();
      // A real pause even under fake time: it keeps the wait from spinning and leaves the test
      // thread time to act between polls.
      return sleep_for(20ms);
    };
    return spawn_with_context(test_runtime().executor(), run_host(o, side, t, input.fds[0]));
  }

  // Waits until the room exists at the service.
  void wait_for_room(const std::string& code) {
    // The host creates its room in the background, so a miss is expected at first; 200 tries 10 ms
    // apart give it at least two seconds.
    for (int i = 0; i < 200; ++i) {
      try {
        run(room::poll_room(client, code));
        return;
      } catch (const Error&) {
        std::this_thread::sleep_for(10ms);
      }
    }
    FAIL() << "room " << code << " never appeared";
  }

  // Goes by the error text, so a poll that fails for another reason does not count as a missing
  // room.
  bool room_gone(const std::string& code) {
    return error_of(room::poll_room(client, code)).find("not found") != std::string::npos;
  }
};

TEST(HostMode, SendsThePlanToTheClaimingReceiverAndDeletesTheRoom) {
  StdoutCapture capture;
  HostFixture f;
  auto host = f.start("hst-001");
  f.wait_for_room("HST001");
  // The claim may come before the plan: the host then waits for the plan.
  const std::string ticket = fresh_ticket();
  run(room::claim_room(f.client, "HST001", ticket));
  // Several 20 ms pauses long, so the host has time to see the claim while the plan is still
  // unwritten.
  std::this_thread::sleep_for(100ms);
  f.input.write(f.file_row() + ".\n");
  run(host.join());
  EXPECT_EQ(f.side->sent_ticket, ticket);
  EXPECT_EQ(f.side->sent_items, 1u);
  EXPECT_FALSE(f.side->failed_with);
  EXPECT_TRUE(f.room_gone("HST001"));
  for (const char* line :
       {"creating sender-owned empty room...", "room code: HST001",
        "empty room ready; waiting for file selection and receiver claim "
        "(room TTL 600s)",
        "sender plan received: 1 selected items",
        "preparing sender manifest while waiting for receiver claim",
        "receiver claimed room; connecting to receiver endpoint", "room HST001 closed"}) {
    EXPECT_EQ(capture.count_containing(line), 1u) << line;
  }
}

TEST(HostMode, EndsOnQuitCancelFailureAndExpiry) {
  struct Case {
    std::string name;
    std::string stdin_text;  // after the file row unless it starts with "!"
    bool claim;
    std::string send_error;  // "" when the send works
    std::string error;
    bool cancelled_line;
  };
  // The place of a word in the input decides its meaning. CANCEL before the closing "." is read as
  // a plan row and refused; after it, even indented, it cancels the transfer. In each case the
  // room must be gone and its closing line printed once.
  const std::vector<Case> cases = {
      {"quit", "!QUIT\n", false, "", "sender closed the room", false},
      {"empty plan", "!.\n", false, "", "sender did not select any files", false},
      {"bad row", "!CANCEL\n", false, "", "invalid sender plan row", false},
      {"cancel", ".\n  CANCEL\n", false, "", "transfer cancelled by sender", true},
      {"send fails", ".\n", true, "dial failed", "dial failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture capture;
    HostFixture f;
    if (!c.send_error.empty()) f.side->send_error = Error(c.send_error);
    auto host = f.start("ENDS01");
    f.wait_for_room("ENDS01");
    if (c.claim) run(room::claim_room(f.client, "ENDS01", fresh_ticket()));
    // A leading "!" is only a marker and is dropped: "!QUIT\n" sends just QUIT, while ".\n" sends
    // the file row and then the dot that ends the plan.
    f.input.write(c.stdin_text[0] == '!' ? c.stdin_text.substr(1) : f.file_row() + c.stdin_text);
    EXPECT_EQ(error_of(host.join()), c.error);
    EXPECT_TRUE(f.room_gone("ENDS01"));
    EXPECT_EQ(capture.count_containing("room ENDS01 closed"), 1u);
    EXPECT_EQ(capture.count_containing("TRANSFER_CANCELLED_BY_SENDER"), c.cancelled_line ? 1u : 0u);
    // Checked for each case, so it also shows that quitting, a bad plan or a failed send does not
    // reach the side as a cancel.
    EXPECT_EQ(f.side->cancelled, c.cancelled_line);
    if (!c.send_error.empty()) {
      EXPECT_EQ(f.side->failed_with, c.error);
    }
  }
}

TEST(HostMode, RoomExpiresWhileWaitingForTheReceiver) {
  RendezvousServer::Options o = HostFixture::quick();
  // Appended to the quick options, which must stay or the frequent polls would be limited. The 20
  // s pass in fake time: at 2 s a pause that is ten pauses, about 0.2 s in reality.
  o.extra_args.insert(o.extra_args.end(), {"--room-ttl-secs", "20"});
  StdoutCapture capture;
  HostFixture f(o);
  auto host = f.start("EXPIRE", true);
  f.input.write(f.file_row() + ".\n");
  EXPECT_EQ(error_of(host.join()), "room EXPIRE expired while waiting for the receiver");
  EXPECT_EQ(capture.count_containing("room TTL 20s"), 1u);
  EXPECT_FALSE(f.side->sent_ticket);
}

TEST(HostMode, CreationFailuresLeaveNoRoom) {
  HostFixture f;
  run(room::create_empty_room(f.client, "TAKEN1"));
  StdoutCapture capture;
  EXPECT_EQ(error_of(f.start("TAKEN1").join()), "room TAKEN1 already exists");
  // The room belongs to someone else, so the host must not report closing it. The capture starts
  // after that room was made and sees only the host's output.
  EXPECT_EQ(capture.count_containing("closed"), 0u);
}

}  // namespace
}  // namespace korva::engine::rooms
