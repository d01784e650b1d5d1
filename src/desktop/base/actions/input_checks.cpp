/*
 * Turns typed text into codes, addresses and names, or says why it cannot be used. Code checks go
 * through one normal form, so separators and letter case do not count. Child arguments and relay
 * addresses are tested as raw bytes, and a receive folder by creating a file in it. Favourite
 * names are measured in characters as a reader sees them: the clamp, the validity check and the
 * counter share one splitter, so their limits of 20 agree.
 */
#include "desktop/base/actions/input_checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "core/code.hpp"
#include "core/url.hpp"
#include "desktop/base/settings/settings_file.hpp"

namespace korva::desktop {

std::string normalize_typed_code(std::string_view text) { return normalize_code(text); }

std::string filter_pairing_code(std::string_view text) {
  // The cut comes after normalising, so separators use up none of the eight places: "abcd-efgh"
  // gives "ABCDEFGH", where cutting first would lose the H.
  return normalize_typed_code(text).substr(0, 8);
}

bool is_pairing_code_input(std::string_view text) {
  const size_t n = normalize_typed_code(text).size();
  return n >= 6 && n <= 8;
}

std::string filter_identity_code(std::string_view text) {
  return normalize_typed_code(text).substr(0, 10);
}

bool is_identity_code_input(std::string_view text) {
  // Judges the normal form, so "abcde-12345" passes too; a caller that hands on the raw text must
  // also compare it with its normal form.
  return normalize_typed_code(text).size() == 10;
}

bool is_safe_child_arg(std::string_view value) {
  if (value.empty() || value.front() == '-') return false;
  // The length 3 is needed: the literal begins with NUL, and a view built without it would be
  // empty and match nothing.
  return value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

namespace {

bool has_space(std::string_view text) {
  // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative and so count them
  // as white space.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> checked_relay_url(std::string_view text) {
  if (text.empty() || has_space(text)) return std::nullopt;
  return canonical_relay_url(text);
}

bool url_has_credentials(std::string_view text) {
  const auto url = Url::try_parse(text);
  // Text that does not parse gives false, so false does not mean the address is valid.
  return url && (!url->username().empty() || !url->password().empty());
}

std::string_view receive_folder_problem(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (folder.empty() || !std::filesystem::exists(status)) return "接收目录不存在：{0}";
  if (!std::filesystem::is_directory(status)) return "接收目录不是文件夹：{0}";
  // Permission bits say little (an administrator, a read-only mount): try it.
  const std::filesystem::path probe = folder / (".korva-write-check-" + std::to_string(::getpid()));
  // O_EXCL makes the open create a new file or fail, so an existing file of that name is not
  // opened.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "无法写入接收目录：{0}";
  ::close(fd);
  std::filesystem::remove(probe, ec);
  return {};
}


}  // namespace korva::desktop

#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"

namespace korva::desktop {

namespace {

// Vowel signs, viramas and other marks of the Indic scripts (Devanagari to
// Malayalam share one layout) and of Thai.
bool indic_mark(char32_t c) {
  if (c >= 0x0900 && c <= 0x0D7F) {
    // These blocks are 0x80 wide, so the low seven bits are the place within a block: U+094D and
    // U+0D4D both give 0x4D, the virama.
    const char32_t o = c & 0x7F;
    return o <= 0x03 || (o >= 0x3A && o <= 0x4F && o != 0x3D) || (o >= 0x51 && o <= 0x57) ||
           o == 0x62 || o == 0x63;
  }
  return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

// Code points that join the character before them.
bool extends(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F) || c == 0x200D || indic_mark(c);
}

bool regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Calls `f(begin, end)` per user-perceived character.
template <class F>
void each_character(std::string_view text, F&& f) {
  size_t pos = 0;
  size_t start = 0;
  bool joined = false;
  bool first = true;
  // Regional indicators in the current character: two make one flag.
  int indicators = 0;
  while (pos < text.size()) {
    const auto d = utf8_detail::decode_one(text, pos);
    // An odd count means half a flag is waiting. Of four indicators the second joins the first,
    // the third finds a count of 2 and starts a new character, and the fourth joins it.
    const bool flag_half = regional_indicator(d.code_point) && indicators % 2 == 1;
    const bool ext = !first && (joined || flag_half || extends(d.code_point));
    if (!first && !ext) {
      f(start, pos);
      start = pos;
      indicators = 0;
    }
    if (regional_indicator(d.code_point)) ++indicators;
    joined = d.code_point == 0x200D;
    first = false;
    pos += d.length;
  }
  // The loop reports a character only when the next one starts, so the last is reported here;
  // empty text reports none.
  if (!first) f(start, text.size());
}

}  // namespace

std::string clamp_favorite_name(std::string_view text) {
  size_t n = 0;
  size_t end = 0;
  each_character(text, [&](size_t, size_t e) {
    // The end stops moving after the 20th character, so the cut falls between whole characters and
    // shorter text is kept whole.
    if (++n <= 20) end = e;
  });
  return std::string(text.substr(0, end));
}

bool is_valid_favorite_name(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return false;
  size_t pos = 0;
  while (pos < t.size()) {
    const auto d = utf8_detail::decode_one(t, pos);
    if (!d.valid || d.code_point < 0x20 || (d.code_point >= 0x7F && d.code_point <= 0x9F)) {
      return false;
    }
    pos += d.length;
  }
  return count_user_characters(t) <= 20;
}

size_t count_user_characters(std::string_view text) {
  size_t n = 0;
  each_character(text, [&](size_t, size_t) { ++n; });
  return n;
}

}  // namespace korva::desktop
