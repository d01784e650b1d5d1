#pragma once

#include <string>
#include <string_view>

namespace korva {

// The bidirectional embeddings, overrides and isolates: shown raw, they
// reorder the text after them.
constexpr bool is_direction_control(char32_t c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// A name, path or any text from elsewhere as an output line, the log or the
// desktop shows it. Most are shown as they are; a backslash is "\\", tab,
// line feed, carriage return and NUL are "\t", "\n", "\r" and "\0", other C0
// controls, DEL, C1 controls and the direction controls "\u{hex}", and each
// byte that is not part of well-formed UTF-8 "\xHH". The result is UTF-8
// without a line break, a tab or anything a terminal acts on or that
// reorders what follows, and `unescaped_path` gives back the exact bytes.
std::string escaped_path(std::string_view bytes);
// The same, added to `out`.
void append_escaped_path(std::string& out, std::string_view bytes);
// The same between double quotes, with a double quote inside as "\"".
std::string quoted_path(std::string_view bytes);

// The bytes `escaped_path` was given (also for the inside of `quoted_path`).
// A backslash that starts no escape it makes is kept as it stands.
std::string unescaped_path(std::string_view text);

}  // namespace korva
