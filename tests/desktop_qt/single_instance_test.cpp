// One desktop per user: the lock, the activation knock, a crash-left lock.

#include "desktop/gui/app/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLockFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "support/process.hpp"
#include "support/scratch_dir.hpp"

using namespace korva::desktop;
using namespace std::chrono_literals;

// Prints "first" or "forwarded"; the first then prints "activated" for each
// Activate it receives and runs until killed (at most 30 s).
int run_single_instance_probe(const char* dir) {
  // Shared with the instance code, which puts activations in while the timer below takes them out.
  auto queue = std::make_shared<UiEventQueue>();
  SingleInstanceResult result = ensure_single_instance(QString::fromUtf8(dir), queue);
  // A second start ends here without entering the event loop, and its 0 becomes the exit code the
  // parent test checks.
  if (std::holds_alternative<ActivationForwarded>(result)) {
    std::printf("forwarded\n");
    std::fflush(stdout);
    return 0;
  }
  std::printf("first\n");
  // Output to a pipe is buffered, so without the flush the parent would wait for a line still held
  // here, and a kill would lose it.
  std::fflush(stdout);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (const UiEvent& event : queue->drain()) {
      if (std::holds_alternative<Activate>(event)) std::printf("activated\n");
    }
    std::fflush(stdout);
  });
  // result stays in scope while the event loop runs, so the guard in it keeps the instance held
  // until the process ends.
  poll.start(20);
  // Stops a probe whose parent never kills it; code 3 tells this end from the normal 0.
  QTimer::singleShot(30'000, [] { QCoreApplication::exit(3); });
  return QCoreApplication::exec();
}

namespace {

using korva::test::ChildProcess;
using korva::test::ScratchDir;

// The tests start their own executable again with the probe argument; the link under /proc gives
// its real path on Linux.
std::string self_binary() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

size_t count_activations(UiEventQueue& queue) {
  // Draining empties the queue, so a call counts only what came since the last one and drops
  // events of other kinds.
  size_t count = 0;
  for (const UiEvent& event : queue.drain()) count += std::holds_alternative<Activate>(event);
  return count;
}

TEST(SingleInstance, SecondStartInTheSameSessionKnocksAndTheFirstIsActivated) {
  ScratchDir dir;
  const QString where = QString::fromStdString(dir.path().string());
  auto queue = std::make_shared<UiEventQueue>();
  auto first = ensure_single_instance(where, queue);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceGuard>>(first));

  // The second start gets a queue of its own, so an activation found in the first queue must have
  // come across from the second start.
  auto second = ensure_single_instance(where, std::make_shared<UiEventQueue>());
  EXPECT_TRUE(std::holds_alternative<ActivationForwarded>(second));
  size_t seen = 0;
  // Runs the event loop between counts so the knock can be delivered, and stops at the first round
  // that finds one, or after 100.
  for (int i = 0; i < 100 && seen == 0; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    seen = count_activations(*queue);
  }
  EXPECT_EQ(seen, 1u);

  // Released: the next start is the first again, with a fresh socket.
  first = ActivationForwarded{};
  // Assigning another alternative to first destroyed the guard it owned, which gave up the lock
  // and the socket.
  auto third = ensure_single_instance(where, queue);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceGuard>>(third));
}

TEST(SingleInstance, TwoProcessesSecondActivatesTheFirstAndExitsZero) {
  ScratchDir dir;
  ChildProcess first(self_binary(), {"--single-instance-probe", dir.path().string()});
  // Waiting for this line settles who is first; started together, either process could win the
  // lock.
  ASSERT_TRUE(first.wait_for_stdout("first\n", 20s)) << first.stderr_text();

  ChildProcess second(self_binary(), {"--single-instance-probe", dir.path().string()});
  const auto ended = second.wait(20s);
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(ended.out, "forwarded\n");
  EXPECT_TRUE(first.wait_for_stdout("activated\n", 20s)) << first.stdout_text();
}

TEST(SingleInstance, LockLeftByACrashedDesktopIsTakenOver) {
  ScratchDir dir;
  {
    ChildProcess crashed(self_binary(), {"--single-instance-probe", dir.path().string()});
    ASSERT_TRUE(crashed.wait_for_stdout("first\n", 20s)) << crashed.stderr_text();
    // SIGKILL lets no destructor run, so the lock and the socket stay on disk. The wait then reaps
    // the child, so its process id no longer belongs to a live or zombie process when the next one
    // starts.
    crashed.signal(SIGKILL);
    crashed.wait(20s);
  }
  // Both leftovers must be there, or the start below would not be a takeover at all.
  ASSERT_TRUE(std::filesystem::exists(dir / kInstanceLockName));
  ASSERT_TRUE(std::filesystem::exists(dir / kActivationSocketName));

  ChildProcess next(self_binary(), {"--single-instance-probe", dir.path().string()});
  EXPECT_TRUE(next.wait_for_stdout("first\n", 20s)) << next.stdout_text() << next.stderr_text();
  // And it answers knocks on the socket it made anew.
  ChildProcess knock(self_binary(), {"--single-instance-probe", dir.path().string()});
  // The knock proves more than the lock: a leftover socket file with nobody listening could not
  // bring "activated" to the new first process.
  EXPECT_EQ(knock.wait(20s).out, "forwarded\n");
  EXPECT_TRUE(next.wait_for_stdout("activated\n", 20s));
}

TEST(SingleInstance, EndingDesktopWithLockButNoSocketIsNotJoinedByASecond) {
  // A desktop that is ending has closed its socket but still holds the lock.
  ScratchDir dir;
  const QString where = QString::fromStdString(dir.path().string());
  auto ending = ensure_single_instance(where, std::make_shared<UiEventQueue>());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceGuard>>(ending));
  // Removes the socket file while ending still owns its guard, which leaves the lock held and
  // nothing to knock on.
  QLocalServer::removeServer(where + QLatin1Char('/') + QLatin1String(kActivationSocketName));
  // Never two live desktops: still held after the waits, so the start gives up.
  auto blocked = ensure_single_instance(where, std::make_shared<UiEventQueue>());
  // The same result also stands for giving up: no activation was delivered here, but the caller
  // must still not run as a desktop.
  EXPECT_TRUE(std::holds_alternative<ActivationForwarded>(blocked));
}

}  // namespace
