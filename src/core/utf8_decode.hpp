#pragma once

#include <cstddef>
#include <string_view>

namespace korva::utf8_detail {

// One decoding step. An ill-formed sequence gives valid=false, U+FFFD and the
// length of its maximal subpart (at least 1), so each becomes one U+FFFD.
struct Decoded {
  char32_t code_point;
  size_t length;
  bool valid;
};

Decoded decode_one(std::string_view s, size_t pos);

}  // namespace korva::utf8_detail
