/*
 * Translates between platform values and their words through one table, so both directions agree.
 */
#include "desktop/base/devices/platform.hpp"

#include <array>
#include <utility>

namespace korva::desktop {

namespace {

constexpr std::array<std::pair<Platform, std::string_view>, 5> kPlatformWords{{
    {Platform::Windows, "windows"},
    {Platform::MacOs, "macos"},
    {Platform::Linux, "linux"},
    {Platform::Ios, "ios"},
    {Platform::Android, "android"},
}};

}  // namespace

// The match is exact and case-sensitive: "Windows" gives Other, as does an empty word.
Platform parse_platform(std::string_view word) {
  for (const auto& [p, w] : kPlatformWords) {
    if (w == word) return p;
  }
  return Platform::Other;
}

std::string_view platform_word(Platform p) {
  for (const auto& [q, w] : kPlatformWords) {
    if (q == p) return w;
  }
  return "other";
}

}  // namespace korva::desktop
