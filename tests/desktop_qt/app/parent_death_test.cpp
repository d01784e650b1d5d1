// A desktop that is killed outright takes its transfer children with it:
// none is left running with nobody to read it or end it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_process.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using korva::test::ChildProcess;
using korva::test::ScratchDir;

// State letter and parent of a process from /proc; nullopt once it is gone.
std::optional<std::pair<char, pid_t>> proc_state(pid_t pid) {
  const std::string stat = korva::test::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold anything; the fields follow its last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  return std::pair{stat[close + 2], static_cast<pid_t>(std::atol(stat.c_str() + close + 4))};
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    const auto state = proc_state(pid);
    if (state && state->second == parent) out.push_back(pid);
  }
  return out;
}

// Whether `pid` is gone (or a zombie waiting to be reaped) within `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    const auto state = proc_state(pid);
    if (!state || state->first == 'Z') return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(DesktopParentDeath, ItsChildrenEndWhenTheDesktopIsKilled) {
  ScratchDir home;
  ChildProcess desktop(korva::test::korva_line_binary(), {}, desktop_options(home));
  const auto log = korva::test::desktop_lifecycle_log(home);
  // Its receive service for the local network is a child like any transfer.
  ASSERT_TRUE(korva::test::wait_for_log(
      log, "child process assigned to kill-on-close job; key=lan-recv", 60s))
      << korva::test::read_file(log) << desktop.stderr_text();
  const auto children = children_of(desktop.pid());
  ASSERT_FALSE(children.empty()) << korva::test::read_file(log);

  // The desktop alone: its children run in process groups of their own, so
  // only their tie to the parent can end them.
  ASSERT_EQ(::kill(desktop.pid(), SIGKILL), 0);
  desktop.wait(10s);
  for (const pid_t child : children) {
    EXPECT_TRUE(ends_within(child, 10s)) << "child " << child << " outlived the desktop";
  }
}

}  // namespace
