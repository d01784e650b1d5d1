/*
 * Turns arbitrary bytes into quoted, printable text.
 */
#include "core/quoted.hpp"

#include "core/escaped_path.hpp"
#include "core/utf8.hpp"

namespace korva {

// Repair runs first, so `quoted_path` gets well-formed UTF-8.
std::string quoted(std::string_view text) { return quoted_path(utf8_lossy(text)); }

}  // namespace korva
