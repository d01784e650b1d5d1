#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korva::test {

// Reproducible bytes that differ per seed, so crossed streams show.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

}  // namespace korva::test
