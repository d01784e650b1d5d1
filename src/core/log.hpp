#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The diagnostic log: records with a target (a "::"-separated module path
// such as "korva::p2p::quic::conn") and a level, filtered by a text of
// comma-separated directives "level" or "target=level".
//
//   KORVA_LOG(debug, "korva::p2p::socket", "bound {} sockets", n);
//
// A disabled record costs one relaxed atomic load; its arguments are not
// formatted.

namespace korva {

enum class LogLevel : uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for off).
std::string_view log_level_name(LogLevel level);
// Case-insensitive "off", "error", "warn", "info", "debug", "trace".
std::optional<LogLevel> parse_log_level(std::string_view text);

class LogFilter {
 public:
  // Nothing enabled.
  LogFilter() = default;
  // Throws korva::Error naming the directive that does not parse.
  static LogFilter parse(std::string_view text);
  static std::optional<LogFilter> try_parse(std::string_view text);

  // The level of the directive whose target is the longest "::"-wise prefix
  // of `target`, else the bare level, else off.
  LogLevel level_for(std::string_view target) const;
  bool enabled(LogLevel level, std::string_view target) const {
    return level != LogLevel::off && level <= level_for(target);
  }
  // The most verbose level any directive enables.
  LogLevel max_level() const;

 private:
  LogLevel default_level_ = LogLevel::off;
  // Longest target first, so the first match is the most specific.
  std::vector<std::pair<std::string, LogLevel>> targets_;
};

// The filter used when KORVA_TRACE is not set: warnings everywhere, and the
// endpoint's socket, path and port-mapping machinery in detail.
inline constexpr std::string_view kVerboseLogFilter =
    "warn,korva::p2p::socket=debug,korva::portmap=debug,korva::p2p::netmon=debug,"
    "korva::p2p::socket::addrmap=trace,korva::p2p::events=debug,korva::p2p::portmap=debug,"
    "korva::p2p::quic::holepunch=trace,korva::p2p::quic::conn=debug";
// In effect when the filter text does not parse.
inline constexpr std::string_view kFallbackLogFilter = "warn";

// One formatted record, newline included:
// "2026-12-13T07:45:06.123456Z  WARN ThreadId(3) korva::p2p::quic: message\n".
std::string format_log_record(LogLevel level, std::string_view target, std::string_view message,
                              std::chrono::system_clock::time_point when, uint64_t thread_id);

// A small per-process number for the calling thread (1, 2, ...).
uint64_t log_thread_id();

// The sink of the process's diagnostic log: the log file when one is open,
// else standard error. One call per formatted record.
class DiagnosticWriter {
 public:
  void write(std::string_view record) const;
};

using DiagnosticSink = std::function<void(std::string_view record)>;

// A filter and a sink. The process-wide one is installed once; tests may make
// their own.
class DiagnosticLog {
 public:
  DiagnosticLog(LogFilter filter, DiagnosticSink sink)
      : filter_(std::move(filter)), sink_(std::move(sink)) {}
  const LogFilter& filter() const { return filter_; }
  bool enabled(LogLevel level, std::string_view target) const {
    return filter_.enabled(level, target);
  }
  void record(LogLevel level, std::string_view target, std::string_view message) const;

 private:
  LogFilter filter_;
  DiagnosticSink sink_;
};

// Installs the process-wide diagnostic log; false (and nothing changes) when
// one is installed already.
bool install_diagnostics(LogFilter filter, DiagnosticSink sink);

// Command-line start-up: the filter is KORVA_TRACE when set and valid UTF-8
// (unchanged), else the verbose filter; "warn" when it does not parse. Installs
// the log writing through DiagnosticWriter and emits the output line
// "diagnostics: trace filter=" with the requested text.
void init_diagnostics();

namespace log_detail {
extern std::atomic<uint8_t> max_level;
bool enabled_slow(LogLevel level, std::string_view target);
void write(LogLevel level, std::string_view target, std::string_view message);
}  // namespace log_detail

inline bool log_enabled(LogLevel level, std::string_view target) {
  return static_cast<uint8_t>(level) <= log_detail::max_level.load(std::memory_order_relaxed) &&
         log_detail::enabled_slow(level, target);
}

}  // namespace korva

#define KORVA_LOG(level, target, ...)                                                             \
  do {                                                                                            \
    if (::korva::log_enabled(::korva::LogLevel::level, (target))) {                               \
      ::korva::log_detail::write(::korva::LogLevel::level, (target), ::fmt::format(__VA_ARGS__)); \
    }                                                                                             \
  } while (0)
