/*
 * Forks a child, drops two capabilities there and passes the check's result back as the exit
 * status, so the test process keeps its own privileges.
 */
#include "support/no_file_override.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace korva::test {

namespace {

bool drop_file_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 splits the capability sets into two 32-bit words, hence two elements.
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    // Cleared in both sets, since a capability left in permitted could be raised again.
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool without_file_override(const std::function<bool()>& check) {
  // Otherwise the child would inherit unwritten text and print it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool ok = drop_file_override() && check();
    // _exit skips stdio's own flush, so it is done here.
    std::fflush(nullptr);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korva::test
