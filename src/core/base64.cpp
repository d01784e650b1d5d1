/*
 * Encodes and decodes both base64 variants through one shared encoder and one shared symbol
 * decoder, which differ only in the alphabet or table passed in. Padding is handled outside the
 * decoder: base64_decode strips it first, and the URL form rejects it as a foreign character.
 * Decoding is strict, so each byte sequence has a single accepted text per variant.
 */
#include "core/base64.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error.hpp"

namespace korva {

namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<int8_t, 256>;

// Maps each byte value to its 6-bit symbol value, or to -1 when it is outside the alphabet.
constexpr DecodeTable make_table(std::string_view alphabet) {
  DecodeTable t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  }
  return t;
}

constexpr DecodeTable kStdTable = make_table(kStdAlphabet);
constexpr DecodeTable kUrlTable = make_table(kUrlAlphabet);

std::string encode(std::span<const uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  // Four characters for each group of three bytes, begun ones included: 4 bytes reserve (4 + 2) /
  // 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    // The lone byte fills the top of a 24-bit group: "M" (0x4D) gives the values 19 and 16, so
    // "TQ", then "==" if padded.
    uint32_t v = uint32_t{in[i]} << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::string describe(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", u);
}

// Decodes unpadded symbols; `name` goes into the error texts.
std::vector<uint8_t> decode_symbols(std::string_view text, const DecodeTable& table,
                                    std::string_view name) {
  // A single symbol over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) {
    throw Error(fmt::format("invalid {} length {}", name, text.size()));
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      throw Error(fmt::format("invalid {} character {} at offset {}", name, describe(text[i]), i));
    }
    // `acc` holds only the bits not yet written out. For "TQ", 19 then 16 make 1232 in 12 bits:
    // 1232 >> 4 is 77 ("M"), and the 4 bits left are zero. "TR" would leave 1 and be refused
    // below.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits must be zero, else two texts would decode to the same bytes.
  if (acc != 0) {
    throw Error(fmt::format("invalid {} last character {} at offset {} (unused bits set)", name,
                            describe(text.back()), text.size() - 1));
  }
  return out;
}

}  // namespace

std::string base64url_encode(std::span<const uint8_t> bytes) {
  return encode(bytes, kUrlAlphabet, false);
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> base64url_decode(std::string_view text) {
  return decode_symbols(text, kUrlTable, "base64url");
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  return encode(bytes, kStdAlphabet, true);
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw Error(fmt::format("invalid base64 length {}", text.size()));
  }
  // Strips two "=" at most; a third stays in the body and is reported, as in "A===", at offset 1.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view body = text.substr(0, text.size() - pad);
  if (auto at = body.find('='); at != std::string_view::npos) {
    throw Error(fmt::format("invalid base64 padding at offset {}", at));
  }
  return decode_symbols(body, kStdTable, "base64");
}

}  // namespace korva
