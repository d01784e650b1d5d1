#pragma once

#include <cstdint>
#include <string_view>

namespace korva::desktop {

// The platform a device reports; "other" for anything unknown.
enum class Platform : uint8_t { Windows, MacOs, Linux, Ios, Android, Other };
Platform parse_platform(std::string_view word);
std::string_view platform_word(Platform p);

}  // namespace korva::desktop
