#pragma once

#include <string>
#include <string_view>

namespace korva::engine::common {

// The fallback name, and the folder under the local application data folder.
inline constexpr std::string_view kProductName = "KorvaLine";

// Trims white space, drops control characters, keeps at most 64 characters;
// "KorvaLine" when nothing is left.
std::string clean_device_name(std::string_view text);

// COMPUTERNAME, else HOSTNAME, cleaned; "KorvaLine" when neither is usable.
std::string computer_name();

// KORVA_DEVICE_NAME when set and not blank, cleaned; else computer_name().
std::string device_name();

}  // namespace korva::engine::common
