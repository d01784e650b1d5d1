/*
 * Makes and checks identity codes, and turns the favourites map into its stored JSON text and
 * back. Reading is tolerant: an unusable element is skipped and the rest are kept. Codes pass
 * through the same cleaning before they are checked, so a stored code in lower case still loads.
 */
#include "desktop/base/devices/favorites.hpp"

#include <openssl/rand.h>

#include <array>

#include "core/code.hpp"
#include "core/utf8.hpp"

namespace korva::desktop {

std::string clean_identity_code(std::string_view code) { return normalize_code(code); }

// Wider than what generate_identity_code produces: I, O, 0 and 1 pass here but are not in its
// alphabet.
bool is_identity_code(std::string_view code) {
  if (code.size() != kIdentityCodeLength) return false;
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string encode_code_alphabet(std::span<const uint8_t> bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < std::min(n, bytes.size()); ++i) {
    // The mask gives 0 to 31, one index for each of the 32 characters; byte 33 gives index 1, "B".
    // As 256 is a multiple of 32, random bytes make every character equally likely.
    out.push_back(kIdentityCodeAlphabet[bytes[i] & 31]);
  }
  return out;
}

std::string generate_identity_code() {
  std::array<uint8_t, kIdentityCodeLength> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Never hand out a predictable code: the random source failing is fatal.
    std::abort();
  }
  return encode_code_alphabet(bytes, kIdentityCodeLength);
}

std::optional<FavoriteDevice> parse_favorite_device(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto code = value.find("code");
  const auto alias = value.find("alias");
  const auto id = value.find("endpoint_id");
  if (code == value.end() || alias == value.end() || id == value.end()) return std::nullopt;
  if (!code->is_string() || !alias->is_string() || !id->is_string()) return std::nullopt;
  std::string clean = clean_identity_code(code->get<std::string>());
  if (!is_identity_code(clean)) return std::nullopt;
  const std::string alias_text = alias->get<std::string>();
  const std::string_view trimmed = trim_unicode_whitespace(alias_text);
  if (trimmed.empty()) return std::nullopt;
  // Only the three stored fields are filled; ticket and identity_changed keep their defaults until
  // something sets them at run time.
  FavoriteDevice device;
  device.code = std::move(clean);
  device.alias = std::string(trimmed);
  device.endpoint_id = id->get<std::string>();
  return device;
}

Json favorite_device_json(const FavoriteDevice& device) {
  // nlohmann's default object keeps keys sorted: alias, code, endpoint_id.
  return Json{{"alias", device.alias}, {"code", device.code}, {"endpoint_id", device.endpoint_id}};
}

FavoriteMap parse_favorite_devices(std::string_view stored) {
  FavoriteMap favorites;
  // With exceptions turned off, malformed text gives a discarded value, which the next line tests.
  const Json doc = Json::parse(stored, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return favorites;
  for (const auto& element : doc) {
    if (auto device = parse_favorite_device(element)) {
      favorites.insert_or_assign(device->endpoint_id, std::move(*device));
    }
  }
  return favorites;
}

std::string format_favorite_devices(const FavoriteMap& favorites) {
  Json array = Json::array();
  for (const auto& [id, device] : favorites) array.push_back(favorite_device_json(device));
  try {
    // Text that is not valid UTF-8 can make the dump throw; the fallback is still an array that
    // parse_favorite_devices reads, as no favourites.
    return dump_compact(array);
  } catch (const std::exception&) {
    return "[]";
  }
}

}  // namespace korva::desktop
