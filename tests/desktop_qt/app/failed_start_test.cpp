// A start that fails half way, after the event queue has been given its
// waker: the process ends cleanly although something still holds the queue
// and hands it an event afterwards. And the desktop's parts end in reverse
// with no window left answering into a part that has ended.

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "desktop/gui/app/run_ui.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop_process.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

using korva::desktop::Activate;
using korva::desktop::UiEventQueueHandle;

// Runs the desktop, whose probe stops its start, and says how it failed;
// false when it started after all.
bool start_fails() {
  try {
    korva::desktop::run_ui();
    std::printf("started\n");
    return false;
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    std::fflush(stdout);
    return true;
  }
}

// The other process of the test: the desktop starts, fails where the probe
// throws, and then, as the single-instance listener or a worker would, a
// thread that outlived it hands the queue an event.
int run_failing_start() {
  UiEventQueueHandle kept;
  korva::desktop::set_startup_probe_for_tests([&kept](const UiEventQueueHandle& queue) {
    kept = queue;
    throw korva::Error("start-up stopped half way");
  });
  if (!start_fails()) return 2;
  if (!kept) return 3;
  std::thread([kept] { kept->push(Activate{}); }).join();
  std::printf("event delivered\n");
  std::fflush(stdout);
  return 0;
}

namespace {

QWindow* window_presenting(const char* facade_class) {
  for (QWindow* w : QGuiApplication::allWindows()) {
    const auto* facade = w->property("facade").value<QObject*>();
    if (facade != nullptr && facade->inherits(facade_class)) return w;
  }
  return nullptr;
}

// Asks whether a signal has receivers, which QObject tells only its own.
struct SignalReceivers : QObject {
  static bool any(const QObject& sender, const QMetaMethod& signal) {
    return (sender.*(&SignalReceivers::isSignalConnected))(signal);
  }
};

// The callbacks of `facade` (its signals other than property changes) that
// something still answers.
std::string answered_callbacks(const QObject& facade) {
  std::string out;
  const QMetaObject& mo = *facade.metaObject();
  for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
    const QMetaMethod m = mo.method(i);
    if (m.methodType() != QMetaMethod::Signal || m.name().endsWith("Changed")) continue;
    if (SignalReceivers::any(facade, m)) out += " " + m.name().toStdString();
  }
  return out;
}

}  // namespace

// The other process of the ending test: start-up makes every window (the
// tasks button makes the tasks, request and quit windows) and stops there,
// so the parts end in reverse. The first window to end finds the
// presentation, which the presenters call into, already gone: it reports
// each callback of the other windows still answered, emits one of the main
// window's, and sends the tasks window a close request, as a user might
// while the desktop ends.
int run_ending_start() {
  using korva::desktop::facades::MainWindow;
  korva::desktop::set_startup_probe_for_tests([](const UiEventQueueHandle&) {
    QWindow* main_window = window_presenting("korva::desktop::facades::MainWindow");
    if (main_window == nullptr) throw korva::Error("no main window");
    auto* main = qobject_cast<MainWindow*>(main_window->property("facade").value<QObject*>());
    Q_EMIT main->open_transfer_tasks();
    QWindow* quit = window_presenting("korva::desktop::facades::QuitConfirmWindow");
    QPointer<QWindow> tasks = window_presenting("korva::desktop::facades::TransferTasksWindow");
    if (quit == nullptr || tasks == nullptr) throw korva::Error("no tasks or quit window");
    std::vector<QPointer<QObject>> facades;
    for (QWindow* w : QGuiApplication::allWindows()) {
      if (auto* f = w->property("facade").value<QObject*>()) facades.emplace_back(f);
    }
    QObject::connect(quit, &QObject::destroyed, [main, tasks, facades] {
      std::string answered;
      // The main window's QML answers some of its own callbacks; its
      // presenters are checked by one they alone answer.
      for (const QPointer<QObject>& f : facades) {
        if (f && f != main) answered += answered_callbacks(*f);
      }
      std::printf("answered at the end:%s\n", answered.empty() ? " none" : answered.c_str());
      std::fflush(stdout);
      Q_EMIT main->dismiss_quick_guide();
      std::printf("quick guide dismissed at the end: %s\n",
                  main->quick_guide_dismissed() ? "yes" : "no");
      std::fflush(stdout);
      QCloseEvent close;
      if (tasks) QCoreApplication::sendEvent(tasks, &close);
      std::printf("close request sent\n");
      std::fflush(stdout);
    });
    throw korva::Error("start-up stopped with every window made");
  });
  return start_fails() ? 0 : 2;
}

namespace {

using namespace std::chrono_literals;

korva::test::ProcessResult run_desktop_child(const char* mode) {
  korva::test::ScratchDir home;
  korva::test::ProcessOptions options = korva::test::desktop_options(home);
  // The stack the desktop ran on is gone too: a call into it is reported.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] = std::string(asan != nullptr && *asan != '\0' ? asan : "") +
                                (asan != nullptr && *asan != '\0' ? ":" : "") +
                                "detect_stack_use_after_return=1";
  options.timeout = 120s;
  return korva::test::run_process(std::filesystem::read_symlink("/proc/self/exe").string(), {mode},
                                  options);
}

TEST(DesktopStart, AFailureHalfWayEndsCleanlyWhileTheQueueLivesOn) {
  const auto result = run_desktop_child("--failing-start");
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.term_signal, 0) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("failed: start-up stopped half way"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("event delivered"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
}

// The presenters end with the presentation they call into, before the
// windows they belong to: a callback emitted while the windows end reaches
// nothing.
TEST(DesktopStart, NoWindowAnswersIntoThePresentationOnceItHasEnded) {
  const auto result = run_desktop_child("--ending-start");
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.term_signal, 0) << result.out << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("failed: start-up stopped with every window made"), std::string::npos)
      << result.out << result.err;
  EXPECT_NE(result.out.find("answered at the end: none\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("quick guide dismissed at the end: no\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("close request sent\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
}

}  // namespace
