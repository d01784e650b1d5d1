#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva {

// Maps a locale text ("de-CH", "zh_TW", "EN") to a supported UI language code:
// "zh-CN", "en", "fr", "it", "ja", "es", "de" or "ko"; none for anything else.
// Only the part before the first "_" or "-" counts.
std::optional<std::string> normalize_language_code(std::string_view locale);

}  // namespace korva
