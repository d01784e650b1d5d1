/*
 * Turns version text into a SemVer, writes it back and orders two of them. Parsing strips an
 * optional leading v, cuts off the build and pre-release parts, then reads three numbers;
 * malformed text ends in an Error, which try_parse turns into nullopt. Ordering relies on parsing
 * having refused leading zeros in numeric pre-release identifiers.
 */
#include "core/semver.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

namespace korva {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
             std::string_view::npos;
}

uint64_t parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) throw Error(fmt::format("invalid {} version number \"{}\"", what, s));
  if (s.size() > 1 && s.front() == '0') {
    throw Error(fmt::format("{} version number \"{}\" has a leading zero", what, s));
  }
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v never wraps: after 1844674407370955161 a final 5 still fits
    // in 64 bits, a final 6 throws.
    if (v > (UINT64_MAX - d) / 10) throw Error(fmt::format("{} version number too large", what));
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string> split_identifiers(std::string_view s, std::string_view what,
                                           bool numeric_no_leading_zero) {
  std::vector<std::string> out;
  // An empty list or a stray dot, as in "rc." or "a..b", leaves an empty identifier, which
  // is_identifier refuses.
  for (;;) {
    const auto dot = s.find('.');
    const auto id = s.substr(0, dot);
    if (!is_identifier(id)) throw Error(fmt::format("invalid {} identifier \"{}\"", what, id));
    // With the flag set "01" is refused, but "0" and "0a" pass.
    if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id.front() == '0') {
      throw Error(fmt::format("{} identifier \"{}\" has a leading zero", what, id));
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Digits are compared as text, never converted, so their length cannot overflow anything: "9"
// sorts below "10" by size, and "10" below "11" by characters.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

SemVer SemVer::parse(std::string_view text) {
  std::string_view s = text;
  if (s.starts_with('v')) s.remove_prefix(1);
  SemVer v;
  // Build goes first because it may contain a hyphen: in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = split_identifiers(s.substr(plus + 1), "build metadata", false);
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = split_identifiers(s.substr(dash + 1), "pre-release", true);
    s = s.substr(0, dash);
  }
  const auto d1 = s.find('.');
  // Passes npos on, since npos + 1 would wrap to 0 and restart the search.
  const auto d2 = d1 == std::string_view::npos ? d1 : s.find('.', d1 + 1);
  if (d2 == std::string_view::npos || s.find('.', d2 + 1) != std::string_view::npos) {
    throw Error(fmt::format("version \"{}\" is not MAJOR.MINOR.PATCH", text));
  }
  v.major = parse_number(s.substr(0, d1), "major");
  v.minor = parse_number(s.substr(d1 + 1, d2 - d1 - 1), "minor");
  v.patch = parse_number(s.substr(d2 + 1), "patch");
  return v;
}

std::optional<SemVer> SemVer::try_parse(std::string_view text) {
  try {
    return parse(text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string SemVer::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (size_t i = 0; i < pre.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += pre[i];
  }
  for (size_t i = 0; i < build.size(); ++i) {
    out += i == 0 ? '+' : '.';
    out += build[i];
  }
  return out;
}

// Build is not compared, so 1.0.0+a and 1.0.0+b come out equal here.
std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (pre.empty() != o.pre.empty()) {
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    if (auto c = compare_identifier(pre[i], o.pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal, so the shorter list is lower: 1.0.0-rc precedes 1.0.0-rc.1.
  return pre.size() <=> o.pre.size();
}

}  // namespace korva
