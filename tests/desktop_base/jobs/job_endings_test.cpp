// How jobs end when their child says less than it should, and what the
// desktop does after an ending while it is quitting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>

#include "core/base64.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/actions/send_pairing.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/lifecycle/shutdown.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop_base/job_harness.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;

struct JobEndings : ::testing::Test {
  test::JobDesk desk{KORVA_FAKE_CHILD_BIN};
  AppState& state = desk.state;

  // Every child started from now on replays `lines`.
  void replay(const std::vector<std::string>& lines) {
    const fs::path path = desk.dir / "endings-script.txt";
    std::ofstream out(path, std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
    ::setenv("KORVA_FAKE_SCRIPT", path.c_str(), 1);
    ::setenv("KORVA_FAKE_RECORD", (desk.dir / "endings-record.txt").c_str(), 1);
  }

  // A sender's lines for the 5-byte "a.txt", `done` bytes of it sent.
  static std::vector<std::string> sending_a_txt(int done) {
    return {"out sender-manifest-summary\\t{\"total_files\":1,\"total_projects\":1,\"total_bytes\":5}",
            "out receiver approved; starting file transfer", "out === item #1/1: file | a.txt ===",
            "out item-size-bytes: 5", "out item-progress-bytes: " + std::to_string(done) + "/5"};
  }

  // A send of `file` through the pairing "QW34ER", its child replaying the
  // pairing's lines, then `lines`; returns the job's key.
  std::string send_through_pairing(const fs::path& file, const std::vector<std::string>& lines) {
    std::vector<std::string> script = {"out room code: QW34ER", "await ."};
    script.insert(script.end(), lines.begin(), lines.end());
    replay(script);
    EXPECT_TRUE(create_send_pairing(state, "QW34ER").changed);
    if (state.nearby_targets.size() != 1u) {
      ADD_FAILURE() << "no pairing target";
      return {};
    }
    const std::string key = *state.nearby_targets.begin()->second.host_job_key;
    EXPECT_TRUE(desk.pump_until([&] {
      const TransferJob* job = state.live_job(key);
      return job && job->room_ready;
    }));
    state.selected_target_key = state.nearby_targets.begin()->first;
    SendListItem item;
    item.path = file;
    item.id = state.next_send_item_id++;
    state.send_items = {item};
    EXPECT_TRUE(start_send_to_selected(state, "").changed) << render_message(kSourceLanguage, state.notice);
    return key;
  }
};

// A send through a pairing whose child ends well without the receiver's
// verdict did not send: the history says so, whatever the exit status.
TEST_F(JobEndings, ASendPairingEndsAsSentOnlyWithTheReceiversVerdict) {
  const std::vector<std::string> body = sending_a_txt(5);
  struct Case {
    const char* name;
    std::vector<std::string> tail;
    bool sent;
  };
  const Case cases[] = {
      {"verdict", {"out batch result: receiver verdict OK | ever_direct=true", "exit 0"}, true},
      {"exit 0 without a verdict", {"exit 0"}, false},
  };
  const fs::path file = desk.dir / "a.txt";
  std::ofstream(file) << "hello";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    std::vector<std::string> lines = body;
    lines.insert(lines.end(), c.tail.begin(), c.tail.end());
    const std::string key = send_through_pairing(file, lines);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(desk.pump_until([&] { return !state.children.contains(key); }));
    ASSERT_EQ(state.history.size(), 1u);
    EXPECT_EQ(state.history[0].succeeded(), c.sent);
    EXPECT_EQ(state.history[0].direction, HistoryDirection::Sent);
  }
}

// An item that failed its check while the batch goes on: the rows of the
// running receive stay, and the failed one stays failed.
TEST_F(JobEndings, AFailedItemLeavesTheRowsOfTheRunningReceive) {
  state.settings.auto_accept_requests.set_text("true");
  const std::string request =
      R"({"peer":"Desk","items":[{"name":"c.txt","kind":"file","size":5},)"
      R"({"name":"d.txt","kind":"file","size":5}],"total_files":2,"total_bytes":10})";
  replay({"out INCOMING_REQUEST\\t" + base64url_encode(request), "await ACCEPT",
          "out receiver decision processed; starting payload transfer",
          "out batch manifest: 2 files, 2 payloads, 2 entries, 10 bytes",
          "out === item #1/2: file | c.txt ===", "out item-size-bytes: 5",
          "out item hash mismatch: c.txt", "out === item #2/2: file | d.txt ===",
          "out item-size-bytes: 5", "out item-progress-bytes: 2/5", "hang"});
  const auto key = start_pairing_receive(state, "ABC123");
  ASSERT_TRUE(key);
  const auto row_of = [&](const std::string& name) -> const TaskRow* {
    for (const auto& row : state.incoming_tasks) {
      if (row.item_name == name) return &row;
    }
    return nullptr;
  };
  ASSERT_TRUE(desk.pump_until([&] {
    const TaskRow* d = row_of("d.txt");
    return d != nullptr && d->bytes_done == 2;
  }));
  desk.clock->advance(std::chrono::minutes(1));
  dispatch_ui_events(state, desk.shell);
  ASSERT_NE(row_of("d.txt"), nullptr) << "the running item's row went";
  EXPECT_EQ(refresh::shown_row_status(state, *row_of("d.txt")), TaskStatus::Transferring);
  ASSERT_NE(row_of("c.txt"), nullptr);
  EXPECT_EQ(refresh::shown_row_status(state, *row_of("c.txt")), TaskStatus::Failed);
  EXPECT_TRUE(state.children.contains(*key));
}

// The receiver cancels part-way through a send: what it took stays sent,
// only what was still open is being cancelled.
TEST_F(JobEndings, AReceiversCancelLeavesTheItemsItTook) {
  replay({"out sender-manifest-summary\\t{\"total_files\":2,\"total_projects\":2,"
          "\"total_bytes\":10}",
          "out receiver approved; starting file transfer", "out === item #1/2: file | a.txt ===",
          "out item-size-bytes: 5", "out item-progress-bytes: 5/5",
          "out === item #2/2: file | b.txt ===", "out item-size-bytes: 5",
          "out " + lines::format_items_received(1), "out TRANSFER_CANCELLED_BY_RECEIVER", "hang"});
  const fs::path file = desk.dir / "a.txt";
  std::ofstream(file) << "hello";
  SendListItem item;
  item.path = file;
  ASSERT_TRUE(start_send_job(state, SendRoute{"kv1.ticket", "", ""}, {item}, "Peer"));
  const auto status_of = [&](const std::string& name) -> std::optional<TaskStatus> {
    for (const auto& row : state.outgoing_tasks) {
      if (row.item_name == name) return refresh::shown_row_status(state, row);
    }
    return std::nullopt;
  };
  ASSERT_TRUE(desk.pump_until([&] { return status_of("b.txt") == TaskStatus::Cancelling; }));
  EXPECT_EQ(status_of("a.txt"), TaskStatus::Done);
}

// The receive service stopped to start again after a receive it finished
// (here for a new device name): that receive stays as it ended, and nothing
// says a receive failed.
TEST_F(JobEndings, AServiceStoppedAfterItsReceiveEndedLeavesThatReceiveAsItEnded) {
  state.settings.auto_accept_requests.set_text("true");
  const fs::path saved = desk.dir / "inbox" / "a.txt";
  fs::create_directories(saved.parent_path());
  std::ofstream(saved) << "hello";
  const std::string request = R"({"peer":"Desk","items":[{"name":"a.txt","kind":"file","size":5}],)"
                              R"("total_files":1,"total_bytes":5})";
  replay({"out INCOMING_REQUEST\\t" + base64url_encode(request), "await ACCEPT",
          "out receiver decision processed; starting payload transfer",
          "out === item #1/1: file | a.txt ===", "out item-size-bytes: 5",
          "out saved item: file\\ta.txt\\t" + saved.string(),
          "out done: 0.00 MiB in 0.1s (avg 0.00 MiB/s) all item hashes match -> OK (hash matches)",
          "hang"});
  ASSERT_TRUE(start_lan_receive_service(state));
  ASSERT_TRUE(desk.pump_until([&] { return !state.history.empty(); }));
  ASSERT_TRUE(state.history[0].succeeded());
  const std::string rows = state.incoming_tasks.back().row_key;
  ASSERT_EQ(state.ended_records.at(rows).outcome, JobOutcome::Succeeded);

  ASSERT_EQ(commit_device_name(state, "Renamed Desk"), DeviceNameCommit::saved);
  ASSERT_TRUE(desk.pump_until([&] { return desk.shell.receive_service_starts == 1; }));
  EXPECT_EQ(state.ended_records.at(rows).outcome, JobOutcome::Succeeded);
  EXPECT_EQ(refresh::shown_row_status(state, state.incoming_tasks.back()), TaskStatus::Done);
  EXPECT_NE(render_message(kSourceLanguage, state.status_message.text), "接收失败，查看日志");
  EXPECT_EQ(state.history.size(), 1u);
}

// A receive service waiting to come back is not started while the desktop
// quits; it would outlive the window.
TEST_F(JobEndings, TheReceiveServiceIsNotRestartedWhileQuitting) {
  // Its child has gone; it waits to start again.
  (void)state.receive_service.restart(ServiceRestartReason::IdentityCode, false);
  state.shutdown_requested = true;
  desk.clock->advance(std::chrono::minutes(1));
  dispatch_ui_events(state, desk.shell);
  EXPECT_EQ(desk.shell.receive_service_starts, 0);
  state.shutdown_requested = false;
  dispatch_ui_events(state, desk.shell);
  EXPECT_EQ(desk.shell.receive_service_starts, 1);
}

// Quitting while the receive service receives: its rows (under the key of
// the request) show the cancel, and the quit waits for what the child said
// before it ended, so its own cancel still writes the entry.
TEST_F(JobEndings, QuittingWhileTheServiceReceivesWritesItsCancelledEntry) {
  state.settings.auto_accept_requests.set_text("true");
  const std::string request =
      R"({"peer":"Desk","items":[{"name":"c.txt","kind":"file","size":5}],)"
      R"("total_files":1,"total_bytes":5})";
  replay({"out INCOMING_REQUEST\\t" + base64url_encode(request), "await ACCEPT",
          "out receiver decision processed; starting payload transfer",
          "out === item #1/1: file | c.txt ===", "out item-size-bytes: 5",
          "out item-progress-bytes: 2/5", "await CANCEL", "out TRANSFER_CANCELLED", "exit 0"});
  ASSERT_TRUE(start_lan_receive_service(state));
  const std::string key(kReceiveServiceKey);
  const auto row = [&]() -> const TaskRow* {
    for (const auto& r : state.incoming_tasks) {
      if (r.item_name == "c.txt") return &r;
    }
    return nullptr;
  };
  ASSERT_TRUE(desk.pump_until([&] { return row() != nullptr && row()->bytes_done == 2; }));
  ASSERT_NE(row()->row_key, key);

  shutdown_application(state);
  EXPECT_EQ(refresh::shown_row_status(state, *row()), TaskStatus::Cancelling);

  // The child has said its cancel and ended; nothing has handled that yet
  // (the wait leaves the child to be reaped).
  const pid_t pid = state.children.at(key).pid;
  siginfo_t info{};
  for (int i = 0; i < 6000 && info.si_pid != pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  }
  ASSERT_EQ(info.si_pid, pid);
  bool finished = finish_shutdown(state);
  EXPECT_FALSE(finished);

  ASSERT_TRUE(desk.pump_until([&] { return finished = finished || finish_shutdown(state); },
                              std::chrono::seconds(60)));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_TRUE(state.history[0].cancelled());
  EXPECT_EQ(state.history[0].title, "c.txt");
}

// Quitting while a send runs whose child does not say how it ended, within
// the grace or at all: the send still leaves its cancelled entry.
TEST_F(JobEndings, QuittingWhileASendRunsLeavesItsEntryWhateverTheChildSays) {
  struct Case {
    const char* name;
    std::vector<std::string> tail;
    bool grace_runs_out;
  };
  const Case cases[] = {
      {"ends without a word", {"await CANCEL", "exit 0"}, false},
      {"never ends by itself", {"hang"}, true},
  };
  const fs::path file = desk.dir / "a.txt";
  std::ofstream(file) << "hello";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.history.clear();
    std::vector<std::string> lines = sending_a_txt(2);
    lines.insert(lines.end(), c.tail.begin(), c.tail.end());
    const std::string key = send_through_pairing(file, lines);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(desk.pump_until([&] {
      const TransferJob* job = state.live_job(key);
      return job && job->transfer_begun && job->batch.announced;
    }));

    shutdown_application(state);
    if (c.grace_runs_out) desk.clock->advance(kShutdownGrace);
    bool finished = false;
    ASSERT_TRUE(desk.pump_until(
        [&] { return finished = finished || finish_shutdown(state, &desk.shell); },
        std::chrono::seconds(60)));
    ASSERT_EQ(state.history.size(), 1u);
    EXPECT_EQ(state.history[0].direction, HistoryDirection::Sent);
    EXPECT_TRUE(state.history[0].cancelled());
  }
}

// A send "send:1" with a row for each item, in that item's state.
void send_with_rows(AppState& state, const std::vector<ItemState>& items) {
  state.jobs["send:1"].kind = JobKind::Send;
  for (const ItemState item : items) {
    TaskRow& row = state.outgoing_tasks.emplace_back();
    row.row_key = "send:1";
    row.job_key = "send:1";
    row.state = item;
  }
}

// An ended job's rows leave at once when one of them reads "cancelled", else
// after the grace time, whatever the record says of how the job ended.
TEST(RowRemoval, RowsThatReadCancelledGoAtOnceOthersAfterTheirGrace) {
  struct Case {
    const char* name;
    std::vector<ItemState> items;
    JobOutcome outcome;
    bool at_once;
  };
  const Case cases[] = {
      {"an item cancelled", {ItemState::Done, ItemState::Cancelled}, JobOutcome::Cancelled, true},
      {"an item left unfinished by a cancel", {ItemState::Done, ItemState::Unfinished},
       JobOutcome::Cancelled, true},
      {"cancelled after every item finished", {ItemState::Done, ItemState::Done},
       JobOutcome::Cancelled, false},
      {"failed", {ItemState::Done, ItemState::Failed}, JobOutcome::Failed, false},
      {"declined", {ItemState::Declined}, JobOutcome::Declined, false},
  };
  for (const Case& c : cases) {
    AppState state;
    send_with_rows(state, c.items);
    end_job(state, "send:1", c.outcome);
    const auto before = state.clock->now();
    schedule_cancel_deadline(state, "send:1");
    ASSERT_TRUE(state.row_removal_deadlines.contains("send:1")) << c.name;
    const auto deadline = state.row_removal_deadlines.at("send:1");
    if (c.at_once) {
      EXPECT_LE(deadline, state.clock->now()) << c.name;
    } else {
      EXPECT_GE(deadline, before + std::chrono::seconds(5)) << c.name;
    }
  }
}

// A job's rows are over when each reads final; they leave once one of them
// reads "failed".
TEST(RowRemoval, RowsOfAJobThatFailedLeaveOnceTheyAllReadFinal) {
  struct Case {
    const char* name;
    std::vector<ItemState> items;
    std::optional<JobOutcome> ended;
    bool scheduled;
  };
  const Case cases[] = {
      {"done and cancelled", {ItemState::Done, ItemState::Cancelled}, std::nullopt, false},
      {"done and failed", {ItemState::Done, ItemState::Failed}, std::nullopt, true},
      {"an item still under way", {ItemState::Failed, ItemState::Unfinished}, std::nullopt, false},
      {"the rest left by the job's failure", {ItemState::Done, ItemState::Unfinished},
       JobOutcome::Failed, true},
      {"no rows", {}, JobOutcome::Failed, false},
  };
  for (const Case& c : cases) {
    AppState state;
    send_with_rows(state, c.items);
    // Rows outlive their job's live record; an ended one stays with them.
    if (c.ended) end_job(state, "send:1", *c.ended);
    state.jobs.erase("send:1");
    end_job_if_rows_failed(state, "send:1");
    EXPECT_EQ(state.row_removal_deadlines.contains("send:1"), c.scheduled) << c.name;
  }
}

}  // namespace
}  // namespace korva::desktop
