#pragma once

#include <string>
#include <string_view>

namespace korva {

// The text in double quotes: \" and \\ escaped, \t \r \n \0 as such, other
// C0 controls, DEL and C1 controls as \u{hex}. Ill-formed UTF-8 is shown as U+FFFD.
std::string quoted(std::string_view text);

}  // namespace korva
