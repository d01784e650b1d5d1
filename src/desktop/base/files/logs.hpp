#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korva::desktop {

inline constexpr std::string_view kLogsDirName = "logs";
inline constexpr std::string_view kLifecycleLogName = "korva-line-ui-lifecycle.log";
inline constexpr std::string_view kDragDropLogName = "korva-line-ui-dragdrop.log";
inline constexpr size_t kTransferLogLimit = 2000;
// The lifecycle and drag-and-drop logs: one beyond this size is renamed to
// "<name>.1" (replacing the previous one) and started afresh, so each holds
// at most about twice this.
inline constexpr uint64_t kLogRotateBytes = 8u * 1024 * 1024;

// A yes/no value of a log line.
inline const char* log_flag(bool value) { return value ? "true" : "false"; }

// Creates "logs" in the app data folder and sets the lifecycle log path there.
// Only the first call has an effect.
void init_lifecycle_log(const std::filesystem::path& app_data_dir);
// The path once set; empty before.
std::filesystem::path lifecycle_log_path();

// "<local time> [ui-lifecycle] pid=<pid> <message>\n", appended and closed at
// once. Dropped before the path is set; every failure is silent. Any thread.
void write_lifecycle_log(std::string_view message);

// Lets through at most `per_period` lines in each period; the lines held
// back are counted and named in one line when the next period lets lines
// through again. For lines that outsiders can cause at will.
class LogLineLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  LogLineLimiter(size_t per_period, Clock::duration period, std::string what)
      : per_period_(per_period), period_(period), what_(std::move(what)) {}

  // The lines to write now; call it also without lines, so the count of a
  // quiet period is reported.
  std::vector<std::string> pass(std::vector<std::string> lines, Clock::time_point now);

 private:
  size_t per_period_;
  Clock::duration period_;
  std::string what_;
  Clock::time_point period_start_{};
  bool started_ = false;
  size_t passed_ = 0;
  size_t held_back_ = 0;
};

// "<local time> [drag-drop] <message>" (no line feed).
std::string format_dragdrop_log_line(std::string_view message);
// Appends the line and a line feed to "logs/korva-line-ui-dragdrop.log".
void append_dragdrop_log(const std::filesystem::path& app_data_dir, std::string_view line);

// The shared transfer-log switch (setting transferLogsEnabled).
using TransferLogSwitch = std::shared_ptr<std::atomic<bool>>;

// The newest 2000 transfer-log lines of this run, kept while the switch is on.
class TransferLog {
 public:
  explicit TransferLog(TransferLogSwitch enabled) : enabled_(std::move(enabled)) {}

  bool enabled() const { return enabled_ && enabled_->load(); }
  const TransferLogSwitch& switch_ref() const { return enabled_; }
  void append(std::string line);
  const std::deque<std::string>& lines() const { return lines_; }

 private:
  TransferLogSwitch enabled_;
  std::deque<std::string> lines_;
};

void append_transfer_log_line(TransferLog& log, std::string line);
// While the switch is on: the drag-and-drop line goes to the in-memory log and
// to the drag-and-drop file; otherwise the message is dropped.
void log_dragdrop_event(TransferLog& log, const std::filesystem::path& app_data_dir,
                        std::string_view message);

// "panic: <payload>; location=<file:line:column>; backtrace=<one line>"
std::string format_panic_message(std::string_view payload, std::string_view location,
                                 std::string_view backtrace);
// The current thread's call stack as text, line feeds turned into " | ".
std::string one_line_backtrace();
// Installs a terminate handler that writes the fatal error to the lifecycle
// log and then runs the handler that was installed before it.
void install_fatal_error_hook();

}  // namespace korva::desktop
