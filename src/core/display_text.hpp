#pragma once

#include <string>
#include <string_view>

namespace korva {

// C0 and C1 control characters: U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control_character(char32_t c) noexcept {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Drops control characters, keeps the first 80 characters that remain, then
// trims white space from both ends. Ill-formed UTF-8 becomes U+FFFD first.
std::string clean_display_text(std::string_view text);

// Drops control characters and keeps at most `max_chars` characters (Unicode
// scalar values) of what remains. Ill-formed UTF-8 becomes U+FFFD.
std::string drop_controls_and_cap(std::string_view text, size_t max_chars);

}  // namespace korva
