/*
 * Converts between instants and RFC 3339 text, and prints local time. Parsing reads fixed columns,
 * checks their ranges and subtracts the written offset to reach UTC; formatting adds the offset
 * back, so a value prints with the offset it came with. Parsing to a SystemTime goes through
 * OffsetDateTime first, and narrowing to the clock's own range is a separate step that can fail.
 * Malformed text yields nullopt rather than an exception.
 */
#include "core/time.hpp"

#include <fmt/format.h>
#include <time.h>

#include <limits>

namespace korva {

using namespace std::chrono;

namespace {

// Reads exactly `n` ASCII digits at `pos`.
std::optional<int> read_digits(std::string_view s, size_t pos, size_t n) {
  // Checking the length first lets the parser probe any column of a short string.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool expect(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

std::string two_digit_offset(int offset_minutes) {
  const char sign = offset_minutes < 0 ? '-' : '+';
  // The sign comes off before the division, since / and % on a negative number would both give
  // negative parts: -90 becomes '-' and 90, then "-01:30".
  const int a = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{}{:02}:{:02}", sign, a / 60, a % 60);
}

std::string date_time_text(sys_seconds t, char sep) {
  // floor, not truncation, keeps times before 1970 on the right day: -1 s is day -1 plus 86399 s,
  // so 1969-12-31 23:59:59.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sep,
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

std::optional<SystemTime> OffsetDateTime::to_system_time() const {
  using Dur = SystemTime::duration;
  // The spare second leaves room to add the nanoseconds without overflow. With nanosecond ticks
  // the maximum is about 9223372036.85 s, so the bound is 9223372035.
  constexpr auto kMaxSeconds = duration_cast<seconds>(Dur::max()).count() - 1;
  constexpr auto kMinSeconds = duration_cast<seconds>(Dur::min()).count() + 1;
  const auto s = utc_seconds.time_since_epoch().count();
  if (s > kMaxSeconds || s < kMinSeconds) return std::nullopt;
  return SystemTime(duration_cast<Dur>(utc_seconds.time_since_epoch()) +
                    duration_cast<Dur>(nanoseconds(nanosecond)));
}

std::optional<OffsetDateTime> parse_rfc3339_offset(std::string_view s) {
  // The columns are fixed: in "2026-12-13T07:45:06" the numbers start at 0, 5, 8, 11, 14 and 17,
  // and whatever follows the seconds starts at 19.
  const auto y = read_digits(s, 0, 4);
  const auto mo = read_digits(s, 5, 2);
  const auto d = read_digits(s, 8, 2);
  if (!y || !mo || !d || !expect(s, 4, '-') || !expect(s, 7, '-')) return std::nullopt;
  if (!expect(s, 10, 'T') && !expect(s, 10, 't') && !expect(s, 10, ' ')) return std::nullopt;
  const auto h = read_digits(s, 11, 2);
  const auto mi = read_digits(s, 14, 2);
  const auto sec = read_digits(s, 17, 2);
  if (!h || !mi || !sec || !expect(s, 13, ':') || !expect(s, 16, ':')) return std::nullopt;
  // Leap seconds (":60") have no place on this clock and are refused.
  if (*h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)},
                           day{static_cast<unsigned>(*d)}};
  // Catches days the month does not have, such as 30 February, and month or day 0.
  if (!ymd.ok()) return std::nullopt;

  size_t pos = 19;
  uint32_t nanos = 0;
  if (expect(s, pos, '.')) {
    ++pos;
    size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Later digits are skipped, which truncates rather than rounds and keeps the value below
      // 10^9, within uint32_t. Short fractions are scaled up afterwards: ".5" reads as 5 and
      // becomes 500000000.
      if (digits < 9) nanos = nanos * 10 + static_cast<uint32_t>(s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }

  int offset = 0;
  if (expect(s, pos, 'Z') || expect(s, pos, 'z')) {
    ++pos;
  } else if (expect(s, pos, '+') || expect(s, pos, '-')) {
    const bool negative = s[pos] == '-';
    const auto oh = read_digits(s, pos + 1, 2);
    const auto om = read_digits(s, pos + 4, 2);
    if (!oh || !om || !expect(s, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    // "-05:30" gives -(5 * 60 + 30) = -330. The sign applies to the hours and minutes together.
    offset = (*oh * 60 + *om) * (negative ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // The fields are local to the written offset, so UTC is local minus offset: 08:45 at +01:00 is
  // 07:45 UTC.
  const sys_seconds local = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*sec};
  return OffsetDateTime{local - minutes{offset}, nanos, offset};
}

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  auto t = parse_rfc3339_offset(text);
  if (!t) return std::nullopt;
  // Text that parses can still end as nullopt here, when its instant lies outside the clock's
  // range.
  return t->to_system_time();
}

std::string format_rfc3339_offset(const OffsetDateTime& t) {
  std::string out = date_time_text(t.utc_seconds + minutes{t.offset_minutes}, 'T');
  if (t.nanosecond != 0) {
    // Tries the coarsest unit first: 120000000 prints ".120", 120500000 prints ".120500" and 1500
    // prints ".000001500".
    if (t.nanosecond % 1'000'000 == 0) {
      out += fmt::format(".{:03}", t.nanosecond / 1'000'000);
    } else if (t.nanosecond % 1'000 == 0) {
      out += fmt::format(".{:06}", t.nanosecond / 1'000);
    } else {
      out += fmt::format(".{:09}", t.nanosecond);
    }
  }
  out += two_digit_offset(t.offset_minutes);
  return out;
}

std::string format_rfc3339(SystemTime t) { return date_time_text(floor<seconds>(t), 'T') + "Z"; }

std::string format_local_time(SystemTime t) {
  const auto secs = floor<seconds>(t);
  // secs is rounded down, so the remainder is 0 to 999 ms even before 1970.
  const auto millis = duration_cast<milliseconds>(t - secs).count();
  const time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  // localtime_r gives null when the year does not fit struct tm; the UTC reading is printed then,
  // in the same layout.
  if (!localtime_r(&tt, &tm)) return date_time_text(secs, ' ') + fmt::format(".{:03}", millis);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

// Wall-clock time, which can step backwards when the system clock is set, so differences are not a
// reliable measure of elapsed time.
int64_t unix_millis_now() {
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace korva
