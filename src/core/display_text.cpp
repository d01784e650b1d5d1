/*
 * Turns arbitrary bytes into short display text, decoding one character at a time so that the cap
 * counts characters, not bytes.
 */
#include "core/display_text.hpp"

#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"

namespace korva {

std::string drop_controls_and_cap(std::string_view text, size_t max_chars) {
  std::string out;
  size_t kept = 0;
  for (size_t pos = 0; pos < text.size() && kept < max_chars;) {
    auto d = utf8_detail::decode_one(text, pos);
    if (!is_control_character(d.code_point)) {
      if (d.valid) {
        out.append(text.substr(pos, d.length));
      } else {
        append_utf8(out, U'\uFFFD');
      }
      ++kept;
    }
    pos += d.length;
  }
  return out;
}

std::string clean_display_text(std::string_view text) {
  // Trimming follows the cap, so leading spaces use up part of the 80.
  return std::string(trim_unicode_whitespace(drop_controls_and_cap(text, 80)));
}

}  // namespace korva
