// One desktop per user: the lock, the activation knock, a crash-left lock.

#include "desktop/gui/app/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLockFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/error.hpp"
#include "desktop/base/updates/update_install.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace korva::desktop;
using namespace std::chrono_literals;

// Prints "first" or "forwarded"; the first then prints "activated" for each
// Activate it receives and runs until killed (at most 30 s).
int run_single_instance_probe(const char* dir) {
  auto queue = std::make_shared<UiEventQueue>();
  SingleInstanceResult result = ensure_single_instance(QString::fromUtf8(dir), queue);
  if (std::holds_alternative<ActivationForwarded>(result)) {
    std::printf("forwarded\n");
    std::fflush(stdout);
    return 0;
  }
  std::printf("first\n");
  std::fflush(stdout);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (const UiEvent& event : queue->drain()) {
      if (std::holds_alternative<Activate>(event)) std::printf("activated\n");
    }
    std::fflush(stdout);
  });
  poll.start(20);
  QTimer::singleShot(30'000, [] { QCoreApplication::exit(3); });
  return QCoreApplication::exec();
}

namespace {

using korva::test::ChildProcess;
using korva::test::ScratchDir;

std::string self_binary() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

size_t count_activations(UiEventQueue& queue) {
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

  auto second = ensure_single_instance(where, std::make_shared<UiEventQueue>());
  EXPECT_TRUE(std::holds_alternative<ActivationForwarded>(second));
  if (const auto* forwarded = std::get_if<ActivationForwarded>(&second)) {
    EXPECT_TRUE(forwarded->answered);
  }
  size_t seen = 0;
  for (int i = 0; i < 100 && seen == 0; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    seen = count_activations(*queue);
  }
  EXPECT_EQ(seen, 1u);

  // Released: the next start is the first again, with a fresh socket.
  first = ActivationForwarded{};
  auto third = ensure_single_instance(where, queue);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceGuard>>(third));
}

TEST(SingleInstance, TwoProcessesSecondActivatesTheFirstAndExitsZero) {
  ScratchDir dir;
  ChildProcess first(self_binary(), {"--single-instance-probe", dir.path().string()});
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
    crashed.signal(SIGKILL);
    crashed.wait(20s);
  }
  ASSERT_TRUE(std::filesystem::exists(dir / kInstanceLockName));
  ASSERT_TRUE(std::filesystem::exists(dir / kActivationSocketName));

  ChildProcess next(self_binary(), {"--single-instance-probe", dir.path().string()});
  EXPECT_TRUE(next.wait_for_stdout("first\n", 20s)) << next.stdout_text() << next.stderr_text();
  // And it answers knocks on the socket it made anew.
  ChildProcess knock(self_binary(), {"--single-instance-probe", dir.path().string()});
  EXPECT_EQ(knock.wait(20s).out, "forwarded\n");
  EXPECT_TRUE(next.wait_for_stdout("activated\n", 20s));
}

TEST(SingleInstance, EndingDesktopWithLockButNoSocketIsNotJoinedByASecond) {
  // A desktop that is ending has closed its socket but still holds the lock.
  ScratchDir dir;
  const QString where = QString::fromStdString(dir.path().string());
  auto ending = ensure_single_instance(where, std::make_shared<UiEventQueue>());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceGuard>>(ending));
  QLocalServer::removeServer(where + QLatin1Char('/') + QLatin1String(kActivationSocketName));
  // Never two live desktops: still held after the waits, so the start gives up.
  auto blocked = ensure_single_instance(where, std::make_shared<UiEventQueue>());
  EXPECT_TRUE(std::holds_alternative<ActivationForwarded>(blocked));
  // Not answered: the desktop says so instead of ending without a word.
  if (const auto* forwarded = std::get_if<ActivationForwarded>(&blocked)) {
    EXPECT_FALSE(forwarded->answered);
  }
}

// Without XDG_RUNTIME_DIR nothing lives in the shared temporary folder, where
// another user's desktop (or a lock planted there) would keep ours out.
TEST(SingleInstance, WithoutRuntimeFolderTheLockIsInAPrivateFolderOfOurOwn) {
  ScratchDir dir;
  const auto shared_tmp = dir.mkdir("tmp");
  korva::test::ScopedEnv env;
  env.unset("XDG_RUNTIME_DIR").unset("APPDATA");
  env.set("XDG_CONFIG_HOME", (dir / "config").string()).set("TMPDIR", shared_tmp.string());
  ChildProcess other_user(self_binary(), {"--single-instance-probe", shared_tmp.string()});
  ASSERT_TRUE(other_user.wait_for_stdout("first\n", 20s)) << other_user.stderr_text();

  const QString where = instance_dir();
  const std::filesystem::path own = dir / "config" / "KorvaLine" / "instance";
  EXPECT_EQ(where.toStdString(), own.string());
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  auto ours = ensure_single_instance(where, std::make_shared<UiEventQueue>());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceGuard>>(ours));

  // A folder that is not ours to trust is refused loudly.
  std::filesystem::remove_all(own);
  std::filesystem::create_directory_symlink(shared_tmp, own);
  EXPECT_THROW(instance_dir(), korva::Error);
}

TEST(SingleInstance, DesktopStartedByTheInstallerReportsItselfStarted) {
  ScratchDir dir;
  const auto started = dir / "update-started";
  korva::test::ProcessOptions options;
  options.env[kStartedFileVariable] = started.string();
  ChildProcess desktop(self_binary(), {"--single-instance-probe", (dir / "run").string()},
                       options);
  ASSERT_TRUE(desktop.wait_for_stdout("first\n", 20s)) << desktop.stderr_text();
  std::string text;
  for (int i = 0; i < 200 && text.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    text = korva::test::read_file(started);
  }
  EXPECT_EQ(text, std::to_string(desktop.pid()));
}

}  // namespace
