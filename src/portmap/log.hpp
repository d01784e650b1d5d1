#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace korva::portmap {

inline constexpr std::string_view kTargetService = "tollgrid";
inline constexpr std::string_view kTargetMapping = "tollgrid::mapping";
inline constexpr std::string_view kTargetCurrentMapping = "tollgrid::current_mapping";
inline constexpr std::string_view kTargetUpnp = "tollgrid::upnp";
inline constexpr std::string_view kTargetNatPmp = "tollgrid::nat_pmp";
inline constexpr std::string_view kTargetPcp = "tollgrid::pcp";

enum class LogLevel { Trace, Debug, Info };

// One log event of this layer. `error` is the structured field of that name
// (empty when the event has none).
struct LogEvent {
  LogLevel level;
  std::string target;
  std::string message;
  std::string error;
};

void log_event(LogEvent event);

inline void log_trace(std::string_view target, std::string message) {
  log_event({LogLevel::Trace, std::string(target), std::move(message), {}});
}
inline void log_debug(std::string_view target, std::string message, std::string error = {}) {
  log_event({LogLevel::Debug, std::string(target), std::move(message), std::move(error)});
}

// Sees every event of this layer while alive (tests observe the layer's
// decisions through it). One at a time.
class LogTap {
 public:
  explicit LogTap(std::function<void(const LogEvent&)> sink);
  ~LogTap();
  LogTap(const LogTap&) = delete;
  LogTap& operator=(const LogTap&) = delete;
};

}  // namespace korva::portmap
