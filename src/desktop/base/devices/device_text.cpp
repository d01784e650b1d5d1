#include "desktop/base/devices/device_text.hpp"

#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kByeMagic = "KORVALINE_BYE2";

// The first `n` characters (code points) of well-formed UTF-8 text.
std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  size_t count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace

std::string display_device_name(std::string_view name, std::string_view device_id) {
  const std::string trimmed = utf8_lossy(trim_unicode_whitespace(name));
  const std::string lower = to_ascii_lower(trimmed);
  if (trimmed.empty() || lower == "korva device" || lower == to_ascii_lower("Korva 设备")) {
    return "设备 " + first_chars(utf8_lossy(device_id), 6);
  }
  return first_chars(trimmed, 64);
}

std::optional<std::string> parse_lan_bye(std::string_view datagram, std::string_view own_id) {
  if (!is_valid_utf8(datagram)) return std::nullopt;
  const size_t tab = datagram.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  if (datagram.substr(0, tab) != kByeMagic) return std::nullopt;
  const std::string_view id = datagram.substr(tab + 1);
  if (id.find('\t') != std::string_view::npos) return std::nullopt;
  if (id.empty() || id == own_id) return std::nullopt;
  return std::string(id);
}

std::string format_lan_bye(std::string_view device_id) {
  return std::string(kByeMagic) + "\t" + std::string(device_id);
}

bool is_valid_display_name(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  size_t count = 0;
  for (size_t pos = 0; pos < t.size();) {
    const auto d = utf8_detail::decode_one(t, pos);
    if (!d.valid || d.code_point < 0x20 || (d.code_point >= 0x7F && d.code_point <= 0x9F)) {
      return false;
    }
    pos += d.length;
    ++count;
  }
  return count >= 1 && count <= 64;
}

}  // namespace korva::desktop
