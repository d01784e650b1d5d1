/*
 * Keeps the process groups to end in one set under one mutex, so calls from several threads see it
 * whole.
 */
#include "desktop/base/records/process_job.hpp"

#include <unistd.h>

#include <csignal>

namespace korva::desktop {

bool ProcessJob::assign(pid_t pid) {
  // The pid must lead a group because `kill_all` signals `-group`; zero is refused first, since
  // getpgid(0) would answer for the caller.
  if (pid <= 0 || ::getpgid(pid) != pid) return false;
  const std::lock_guard lock(mutex_);
  groups_.insert(pid);
  return true;
}

void ProcessJob::release(pid_t pid) {
  const std::lock_guard lock(mutex_);
  groups_.erase(pid);
}

bool ProcessJob::holds(pid_t pid) const {
  const std::lock_guard lock(mutex_);
  return groups_.contains(pid);
}

void ProcessJob::kill_all() {
  const std::lock_guard lock(mutex_);
  for (const pid_t group : groups_) ::kill(-group, SIGKILL);
}

}  // namespace korva::desktop
