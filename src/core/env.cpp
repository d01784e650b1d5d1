/*
 * Copies environment variables into owned strings; a variable set to nothing gives an empty
 * string, not nullopt.
 */
#include "core/env.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

namespace korva {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_var_unicode(const char* name) {
  auto value = env_var(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace korva
