/*
 * Turns raw bytes into text that fits on one output line, and turns that text back into the same
 * bytes. The escaping functions share one loop, which copies runs of plain ASCII whole and decodes
 * the rest one character at a time. The reverse reads the sequences that loop writes, so an escape
 * added on one side needs its counterpart on the other.
 */
#include "core/escaped_path.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iterator>

#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"

namespace korva {

namespace {

// Whether `c` is shown as it is in every case: nearly every byte of a path.
constexpr bool plain_path_byte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }

// Characters that act on a terminal (C0, DEL, C1) or reorder the text shown
// after them (bidirectional embeddings, overrides and isolates).
constexpr bool escaped_character(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || is_direction_control(c);
}

// `quote` is the one more byte escaped by a backslash, or NUL for none.
void append_escaped(std::string& out, std::string_view bytes, char quote) {
  size_t i = 0;
  while (i < bytes.size()) {
    // The quote counts as a plain byte, so the scan has to stop at it separately for it to reach
    // the backslash branch below.
    size_t plain = i;
    while (plain < bytes.size() && plain_path_byte(static_cast<unsigned char>(bytes[plain])) &&
           (quote == '\0' || bytes[plain] != quote)) {
      ++plain;
    }
    out.append(bytes.substr(i, plain - i));
    i = plain;
    if (i == bytes.size()) break;
    const auto d = utf8_detail::decode_one(bytes, i);
    const char32_t c = d.code_point;
    // Ill-formed input is written byte by byte, so a lone 0xff becomes "\xff" and can be restored
    // exactly.
    if (!d.valid) {
      for (size_t k = 0; k < d.length; ++k) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}",
                       static_cast<unsigned char>(bytes[i + k]));
      }
    } else if (c == '\\' || (quote != '\0' && c == static_cast<unsigned char>(quote))) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else if (escaped_character(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      out.append(bytes.substr(i, d.length));
    }
    i += d.length;
  }
}

}  // namespace

void append_escaped_path(std::string& out, std::string_view bytes) {
  append_escaped(out, bytes, '\0');
}

std::string quoted_path(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  append_escaped(out, bytes, '"');
  out += '"';
  return out;
}

std::string escaped_path(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_escaped_path(out, bytes);
  return out;
}

std::string unescaped_path(std::string_view text) {
  const size_t first = text.find('\\');
  if (first == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, first));
  out.reserve(text.size());
  for (size_t i = first; i < text.size();) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const char e = text[i + 1];
    // The two literals run in parallel: "n" is at index 2 of the first, and index 2 of the second
    // is the line feed.
    const size_t simple = std::string_view("\\tnr0\"").find(e);
    if (simple != std::string_view::npos) {
      out.push_back("\\\t\n\r\0\""[simple]);
      i += 2;
      continue;
    }
    // Both digits must be present; "\x4" at the end of the text falls through and stays as
    // written.
    if (e == 'x' && i + 3 < text.size() && hex_value(text[i + 2]) >= 0 &&
        hex_value(text[i + 3]) >= 0) {
      out.push_back(
          static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3])));
      i += 4;
      continue;
    }
    if (e == 'u' && i + 2 < text.size() && text[i + 2] == '{') {
      const size_t close = text.find('}', i + 3);
      uint32_t value = 0;
      if (close != std::string_view::npos && close > i + 3 && close - (i + 3) <= 6) {
        const auto [end, ec] = std::from_chars(text.data() + i + 3, text.data() + close, value, 16);
        if (ec == std::errc() && end == text.data() + close) {
          append_utf8(out, static_cast<char32_t>(value));
          i = close + 1;
          continue;
        }
      }
    }
    // Only the backslash is copied here; what follows it is then read as ordinary text.
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace korva
