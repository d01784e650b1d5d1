// The quit: CANCEL to the children with work, a 2 s grace that never blocks,
// then the rest are killed; files written; the identity-offline notice.

#include "desktop/base/lifecycle/shutdown.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "desktop/base/history/history_file.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

extern char** environ;

namespace korva::desktop {
namespace {

using namespace std::chrono_literals;

// A shell child in its own process group with piped standard input.
ChildProcess spawn_shell(const std::string& script) {
  int in[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string sh = "/bin/sh", dash_c = "-c", body = script;
  char* argv[] = {sh.data(), dash_c.data(), body.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  return ChildProcess{pid, in[1]};
}

TaskRow row(std::string key, ItemState item) {
  TaskRow r;
  r.row_key = std::move(key);
  r.state = item;
  return r;
}

class ShutdownTest : public testing::Test {
 protected:
  ShutdownTest() {
    state.app_data_dir = dir.path();
    state.clock = clock;
    state.settings.close_action.set_text("exit");
  }
  ~ShutdownTest() override {
    for (const auto& [key, child] : state.children) {
      ::kill(-child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
    }
  }
  // Runs finish_shutdown as the poll tick would until `done` holds (real
  // time only for the children to react; the grace is on the manual clock).
  bool tick_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      finished = finish_shutdown(state) || finished;
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppState state;
  bool finished = false;
};

TEST_F(ShutdownTest, ActiveChildrenAreCancelledIdleOnesKilledAndStubbornOnesKilledAtTheDeadline) {
  // A receive with a pending request obeys CANCEL; a send with an unfinished
  // row ignores it (and TERM); a receive that only waits is idle, and so is
  // the receive service once the receive it accepted has ended.
  state.children["recv:obeys"] = spawn_shell("read line; [ \"$line\" = CANCEL ] && exit 0; sleep 30");
  state.children["send:stubborn"] = spawn_shell("trap '' TERM; while :; do read line; sleep 0.05; done");
  state.children["recv:idle"] = spawn_shell("sleep 30");
  state.children["lan-recv"] = spawn_shell("sleep 30");
  // Their jobs' records, as the starts make them.
  for (const auto& [key, kind] :
       {std::pair{"recv:obeys", JobKind::Receive}, std::pair{"send:stubborn", JobKind::Send},
        std::pair{"recv:idle", JobKind::Receive}, std::pair{"lan-recv", JobKind::ReceiveService}}) {
    state.jobs[key].kind = kind;
  }
  TransferJob& service = state.jobs.at("lan-recv");
  service.request_accepted = true;
  apply_job_event(service, job_event::RequestEnded{JobOutcome::Succeeded});
  IncomingRequest request;
  request.job_key = "recv:obeys";
  state.pending_requests.push_back(request);
  state.outgoing_tasks.push_back(row("send:stubborn", ItemState::Unfinished));
  state.outgoing_tasks.push_back(row("send:done", ItemState::Done));

  EXPECT_EQ(collect_active_job_keys(state), (KeySet{"recv:obeys", "send:stubborn"}));
  shutdown_application(state);
  EXPECT_TRUE(state.shutdown_requested);
  EXPECT_EQ(refresh::shown_row_status(state, state.outgoing_tasks[0]), TaskStatus::Cancelling);
  EXPECT_EQ(refresh::shown_row_status(state, state.outgoing_tasks[1]), TaskStatus::Done);
  EXPECT_EQ(state.jobs.at("send:stubborn").phase, JobPhase::Cancelling);

  // The obeying and the idle children end; the stubborn one holds the shutdown.
  ASSERT_TRUE(tick_until([&] {
    return !state.children.contains("recv:obeys") && !state.children.contains("recv:idle") &&
           !state.children.contains("lan-recv");
  }));
  EXPECT_FALSE(finished);
  EXPECT_TRUE(state.children.contains("send:stubborn"));
  EXPECT_FALSE(std::filesystem::exists(dir / kSettingsFileName));

  // A second quit changes nothing, the deadline included.
  const auto deadline = state.shutdown_deadline;
  clock->advance(1s);
  shutdown_application(state);
  EXPECT_EQ(state.shutdown_deadline, deadline);

  clock->advance(1s);
  EXPECT_TRUE(finish_shutdown(state));
  EXPECT_TRUE(state.children.empty());
  EXPECT_FALSE(state.shutdown_requested);
  EXPECT_FALSE(state.shutdown_deadline);
  EXPECT_TRUE(std::filesystem::exists(dir / kSettingsFileName));
  EXPECT_FALSE(finish_shutdown(state));
}

// A receive's child tells of the quit's cancel before it has kept its
// partial; the entry held until then is written once the quit has reaped the
// child, or killed it at the deadline, and reaches the file.
TEST_F(ShutdownTest, HeldReceiveEntriesAreWrittenOnceTheirChildrenHaveEnded) {
  state.children["recv:obeys"] = spawn_shell("read line; [ \"$line\" = CANCEL ] && exit 0; sleep 30");
  state.children["recv:stubborn"] =
      spawn_shell("trap '' TERM; while :; do read line; sleep 0.05; done");
  for (const char* key : {"recv:obeys", "recv:stubborn"}) {
    TransferJob& job = state.jobs[key];
    job.kind = JobKind::Receive;
    job.row_key = key;
    job.request_accepted = true;
    job.entry_after_exit = true;
    job.outcome = JobOutcome::Cancelled;
    job.summary_word = "file";
    job.requested_names = {std::string(key).substr(5) + ".bin"};
    job.item_kinds[job.requested_names[0]] = "file";
  }
  shutdown_application(state);
  ASSERT_TRUE(tick_until([&] { return !state.children.contains("recv:obeys"); }));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_EQ(state.history[0].title, "obeys.bin");
  EXPECT_TRUE(state.history[0].cancelled());

  clock->advance(kShutdownGrace);
  EXPECT_TRUE(finish_shutdown(state));
  ASSERT_EQ(state.history.size(), 2u);
  EXPECT_EQ(state.history[1].title, "stubborn.bin");
  EXPECT_EQ(read_history_file(dir.path()).size(), 2u);
}

TEST_F(ShutdownTest, WithoutChildrenTheNextTickFinishes) {
  EXPECT_FALSE(finish_shutdown(state));
  shutdown_application(state);
  EXPECT_TRUE(finish_shutdown(state));
  EXPECT_TRUE(std::filesystem::exists(dir / kSettingsFileName));
}

TEST(IdentityOfflineNotice, OnlyAWellFormedCodeAndTokenAreAnnounced) {
  const std::string token(48, 'a');
  EXPECT_EQ(identity_offline_notice("AB12CD34EF", token, "   "),
            "[\"AB12CD34EF\",\"" + token + "\",null]");
  EXPECT_EQ(identity_offline_notice("AB12CD34EF", std::string(24, 'F') + std::string(24, '0'),
                                    " https://rv.example \n"),
            "[\"AB12CD34EF\",\"" + std::string(24, 'F') + std::string(24, '0') +
                "\",\"https://rv.example\"]");
  EXPECT_FALSE(identity_offline_notice("ab12CD34EF", token, ""));
  EXPECT_FALSE(identity_offline_notice("AB12CD34EF", std::string(47, 'a'), ""));
  EXPECT_FALSE(identity_offline_notice("AB12CD34E", token, ""));
  EXPECT_FALSE(identity_offline_notice("AB12CD34EF", std::string(47, 'a') + "g", ""));
}

TEST(IdentityOfflineNotice, TheDetachedChildReadsTheNoticeOnItsInput) {
  test::TempDir dir;
  const auto script = dir / "offline.sh";
  const auto out = dir / "notice.txt";
  std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = --internal-identity-offline ] && cat > '"
                        << out.string() << ".part' && mv '" << out.string() << ".part' '"
                        << out.string() << "'\n";
  ::chmod(script.c_str(), 0700);
  send_identity_offline_notice(script.string(), "[\"A\",\"B\",null]");
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "[\"A\",\"B\",null]\n");
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace
}  // namespace korva::desktop
