/*
 * Maps this layer's three levels onto the core logger's, writes the event there if that level is
 * enabled for the target, then passes the same event to one process-wide sink. LogTap installs the
 * sink when built and clears it when destroyed; both steps and each delivery take the same mutex.
 */
#include "portmap/log.hpp"

#include <mutex>

#include "core/log.hpp"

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
  const auto level = event.level == LogLevel::Trace   ? korva::LogLevel::trace
                     : event.level == LogLevel::Debug ? korva::LogLevel::debug
                                                      : korva::LogLevel::info;
  if (log_enabled(level, event.target)) {
    if (event.error.empty()) {
      log_detail::write(level, event.target, event.message);
    } else {
      log_detail::write(level, event.target,
                        fmt::format("{} error={}", event.message, event.error));
    }
  }
  // The sink runs with this non-recursive mutex held, so it must not call log_event or create or
  // destroy a LogTap on the same thread. It also receives events the core logger filtered out.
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
