#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/error.hpp"

namespace korva {

// a + b, or the largest value when the sum does not fit (byte and item totals
// from outside input must never wrap).
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) noexcept {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Eight bytes at `at`, least significant first, as records on disk hold them.
constexpr void store_le64(uint8_t* at, uint64_t v) noexcept {
  for (size_t i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
constexpr uint64_t load_le64(const uint8_t* at) noexcept {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
  return v;
}

inline constexpr std::string_view kIntEmpty = "cannot parse integer from empty string";
inline constexpr std::string_view kIntInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kIntTooLarge = "number too large to fit in target type";

// Decimal: an optional "+", then one or more ASCII digits and nothing else.
// Throws korva::Error with one of the texts above.
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) T parse_unsigned(std::string_view text) {
  if (text.empty()) throw Error(std::string(kIntEmpty));
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) throw Error(std::string(kIntInvalidDigit));
  }
  T value = 0;
  constexpr T kMax = std::numeric_limits<T>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') throw Error(std::string(kIntInvalidDigit));
    const T d = static_cast<T>(c - '0');
    if (value > kMax / 10 || static_cast<T>(value * 10) > kMax - d) {
      throw Error(std::string(kIntTooLarge));
    }
    value = static_cast<T>(value * 10 + d);
  }
  return value;
}

}  // namespace korva
