/*
 * Filters a typed code byte by byte with ASCII range tests, independent of locale: "ab-1 2"
 * becomes "AB12".
 */
#include "core/code.hpp"

namespace korva {

std::string normalize_code(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  for (char c : code) {
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace korva
