#pragma once

#include <string>
#include <string_view>

namespace korva {

// The text in double quotes, escaped as `quoted_path` (core/escaped_path.hpp)
// escapes it, after ill-formed UTF-8 is made U+FFFD. For a text whose bytes
// matter (a name), `quoted_path` itself.
std::string quoted(std::string_view text);

}  // namespace korva
