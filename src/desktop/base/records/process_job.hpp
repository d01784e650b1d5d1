#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>

namespace korva::desktop {

// What keeps transfer children from outliving the desktop. Each child is
// started in its own process group with SIGKILL as its parent-death signal;
// the job holds those groups so the desktop can end them all at once.
class ProcessJob {
 public:
  // Takes the child in when it leads its own process group (so that it was
  // started the way the job needs); false otherwise.
  bool assign(pid_t pid);
  void release(pid_t pid);
  bool holds(pid_t pid) const;
  // SIGKILL to every group held.
  void kill_all();

 private:
  mutable std::mutex mutex_;
  std::set<pid_t> groups_;
};

}  // namespace korva::desktop
