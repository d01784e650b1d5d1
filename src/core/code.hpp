#pragma once

#include <string>
#include <string_view>

namespace korva {

// A pairing or identity code as typed by a person, in its canonical form:
// ASCII letters in upper case, digits kept, everything else dropped.
std::string normalize_code(std::string_view code);

}  // namespace korva
