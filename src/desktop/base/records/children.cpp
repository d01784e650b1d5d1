/*
 * Polls one child without blocking and turns its wait status into a shell-style exit number.
 */
#include "desktop/base/records/children.hpp"

#include <sys/wait.h>

namespace korva::desktop {

std::optional<int> poll_child_exit(const ChildProcess& child) {
  // waitpid takes 0 or -1 as a set of children, so such a pid could reap another job's child.
  if (child.pid <= 0) return std::nullopt;
  int status = 0;
  if (::waitpid(child.pid, &status, WNOHANG) != child.pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

}  // namespace korva::desktop
