#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korva {

using SystemTime = std::chrono::system_clock::time_point;

// UTC, whole seconds: "2026-12-13T07:45:06Z".
std::string format_rfc3339(SystemTime t);

// RFC 3339 date-time: "T", "t" or " " between date and time, optional
// fraction (digits past nanoseconds are dropped), "Z", "z" or +hh:mm / -hh:mm.
// nullopt when it does not parse or names no real date/time.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// An instant together with the offset it was written with. Seconds and
// nanoseconds are apart so that years 0000-9999 all fit.
struct OffsetDateTime {
  std::chrono::sys_seconds utc_seconds{};
  uint32_t nanosecond = 0;  // 0..999'999'999
  int offset_minutes = 0;   // east of UTC
  bool operator==(const OffsetDateTime&) const = default;

  // nullopt when the instant lies outside what SystemTime can hold.
  std::optional<SystemTime> to_system_time() const;
};

std::optional<OffsetDateTime> parse_rfc3339_offset(std::string_view text);

// Canonical form keeping the offset: a fraction only when not zero, in 3, 6 or
// 9 digits (the fewest that hold it), and "+00:00" rather than "Z".
std::string format_rfc3339_offset(const OffsetDateTime& t);

// Local time "2026-12-13 08:45:06.123".
std::string format_local_time(SystemTime t);

int64_t unix_millis_now();

}  // namespace korva
