// A start that fails half way, after the event queue has been given its
// waker: the process ends cleanly although something still holds the queue
// and hands it an event afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "desktop/gui/app/run_ui.hpp"
#include "desktop_process.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

using korva::desktop::Activate;
using korva::desktop::UiEventQueueHandle;

// The other process of the test: the desktop starts, fails where the probe
// throws, and then, as the single-instance listener or a worker would, a
// thread that outlived it hands the queue an event.
int run_failing_start() {
  UiEventQueueHandle kept;
  korva::desktop::set_startup_probe_for_tests([&kept](const UiEventQueueHandle& queue) {
    kept = queue;
    throw korva::Error("start-up stopped half way");
  });
  try {
    korva::desktop::run_ui();
    std::printf("started\n");
    return 2;
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    std::fflush(stdout);
  }
  if (!kept) return 3;
  std::thread([kept] { kept->push(Activate{}); }).join();
  std::printf("event delivered\n");
  std::fflush(stdout);
  return 0;
}

namespace {

using namespace std::chrono_literals;

TEST(DesktopStart, AFailureHalfWayEndsCleanlyWhileTheQueueLivesOn) {
  korva::test::ScratchDir home;
  korva::test::ProcessOptions options = korva::test::desktop_options(home);
  // The stack the desktop ran on is gone too: a call into it is reported.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] = std::string(asan != nullptr && *asan != '\0' ? asan : "") +
                                (asan != nullptr && *asan != '\0' ? ":" : "") +
                                "detect_stack_use_after_return=1";
  options.timeout = 120s;
  const auto result = korva::test::run_process(
      std::filesystem::read_symlink("/proc/self/exe").string(), {"--failing-start"}, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.term_signal, 0) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("failed: start-up stopped half way"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("event delivered"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
}

}  // namespace
