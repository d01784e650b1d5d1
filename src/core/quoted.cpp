#include "core/quoted.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"

namespace korva {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto d = utf8_detail::decode_one(text, i);
    const char32_t c = d.code_point;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // C1 controls (U+0080-U+009F, NEL among them) act on terminals too.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else if (d.valid) {
          out.append(text.substr(i, d.length));
        } else {
          append_utf8(out, 0xfffd);
        }
    }
    i += d.length;
  }
  out += '"';
  return out;
}

}  // namespace korva
