/*
 * Filters, formats and delivers diagnostic records for the whole process. Start-up parses a filter
 * text and publishes one log object through an atomic pointer, then raises the shared maximum
 * level that the logging macro checks first. A record that passes this cheap check is matched
 * against the filter's targets, and only then formatted and handed to the sink. Records logged
 * before installation are dropped.
 */
#include "core/log.hpp"

#include <algorithm>
#include <ctime>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"

namespace korva {

namespace {

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  // Segments separated by "::", each non-empty.
  size_t pos = 0;
  for (;;) {
    size_t sep = target.find("::", pos);
    std::string_view segment =
        target.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    // An empty segment covers a leading, trailing or doubled separator, as in "korva::". A single
    // colon fails the character check instead.
    if (segment.empty()) return false;
    for (char c : segment) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
      if (!ok) return false;
    }
    if (sep == std::string_view::npos) return true;
    pos = sep + 2;
  }
}

// `prefix` covers `target` when equal, or when `target` continues with "::".
bool covers(std::string_view prefix, std::string_view target) {
  // The "::" test keeps "korva::p2p" from covering "korva::p2px", which merely starts with the
  // same letters.
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// Null until installation, then set once. The object is not freed afterwards, so readers can use
// the pointer without a lock.
std::atomic<const DiagnosticLog*> g_log{nullptr};

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "ERROR";
    case LogLevel::warn:
      return "WARN";
    case LogLevel::info:
      return "INFO";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::trace:
      return "TRACE";
    case LogLevel::off:
      break;
  }
  return "OFF";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
  std::string lower = to_ascii_lower(text);
  static constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
      {"off", LogLevel::off},   {"error", LogLevel::error}, {"warn", LogLevel::warn},
      {"info", LogLevel::info}, {"debug", LogLevel::debug}, {"trace", LogLevel::trace},
  };
  for (const auto& [name, level] : kLevels) {
    if (lower == name) return level;
  }
  return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view text) {
  LogFilter filter;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string_view raw =
        text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    // Moving past the end after the last piece is what stops the loop, since pos equal to the size
    // is still a valid, empty piece. So "warn," yields "warn" and an empty piece that is skipped.
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    std::string_view directive = trim_ascii_whitespace(raw);
    if (directive.empty()) continue;
    size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_log_level(directive);
      if (!level) throw Error("invalid filter directive \"" + std::string(directive) + "\"");
      // With several bare levels, the last one wins.
      filter.default_level_ = *level;
      continue;
    }
    std::string_view target = trim_ascii_whitespace(directive.substr(0, eq));
    auto level = parse_log_level(trim_ascii_whitespace(directive.substr(eq + 1)));
    if (!valid_target(target) || !level) {
      throw Error("invalid filter directive \"" + std::string(directive) + "\"");
    }
    // A later directive for the same target replaces the earlier one.
    auto same = std::find_if(filter.targets_.begin(), filter.targets_.end(),
                             [&](const auto& t) { return t.first == target; });
    if (same != filter.targets_.end()) {
      same->second = *level;
    } else {
      filter.targets_.emplace_back(std::string(target), *level);
    }
  }
  // Sorting by length is enough for level_for to take its first match: two different targets of
  // equal length cannot both cover the same name. With "korva=warn,korva::p2p=debug",
  // "korva::p2p::quic" meets the longer target first and gets debug.
  std::stable_sort(filter.targets_.begin(), filter.targets_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return filter;
}

std::optional<LogFilter> LogFilter::try_parse(std::string_view text) {
  try {
    return parse(text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

LogLevel LogFilter::level_for(std::string_view target) const {
  for (const auto& [prefix, level] : targets_) {
    if (covers(prefix, target)) return level;
  }
  return default_level_;
}

LogLevel LogFilter::max_level() const {
  LogLevel max = default_level_;
  for (const auto& t : targets_) max = std::max(max, t.second);
  return max;
}

std::string format_log_record(LogLevel level, std::string_view target, std::string_view message,
                              std::chrono::system_clock::time_point when, uint64_t thread_id) {
  using namespace std::chrono;
  auto since_epoch = when.time_since_epoch();
  // Rounding down, not toward zero, keeps the microseconds between 0 and 999999 even for times
  // before 1970.
  auto secs = floor<seconds>(since_epoch);
  auto micros = duration_cast<microseconds>(since_epoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} ThreadId({}) {}: {}\n",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     micros, log_level_name(level), thread_id, target, message);
}

uint64_t log_thread_id() {
  static std::atomic<uint64_t> next{1};
  // Each thread draws its number on its first call and keeps it. Relaxed order suffices because
  // the numbers only have to be distinct.
  thread_local uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

void DiagnosticWriter::write(std::string_view record) const {
  if (!write_log_file(record)) write_stderr(record);
}

void DiagnosticLog::record(LogLevel level, std::string_view target,
                           std::string_view message) const {
  // Calling an empty std::function would throw, so a log without a sink discards its records.
  if (!sink_) return;
  sink_(
      format_log_record(level, target, message, std::chrono::system_clock::now(), log_thread_id()));
}

bool install_diagnostics(LogFilter filter, DiagnosticSink sink) {
  auto log = std::make_unique<DiagnosticLog>(std::move(filter), std::move(sink));
  const DiagnosticLog* expected = nullptr;
  // Only one caller can replace the null pointer. For a loser, the unique_ptr still owns the new
  // log and frees it on return.
  if (!g_log.compare_exchange_strong(expected, log.get(), std::memory_order_acq_rel)) {
    return false;
  }
  const DiagnosticLog* installed = log.release();  // lives until the process ends
  // Stored after the pointer, so until this line the level is still 0 and records are turned away
  // at the first check.
  log_detail::max_level.store(static_cast<uint8_t>(installed->filter().max_level()),
                              std::memory_order_release);
  return true;
}

void init_diagnostics() {
  std::string text = env_var_unicode("KORVA_TRACE").value_or(std::string(kVerboseLogFilter));
  auto filter = LogFilter::try_parse(text);
  if (!filter) filter = LogFilter::parse(kFallbackLogFilter);
  install_diagnostics(std::move(*filter),
                      [](std::string_view record) { DiagnosticWriter{}.write(record); });
  // Shows the text that was asked for, even when it did not parse and the fallback filter is in
  // effect.
  emit_output_line("diagnostics: trace filter=" + text);
}

namespace log_detail {

std::atomic<uint8_t> max_level{0};

// The exact check behind the maximum level: one verbose target raises that maximum for every
// target, so most names still need their own lookup.
bool enabled_slow(LogLevel level, std::string_view target) {
  const DiagnosticLog* log = g_log.load(std::memory_order_acquire);
  return log && log->enabled(level, target);
}

// Does not consult the filter again; KORVA_LOG has done so before formatting the message, and a
// direct call is recorded whatever its level.
void write(LogLevel level, std::string_view target, std::string_view message) {
  if (const DiagnosticLog* log = g_log.load(std::memory_order_acquire)) {
    log->record(level, target, message);
  }
}

}  // namespace log_detail

}  // namespace korva
