/*
 * Reduces a locale to its primary language and matches that, ignoring case, against a fixed list.
 */
#include "core/lang.hpp"

#include <array>

#include "core/utf8.hpp"

namespace korva {

std::optional<std::string> normalize_language_code(std::string_view locale) {
  auto primary = locale.substr(0, locale.find_first_of("_-"));
  // A locale that starts with a separator, such as "_US", has no language part.
  if (primary.empty()) return std::nullopt;
  const std::string lower = to_ascii_lower(primary);
  if (lower == "zh") return "zh-CN";
  static constexpr std::array<std::string_view, 7> kSupported = {"en", "fr", "it", "ja",
                                                                 "es", "de", "ko"};
  for (auto code : kSupported) {
    if (lower == code) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace korva
