#pragma once

#include <array>
#include <compare>
#include <cstring>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korva::p2p {

class EndpointId;

// The 32-byte Ed25519 seed that names an endpoint. Never printed or logged.
class SecretKey {
 public:
  static SecretKey generate();  // from the system's secure random source
  static SecretKey from_bytes(const std::array<uint8_t, 32>& seed) { return SecretKey(seed); }

  EndpointId public_key() const;
  std::array<uint8_t, 64> sign(std::span<const uint8_t> message) const;
  const std::array<uint8_t, 32>& to_bytes() const noexcept { return seed_; }

 private:
  explicit SecretKey(const std::array<uint8_t, 32>& seed) : seed_(seed) {}
  std::array<uint8_t, 32> seed_;
};

// An endpoint's Ed25519 public key; text form is 64 lower-case hex digits.
class EndpointId {
 public:
  EndpointId() = default;
  static EndpointId from_bytes(const std::array<uint8_t, 32>& key) { return EndpointId(key); }
  // 64 hex digits (either case); throws korva::Error otherwise or when the
  // bytes are not a valid Ed25519 point.
  static EndpointId parse(std::string_view hex);
  static std::optional<EndpointId> try_parse(std::string_view hex) noexcept;

  std::string to_hex() const;
  std::string fmt_short() const;  // first 10 hex digits, for log lines
  const std::array<uint8_t, 32>& bytes() const noexcept { return key_; }
  bool verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;

  auto operator<=>(const EndpointId&) const = default;

 private:
  explicit EndpointId(const std::array<uint8_t, 32>& key) : key_(key) {}
  std::array<uint8_t, 32> key_{};
};

}  // namespace korva::p2p

template <>
struct std::hash<korva::p2p::EndpointId> {
  size_t operator()(const korva::p2p::EndpointId& id) const noexcept {
    size_t h;
    static_assert(sizeof(h) <= 32);
    std::memcpy(&h, id.bytes().data(), sizeof(h));
    return h;
  }
};
