#pragma once

#include <string>
#include <string_view>

namespace korva {

// A name or path as an output line shows it. Most are shown as they are; a
// backslash is "\\", tab, line feed, carriage return and NUL are "\t", "\n",
// "\r" and "\0", other C0 controls, DEL and C1 controls "\u{hex}" (the forms
// `quoted` uses), and each byte that is not part of well-formed UTF-8
// "\xHH". The result is UTF-8 without a line break or a tab, and
// `unescaped_path` gives back the exact bytes.
std::string escaped_path(std::string_view bytes);
// The same, added to `out`.
void append_escaped_path(std::string& out, std::string_view bytes);

// The bytes `escaped_path` was given. A backslash that starts no escape it
// makes is kept as it stands.
std::string unescaped_path(std::string_view text);

}  // namespace korva
