/*
 * Appends and reads 16- and 32-bit integers most significant byte first, the 32-bit forms being
 * made of two 16-bit halves.
 */
#pragma once

// Big-endian fields of the NAT-PMP and PCP messages.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korva::portmap::byte_order {

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}
// No bounds check: at + 1 must lie inside `b`. Bytes 0x14 0xE9 give 0x14E9.
inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
// Here at + 3 must lie inside `b`.
inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{get16(b, at)} << 16) | get16(b, at + 2);
}

}  // namespace korva::portmap::byte_order
