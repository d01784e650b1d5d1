#pragma once

#include <optional>
#include <string>

namespace korva {

// nullopt when unset.
std::optional<std::string> env_var(const char* name);

// nullopt when unset or not valid UTF-8.
std::optional<std::string> env_var_unicode(const char* name);

}  // namespace korva
