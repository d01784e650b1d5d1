#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// URL-safe alphabet (- and _), no "=" padding.
std::string base64url_encode(std::span<const uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Strict: no "=", only the URL-safe alphabet, no length of 4n+1 and the unused
// low bits of the last character must be zero. Throws korva::Error with the reason.
std::vector<uint8_t> base64url_decode(std::string_view text);

// Standard alphabet (+ and /) with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict: length a multiple of 4, padding only at the end, unused bits zero.
// Throws korva::Error with the reason.
std::vector<uint8_t> base64_decode(std::string_view text);

}  // namespace korva
