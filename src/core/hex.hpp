#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const uint8_t> bytes);

// One hexadecimal digit's value, either case; -1 for any other character.
int hex_value(char c);

// Either case; nullopt for an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> from_hex(std::string_view text);

}  // namespace korva
