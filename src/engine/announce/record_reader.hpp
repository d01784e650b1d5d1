#pragma once

// A strict, position-aware JSON reader for the announcement records. It reads
// the text once from front to back and stops at the first fault, so the
// reported fault is the first one in the text, and every message ends with
// " at line L column C".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::engine::announce {

class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : text_(text) {}

  // Throws korva::Error with `message` and the position after the bytes read.
  [[noreturn]] void fail(std::string_view message) const;
  // The same, counting the byte under the cursor as read.
  [[noreturn]] void fail_peek(std::string_view message) const;
  // "invalid type: <the value at the cursor>, expected <expected>".
  [[noreturn]] void invalid_type(std::string_view expected);

  // The next byte after white space, which is skipped; none at the end.
  std::optional<char> peek();
  void bump() { ++pos_; }

  std::string read_text();
  std::optional<std::string> read_opt_text();
  std::vector<std::string> read_text_list();
  bool read_flag();
  uint32_t read_u32();
  // Reads a JSON array, calling `element(*this)` for each element.
  template <class F>
  void read_list(F&& element);
  // Reads and drops any value.
  void skip_value();
  // Only white space may follow.
  void finish();

  // Object-form helpers for the record readers below.
  // After "{" or ",": the next key, or none at "}" (which is consumed).
  std::optional<std::string> next_key(bool first);
  void expect_colon();
  // After an element of an array: true when another follows (the "," is
  // consumed), false at "]" (consumed).
  bool next_element(bool first);

  // Nesting of skipped values is bounded.
  void enter();
  void leave() { --depth_; }

 private:
  std::string parse_string();
  enum class NumberKind { unsigned_int, negative_int, floating };
  struct Number {
    NumberKind kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };
  Number parse_number();
  void parse_ident(std::string_view rest);
  [[noreturn]] void fail_at(size_t index, std::string_view message) const;
  void skip_value_inner();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

template <class F>
void RecordReader::read_list(F&& element) {
  auto c = peek();
  if (!c) fail("EOF while parsing a value");
  if (*c != '[') invalid_type("a sequence");
  enter();
  bump();
  bool first = true;
  while (next_element(first)) {
    first = false;
    element(*this);
  }
  leave();
}

// One field of a record: its JSON key, whether it is required, and its reader.
template <class Record>
struct RecordField {
  std::string_view key;
  bool required;
  void (*read)(Record&, RecordReader&);
};

// Reads a record in object form (known keys once each, others skipped) or in
// array form (values in field order), else fails with `expecting`.
template <class Record, size_t N>
Record read_record(RecordReader& r, const std::array<RecordField<Record>, N>& fields,
                   std::string_view expecting, std::string_view expecting_array) {
  auto c = r.peek();
  if (!c) r.fail("EOF while parsing a value");
  Record record;
  if (*c == '{') {
    r.enter();
    r.bump();
    std::array<bool, N> seen{};
    bool first = true;
    while (auto key = r.next_key(first)) {
      first = false;
      size_t i = 0;
      while (i < N && fields[i].key != *key) ++i;
      if (i < N && seen[i]) r.fail("duplicate field `" + *key + "`");
      r.expect_colon();
      if (i < N) {
        seen[i] = true;
        fields[i].read(record, r);
      } else {
        r.skip_value();
      }
    }
    r.leave();
    for (size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].required) {
        r.fail("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return record;
  }
  if (*c == '[') {
    r.enter();
    r.bump();
    size_t i = 0;
    bool more = r.next_element(true);
    for (; more && i < N; ++i) {
      fields[i].read(record, r);
      more = r.next_element(false);
    }
    if (more) r.fail_peek("trailing characters");
    r.leave();
    for (; i < N; ++i) {
      if (fields[i].required) {
        r.fail("invalid length " + std::to_string(i) + ", expected " +
               std::string(expecting_array));
      }
    }
    return record;
  }
  r.invalid_type(expecting);
}

}  // namespace korva::engine::announce
