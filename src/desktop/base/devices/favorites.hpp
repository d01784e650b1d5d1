#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace korva::desktop {

// A remote device the user keeps, known by its identity code.
struct FavoriteDevice {
  std::string code;
  std::string alias;
  std::string endpoint_id;
  // Run-time status, never stored.
  std::optional<std::string> ticket;
  bool identity_changed = false;
};

// Keyed by endpoint id.
using FavoriteMap = std::map<std::string, FavoriteDevice, std::less<>>;

inline constexpr std::string_view kIdentityCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t kIdentityCodeLength = 10;

// ASCII letters upper-cased, digits kept, everything else dropped.
std::string clean_identity_code(std::string_view code);
// Exactly 10 characters, each A-Z or 0-9.
bool is_identity_code(std::string_view code);
// For each of the first min(n, size) bytes, the alphabet's character at
// (byte & 31).
std::string encode_code_alphabet(std::span<const uint8_t> bytes, size_t n);
// A new code from the system's secure random source.
std::string generate_identity_code();

// One element of the stored array; none when it is not a usable favourite.
std::optional<FavoriteDevice> parse_favorite_device(const Json& value);
// {"alias":..,"code":..,"endpoint_id":..}
Json favorite_device_json(const FavoriteDevice& device);

// The favoriteDevices value: a JSON array, the later of two equal endpoint ids
// wins. Anything but an array gives no favourites.
FavoriteMap parse_favorite_devices(std::string_view stored);
std::string format_favorite_devices(const FavoriteMap& favorites);

}  // namespace korva::desktop
