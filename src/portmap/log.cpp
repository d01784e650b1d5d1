#include "portmap/log.hpp"

#include <mutex>

namespace korva::portmap {
namespace {

std::mutex& tap_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const LogEvent&)>& tap() {
  static std::function<void(const LogEvent&)> f;
  return f;
}

}  // namespace

void log_event(LogEvent event) {
  std::lock_guard lock(tap_mutex());
  if (tap()) tap()(event);
}

LogTap::LogTap(std::function<void(const LogEvent&)> sink) {
  std::lock_guard lock(tap_mutex());
  tap() = std::move(sink);
}

LogTap::~LogTap() {
  std::lock_guard lock(tap_mutex());
  tap() = nullptr;
}

}  // namespace korva::portmap
