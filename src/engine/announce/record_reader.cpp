/*
 * Reads JSON by pulling one value at a time out of the text, without building a tree. The caller
 * drives it: the key and element methods walk containers, the typed readers take the values it
 * wants, and skip_value passes over the rest while still checking their syntax. They share the
 * position pos_, which only moves forward, so calls must follow the order of the text. A mismatch
 * throws an Error carrying line and column, and finish belongs at the end, to refuse anything
 * after the value.
 */
#include "engine/announce/record_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/quoted.hpp"
#include "core/utf8.hpp"

namespace korva::engine::announce {

namespace {

// Bounds the recursion of skip_value_inner, so deeply nested input ends in an error instead of
// exhausting the stack.
constexpr int kMaxDepth = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", f);
  // A whole number would print like an integer, so 2 becomes "2.0"; a text such as "1e+20" already
  // shows that it is floating point.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Length of the well-formed UTF-8 sequence at `s`, or 0.
size_t utf8_sequence_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  // The bytes 0x80 to 0xc1 and 0xf5 to 0xff cannot begin a well-formed sequence. `s` must not be
  // empty, as its first byte is read unchecked.
  size_t len = b0 < 0x80                  ? 1
               : b0 >= 0xc2 && b0 <= 0xdf ? 2
               : b0 >= 0xe0 && b0 <= 0xef ? 3
               : b0 >= 0xf0 && b0 <= 0xf4 ? 4
                                          : 0;
  if (len == 0 || len > s.size()) return 0;
  // The lead byte only announces a length; the bytes that follow still have to be checked.
  if (!is_valid_utf8(s.substr(0, len))) return 0;
  return len;
}

}  // namespace

void RecordReader::fail_at(size_t index, std::string_view message) const {
  // fail_peek passes pos_ + 1, which lies beyond the text when the position is at its end.
  index = std::min(index, text_.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw Error(fmt::format("{} at line {} column {}", message, line, index - line_start));
}

// Points at the last byte consumed, whereas fail_peek points at the byte about to be read. Use the
// latter when the offending byte is still at pos_.
void RecordReader::fail(std::string_view message) const { fail_at(pos_, message); }

void RecordReader::fail_peek(std::string_view message) const { fail_at(pos_ + 1, message); }

// Consumes whitespace but not the character it returns, so callers must advance pos_ themselves.
std::optional<char> RecordReader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

void RecordReader::enter() {
  // Level 128 still passes; level 129 fails.
  if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

// The caller has already consumed the first letter. What follows the word is not looked at: in
// "nullx" the x is left for the next call to refuse.
void RecordReader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_] != want) fail_peek("expected ident");
    ++pos_;
  }
}

std::string RecordReader::parse_string() {
  ++pos_;  // the opening quote
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      // Copies a whole sequence at a time, so malformed bytes are refused and the result stays
      // well-formed UTF-8.
      const size_t len = utf8_sequence_length(text_.substr(pos_));
      if (len == 0) fail_peek("invalid unicode code point");
      out.append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex4 = [&]() -> char32_t {
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) fail("EOF while parsing a string");
            const int h = hex_value(text_[pos_]);
            // pos_ moves on only after a valid digit, so the error points at the wrong character.
            if (h < 0) fail_peek("invalid escape");
            v = v * 16 + static_cast<char32_t>(h);
            ++pos_;
          }
          return v;
        };
        char32_t cp = hex4();
        if (cp >= 0xdc00 && cp <= 0xdfff) fail("lone leading surrogate in hex escape");
        if (cp >= 0xd800 && cp <= 0xdbff) {
          if (text_.substr(pos_, 2) != "\\u") fail("unexpected end of hex escape");
          pos_ += 2;
          const char32_t low = hex4();
          if (low < 0xdc00 || low > 0xdfff) fail("lone leading surrogate in hex escape");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        fail("invalid escape");
    }
  }
}

// Expects pos_ on a minus sign or digit. It checks the JSON grammar first and converts only the
// accepted text, so strtod sees no form that JSON forbids.
RecordReader::Number RecordReader::parse_number() {
  const size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  if (!digit()) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    fail_peek("invalid number");
  }
  // A leading zero must stand alone before any fraction or exponent: "0" and "0.5" pass, "01"
  // fails.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit()) fail_peek("invalid number");
  } else {
    while (digit()) ++pos_;
  }
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (!digit()) {
      if (pos_ >= text_.size()) fail("EOF while parsing a value");
      fail_peek("invalid number");
    }
    while (digit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit()) {
      if (pos_ >= text_.size()) fail("EOF while parsing a value");
      fail_peek("invalid number");
    }
    while (digit()) ++pos_;
  }
  const std::string literal(text_.substr(start, pos_ - start));
  Number n{NumberKind::floating};
  if (!is_float) {
    // Integers that do not fit 64 bits are read as floating point.
    const std::string_view digits = std::string_view(literal).substr(negative ? 1 : 0);
    uint64_t value = 0;
    bool fits = true;
    for (char d : digits) {
      const uint64_t v = static_cast<uint64_t>(d - '0');
      // Tests before multiplying, since the product could wrap. After 1844674407370955161 a final
      // 5 still fits, being the largest uint64_t, while a 6 does not.
      if (value > (std::numeric_limits<uint64_t>::max() - v) / 10) {
        fits = false;
        break;
      }
      value = value * 10 + v;
    }
    if (fits && !negative) {
      n.kind = NumberKind::unsigned_int;
      n.u = value;
      return n;
    }
    if (fits && negative && value <= uint64_t{1} << 63) {
      n.kind = NumberKind::negative_int;
      // 2^63 is handled apart because int64_t has no positive counterpart to negate. One step
      // lower, -9223372036854775809 falls through to floating point.
      n.i = value == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min()
                                       : -static_cast<int64_t>(value);
      return n;
    }
  }
  n.f = std::strtod(literal.c_str(), nullptr);
  // A literal such as 1e999 becomes infinite and is refused.
  if (std::isinf(n.f)) fail("number out of range");
  return n;
}

// Always ends in an exception. A scalar is consumed so that the message can show its value, and a
// malformed one reports its own error instead; lists and objects are named without being read.
void RecordReader::invalid_type(std::string_view expected) {
  auto c = peek();
  if (!c) fail("EOF while parsing a value");
  std::string found;
  switch (*c) {
    case 'n':
      ++pos_;
      parse_ident("ull");
      found = "null";
      break;
    case 't':
      ++pos_;
      parse_ident("rue");
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      parse_ident("alse");
      found = "boolean `false`";
      break;
    case '"':
      found = "string " + korva::quoted(parse_string());
      break;
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        const Number n = parse_number();
        found = n.kind == NumberKind::unsigned_int   ? fmt::format("integer `{}`", n.u)
                : n.kind == NumberKind::negative_int ? fmt::format("integer `{}`", n.i)
                                                     : "floating point `" + float_text(n.f) + "`";
      } else {
        fail_peek("expected value");
      }
  }
  fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

std::string RecordReader::read_text() {
  auto c = peek();
  if (!c) fail("EOF while parsing a value");
  if (*c != '"') invalid_type("a string");
  return parse_string();
}

std::optional<std::string> RecordReader::read_opt_text() {
  auto c = peek();
  // At the end of the text `c` is empty and differs from 'n', so read_text reports the error.
  if (c == 'n') {
    ++pos_;
    parse_ident("ull");
    return std::nullopt;
  }
  return read_text();
}

std::vector<std::string> RecordReader::read_text_list() {
  std::vector<std::string> out;
  read_list([&](RecordReader& r) { out.push_back(r.read_text()); });
  return out;
}

bool RecordReader::read_flag() {
  auto c = peek();
  if (!c) fail("EOF while parsing a value");
  if (*c == 't') {
    ++pos_;
    parse_ident("rue");
    return true;
  }
  if (*c == 'f') {
    ++pos_;
    parse_ident("alse");
    return false;
  }
  invalid_type("a boolean");
}

uint32_t RecordReader::read_u32() {
  auto c = peek();
  if (!c) fail("EOF while parsing a value");
  if (*c != '-' && (*c < '0' || *c > '9')) invalid_type("u32");
  const Number n = parse_number();
  switch (n.kind) {
    case NumberKind::unsigned_int:
      // Refused rather than truncated: 4294967296 would otherwise become 0.
      if (n.u > std::numeric_limits<uint32_t>::max()) {
        fail(fmt::format("invalid value: integer `{}`, expected u32", n.u));
      }
      return static_cast<uint32_t>(n.u);
    case NumberKind::negative_int:
      fail(fmt::format("invalid value: integer `{}`, expected u32", n.i));
    // A number written with a fraction or exponent is refused even when its value is whole, such
    // as 1.0.
    case NumberKind::floating:
      break;
  }
  fail(fmt::format("invalid type: floating point `{}`, expected u32", float_text(n.f)));
}

// Pass `first` as true only until a key has been returned, as it decides whether a comma is
// required. An empty result means the closing brace has been consumed; after a key, expect_colon
// and the value must be read before the next call.
std::optional<std::string> RecordReader::next_key(bool first) {
  auto c = peek();
  if (!c) fail("EOF while parsing an object");
  if (*c == '}') {
    ++pos_;
    return std::nullopt;
  }
  if (!first) {
    if (*c != ',') fail_peek("expected `,` or `}`");
    ++pos_;
    c = peek();
    if (!c) fail("EOF while parsing a value");
    if (*c == '}') fail_peek("trailing comma");
  }
  if (*c != '"') fail_peek("key must be a string");
  return parse_string();
}

void RecordReader::expect_colon() {
  auto c = peek();
  if (!c) fail("EOF while parsing an object");
  if (*c != ':') fail_peek("expected `:`");
  ++pos_;
}

// True leaves pos_ in front of the element, which the caller must consume before calling again;
// false means the closing bracket has been consumed.
bool RecordReader::next_element(bool first) {
  auto c = peek();
  if (!c) fail("EOF while parsing a list");
  if (*c == ']') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (*c != ',') fail_peek("expected `,` or `]`");
    ++pos_;
    c = peek();
    if (!c) fail("EOF while parsing a value");
    if (*c == ']') fail_peek("trailing comma");
  }
  return true;
}

void RecordReader::skip_value() { skip_value_inner(); }

void RecordReader::skip_value_inner() {
  auto c = peek();
  if (!c) fail("EOF while parsing a value");
  switch (*c) {
    case 'n':
      ++pos_;
      parse_ident("ull");
      return;
    case 't':
      ++pos_;
      parse_ident("rue");
      return;
    case 'f':
      ++pos_;
      parse_ident("alse");
      return;
    case '"':
      parse_string();
      return;
    case '[': {
      // Each level is entered before its contents are visited and left after its closing bracket,
      // so depth_ measures nesting, not the number of containers.
      enter();
      ++pos_;
      bool first = true;
      while (next_element(first)) {
        first = false;
        skip_value_inner();
      }
      leave();
      return;
    }
    case '{': {
      enter();
      ++pos_;
      bool first = true;
      while (next_key(first)) {
        first = false;
        expect_colon();
        skip_value_inner();
      }
      leave();
      return;
    }
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        parse_number();
        return;
      }
      fail_peek("expected value");
  }
}

void RecordReader::finish() {
  // peek skips whitespace, so blanks and newlines after the value are accepted.
  if (peek()) fail_peek("trailing characters");
}

}  // namespace korva::engine::announce
