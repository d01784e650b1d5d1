/*
 * Prepares text from other devices for display, checks names the user types, and reads and writes
 * the goodbye datagram. Direction controls are handled on two routes: one escapes and wraps a
 * single peer-given name, the other scans a finished sentence and leaves the first one's wraps
 * intact. Both walk decoded characters and copy invalid bytes unchanged. No state is kept between
 * calls.
 */
#include "desktop/base/devices/device_text.hpp"

#include "core/escaped_path.hpp"
#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kByeMagic = "KORVALINE_BYE2";

// Letters written right to left, the Arabic digits and the marks that set
// that direction: the scripts' blocks, close enough for deciding to isolate.
bool is_right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || c == 0x200F || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}


}  // namespace

std::string display_device_name(std::string_view name, std::string_view device_id) {
  const std::string trimmed = utf8_lossy(trim_unicode_whitespace(name));
  const std::string lower = to_ascii_lower(trimmed);
  // Lower-casing touches ASCII letters only, so "KORVA Device" matches too, while the Chinese
  // characters have to match exactly.
  if (trimmed.empty() || lower == "korva device" || lower == to_ascii_lower("Korva 设备")) {
    return "设备 " + std::string(utf8_prefix(utf8_lossy(device_id), 6));
  }
  return std::string(utf8_prefix(trimmed, 64));
}

std::optional<std::string> parse_lan_bye(std::string_view datagram, std::string_view own_id) {
  if (!is_valid_utf8(datagram)) return std::nullopt;
  const size_t tab = datagram.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  if (datagram.substr(0, tab) != kByeMagic) return std::nullopt;
  const std::string_view id = datagram.substr(tab + 1);
  // A second tab refuses the whole datagram, so an id never carries a trailing field.
  if (id.find('\t') != std::string_view::npos) return std::nullopt;
  if (id.empty() || id == own_id) return std::nullopt;
  return std::string(id);
}

std::string format_lan_bye(std::string_view device_id) {
  return std::string(kByeMagic) + "\t" + std::string(device_id);
}

bool needs_isolation(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    // ASCII is neither; skip it without decoding.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto d = utf8_detail::decode_one(text, pos);
    if (d.valid && (is_direction_control(d.code_point) || is_right_to_left(d.code_point))) {
      return true;
    }
    // Invalid bytes are stepped over by their reported length, which has to be at least 1 for the
    // loop to end.
    pos += d.length;
  }
  return false;
}

std::string isolated_peer_text(std::string_view text) {
  if (!needs_isolation(text)) return std::string(text);
  std::string out = "\u2068";
  for (size_t pos = 0; pos < text.size();) {
    const auto d = utf8_detail::decode_one(text, pos);
    if (d.valid && is_direction_control(d.code_point)) {
      append_escaped_path(out, text.substr(pos, d.length));
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  out += "\u2069";
  return out;
}

namespace {

// Where the isolate opened at `pos` (U+2068) ends just past its U+2069, when
// nothing in between controls direction; else nullopt.
std::optional<size_t> clean_isolate_end(std::string_view text, size_t pos) {
  // U+2068 takes three bytes in UTF-8, so the search starts at the first character inside the
  // isolate.
  for (size_t at = pos + 3; at < text.size();) {
    const auto d = utf8_detail::decode_one(text, at);
    if (d.valid && d.code_point == 0x2069) return at + d.length;
    if (d.valid && is_direction_control(d.code_point)) return std::nullopt;
    at += d.length;
  }
  return std::nullopt;
}

// Calls visit with the byte offset and length of each control outside a clean isolate, in
// ascending order; shown_sentence relies on that order. An opener without a clean end is treated
// as an ordinary control, and the scan resumes right after it, so a clean isolate further in is
// still recognised.
template <typename Visit>
void for_each_stray_control(std::string_view text, Visit visit) {
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto d = utf8_detail::decode_one(text, pos);
    if (d.valid && d.code_point == 0x2068) {
      if (const auto end = clean_isolate_end(text, pos)) {
        pos = *end;
        continue;
      }
    }
    if (d.valid && is_direction_control(d.code_point)) visit(pos, d.length);
    pos += d.length;
  }
}

}  // namespace

bool has_stray_direction_controls(std::string_view text) {
  bool found = false;
  for_each_stray_control(text, [&](size_t, size_t) { found = true; });
  return found;
}

std::string shown_sentence(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for_each_stray_control(text, [&](size_t pos, size_t length) {
    out.append(text.substr(copied, pos - copied));
    append_escaped_path(out, text.substr(pos, length));
    copied = pos + length;
  });
  // A visited control is at least two bytes long, so copied stays 0 only when nothing was visited.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// Counts code points, not bytes, so 64 Chinese characters pass although they take 192 bytes.
// Trimming comes first: a newline at the end is dropped, one in the middle refuses the name.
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
