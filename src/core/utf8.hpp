#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace korva {

bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The path's bytes as UTF-8 text, ill-formed parts replaced by U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// Strips Unicode White_Space characters from both ends. Input is UTF-8;
// ill-formed bytes are never stripped.
std::string_view trim_unicode_whitespace(std::string_view text);
std::string_view trim_ascii_whitespace(std::string_view text);

// Only A-Z / a-z change; every other byte is kept.
std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);

// Bytes in the sequence that `lead` starts (1 to 4); for well-formed UTF-8,
// where `lead` is never a continuation byte.
constexpr size_t utf8_sequence_length(unsigned char lead) noexcept {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The first `n` characters (code points) of well-formed UTF-8 text.
std::string_view utf8_prefix(std::string_view text, size_t n);

// The longest start of well-formed UTF-8 text that is at most `max_bytes`
// bytes long and ends between two characters, never inside one.
std::string_view utf8_prefix_within(std::string_view text, size_t max_bytes);

// Appends the UTF-8 form of a scalar value (a surrogate or a value above
// U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace korva
